# The software 3D renderer's arithmetic is kept free of fused multiply-adds, so that its pictures
# (and the goldens its tests hold) are the same whatever -march a build uses.
file(GLOB render3d_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/bench/*.cpp)
set_source_files_properties(${render3d_sources} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

# The benchmark draws the generated heavy scene from the build folder, made by the real3d tests'
# fixture target.
if(TARGET bench_m3_soft_render)
  target_compile_definitions(bench_m3_soft_render PRIVATE QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_m3_soft_render real3d_fixtures)
endif()

# qdev r3d-render on a generated dump: a valid PNG holding the golden picture's colours.
add_test(NAME software_3d_qdev_render_png
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tests/png_check.py $<TARGET_FILE:qdev>
          ${CMAKE_BINARY_DIR}/fixtures/real3d/picture.dump ${CMAKE_BINARY_DIR}/fixtures/real3d/picture.vrom
          ${CMAKE_CURRENT_LIST_DIR}/tests/goldens/picture.plane.zst ${CMAKE_BINARY_DIR}/render3d)
set_tests_properties(software_3d_qdev_render_png PROPERTIES LABELS m3)
