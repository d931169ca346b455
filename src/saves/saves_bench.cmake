# The saving benchmark translates the synthetic set, made in the build folder as the tests make it.
if(TARGET bench_saves_saving)
  target_compile_definitions(bench_saves_saving PRIVATE QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
