# The scene benchmark reads the generated heavy scenes from the build folder (made by the tests'
# fixture target, which tests/real3d_fixtures.cmake hangs it on).
if(TARGET bench_m3_scene_build)
  target_compile_definitions(bench_m3_scene_build PRIVATE QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
