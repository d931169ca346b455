# PNG fixtures for the reader's test, made by Python's zlib at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(png_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/png_fixtures)
add_custom_command(
  OUTPUT ${png_fixture_dir}/rgb8.png
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_png_fixtures.py ${png_fixture_dir}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_png_fixtures.py
  COMMENT "PNG fixtures for the reader"
  VERBATIM)
add_custom_target(render_png_fixtures DEPENDS ${png_fixture_dir}/rgb8.png)
add_dependencies(${label}_tests render_png_fixtures)
file(RELATIVE_PATH png_fixture_rel ${CMAKE_BINARY_DIR} ${png_fixture_dir})
target_compile_definitions(${label}_tests PRIVATE PNG_FIXTURE_DIR="${png_fixture_rel}")  # in the build folder
