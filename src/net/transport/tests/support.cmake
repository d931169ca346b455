# The transport's test support. The seeded UDP relay is a library of its own, since qdev's udp-relay
# runs it too; the namespace runner and the loopback confinement of every net test process go into
# the net tests alone.
add_library(q_net_relay STATIC ${CMAKE_CURRENT_LIST_DIR}/support/udp_relay.cpp)
target_link_libraries(q_net_relay PUBLIC q_net)
target_include_directories(q_net_relay PUBLIC ${CMAKE_CURRENT_LIST_DIR})
if(TARGET net_tests)
  target_sources(net_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support/loopback_only.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/support/namespace.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/support/turn_server.cpp)
  target_include_directories(net_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(net_tests PRIVATE q_net_relay)
endif()
