# The network overlays' test screens in quarrend's window under Xvfb, read off the screen's pixels
# at the boxes qdev net-overlays gives, with tesseract reading the texts.
add_test(NAME app_net_overlays_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/net_overlays_window_test.sh
  $<TARGET_FILE:quarrend> $<TARGET_FILE:qdev> ${CMAKE_BINARY_DIR})
set_tests_properties(app_net_overlays_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 120)
quarrend_game_test_use(1 app_net_overlays_window)
