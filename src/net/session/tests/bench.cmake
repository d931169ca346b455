# The link benchmark runs the tests' relay.
if(TARGET bench_net_links)
  target_link_libraries(bench_net_links PRIVATE q_net_relay)
endif()
