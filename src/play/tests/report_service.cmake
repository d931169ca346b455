# The report desk's code host test runs the fake code host (src/update/tests) on loopback.
if(TARGET app_tests)
  target_sources(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/update/tests/fake_host.cpp
    ${PROJECT_SOURCE_DIR}/src/update/tests/update_test_files.cpp)
  target_include_directories(app_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/update/tests)
endif()
