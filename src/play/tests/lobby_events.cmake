# The loop's lobby test runs the test lobby (fake_lobby.py) on loopback.
if(TARGET app_tests)
  target_sources(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/net/lobby/tests/fake_lobby_process.cpp)
  target_include_directories(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/net/lobby/tests)
endif()
