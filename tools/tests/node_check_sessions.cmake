# The node checks over two sessions run their datagrams through the tests' seeded UDP relay.
if(TARGET tools_tests)
  target_link_libraries(tools_tests PRIVATE q_net_relay)
endif()
