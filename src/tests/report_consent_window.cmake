# The question about reports in quarrend under Xvfb, answered yes, and the next start sending to
# the fake code host on loopback: about 20 s (two runs of a game on one board).
add_test(NAME app_report_consent_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report_consent_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_report_consent_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_report_consent_window)
