# The game in a window as start-up makes it, driven under Xvfb by xdotool (game_window_test.sh).
add_library(game_window OBJECT ${CMAKE_CURRENT_LIST_DIR}/harness/game_window.cpp)
target_link_libraries(game_window PUBLIC q_app)
add_executable(game_window_harness ${CMAKE_CURRENT_LIST_DIR}/harness/game_window_main.cpp)
set_target_properties(game_window_harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(game_window_harness PRIVATE game_window)
add_test(NAME app_game_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/game_window_test.sh
  $<TARGET_FILE:game_window_harness> ${CMAKE_BINARY_DIR})
set_tests_properties(app_game_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_game_window)
add_dependencies(app_tests game_window_harness)
if(TARGET bench_app_main_pass)
  target_link_libraries(bench_app_main_pass PRIVATE game_window)
endif()
