# quarrend's save and load hotkeys under Xvfb.
add_test(NAME app_save_keys_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/save_keys_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_save_keys_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_save_keys_window)
