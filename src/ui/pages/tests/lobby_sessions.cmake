# The lobby tests over real sessions run the test lobby, and the relay's beside turnserver in a
# namespace of their own: the net tests' support for both.
if(TARGET ui_tests)
  target_sources(ui_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/net/lobby/tests/fake_lobby_process.cpp
                                  ${PROJECT_SOURCE_DIR}/src/net/transport/tests/support/namespace.cpp
                                  ${PROJECT_SOURCE_DIR}/src/net/transport/tests/support/turn_server.cpp)
  target_include_directories(ui_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/net/lobby/tests
                                              ${PROJECT_SOURCE_DIR}/src/net/transport/tests)
endif()
