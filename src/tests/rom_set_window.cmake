# The ROM set page in quarrend under Xvfb over a zenity stand-in: the zip and folder chosen there
# are the next start's.
add_test(NAME app_rom_set_window COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/rom_set_window_test.sh
  $<TARGET_FILE:quarrend> ${CMAKE_BINARY_DIR})
set_tests_properties(app_rom_set_window PROPERTIES LABELS app SKIP_RETURN_CODE 77 TIMEOUT 300)
