# The ROM load benchmark makes the synthetic set with the test tree's maker.
if(TARGET bench_m3_rom_load)
  target_compile_definitions(bench_m3_rom_load PRIVATE
    QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
