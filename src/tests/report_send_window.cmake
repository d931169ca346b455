# Report a problem's Send to GitHub in quarrend under Xvfb, against the fake code host on loopback:
# about 20 s (a game on one board and the fake host).
add_test(NAME app_report_send_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report_send_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_report_send_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_report_send_window)
