# The Game page's test and service buttons in quarrend under Xvfb, seen in a --record recording,
# and its arcade settings in the board's EEPROM file.
add_test(NAME app_arcade_buttons_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/arcade_buttons_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_arcade_buttons_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 app_arcade_buttons_window)
