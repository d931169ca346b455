# The network start benchmark runs the card set, made and translated as the tests make it.
if(TARGET bench_app_net_start)
  target_compile_definitions(bench_app_net_start PRIVATE
    QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
