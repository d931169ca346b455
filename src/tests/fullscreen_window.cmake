# quarrend's Fullscreen row under Xvfb with openbox, and settings.ini after the menu closes.
add_test(NAME app_fullscreen_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fullscreen_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_fullscreen_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_fullscreen_window)
