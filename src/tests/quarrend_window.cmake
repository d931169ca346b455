# quarrend itself on the test card under Xvfb.
add_test(NAME app_quarrend_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/quarrend_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_quarrend_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_quarrend_window)
