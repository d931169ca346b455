# The link benchmark runs the tests' relay.
if(TARGET bench_net_links)
  target_link_libraries(bench_net_links PRIVATE q_net_relay)
endif()
# The cut benchmark saves the synthetic set's linked boards as the program does, made in the build
# folder as the tests make it.
if(TARGET bench_net_cut_state)
  target_link_libraries(bench_net_cut_state PRIVATE q_app)
  target_compile_definitions(bench_net_cut_state PRIVATE QUARREND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
