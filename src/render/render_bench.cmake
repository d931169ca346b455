# The 3D renderer's benchmark reads the generated heavy scene from the build folder (made by the
# real3d tests' fixture target).
if(TARGET bench_render_gpu_renderer_bench)
  target_compile_definitions(bench_render_gpu_renderer_bench PRIVATE QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(TARGET real3d_fixtures)
    add_dependencies(bench_render_gpu_renderer_bench real3d_fixtures)
  endif()
endif()
