# Report a problem's Save as a zip in quarrend under Xvfb, the zip read by three outside readers.
add_test(NAME app_report_zip_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report_zip_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_report_zip_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_report_zip_window)
