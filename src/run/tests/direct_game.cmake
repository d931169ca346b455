# The arcade link over a real direct room: two qdev run-game --direct processes on loopback
# (direct_game.py), each one board of the synthetic set. 600 frames (about 11 s) in the release
# build; 300 under the sanitizers, which still start, link and end both.
set(direct_game_frames 600)
if(QUARREND_SANITIZE)
  set(direct_game_frames 300)
endif()
add_test(NAME app_direct_game
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/direct_game.py $<TARGET_FILE:qdev> --frames ${direct_game_frames})
set_tests_properties(app_direct_game PROPERTIES LABELS "app;net" TIMEOUT 600)
quarrend_game_test_use(2 QDEV app_direct_game)
