# The pictures benchmark draws the generated heavy scene from the build folder, made by the real3d
# tests' fixture target.
if(TARGET bench_app_pictures)
  target_compile_definitions(bench_app_pictures PRIVATE QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(bench_app_pictures real3d_fixtures)
endif()
