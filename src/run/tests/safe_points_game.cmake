# Safe points leave two linked boards' run as it was (safe_points_game.py): four unpaced qdev
# run-game of two boards, 600 frames each, about 15 s in all (each board's thread runs in turn:
# counted as two paced PCs); 240 frames under the sanitizers, past the first backup's frame.
if(QUARREND_SANITIZE)
  set(safe_points_game_args --frames 240)
else()
  set(safe_points_game_args --frames 600)
endif()
add_test(NAME app_safe_points_game
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/safe_points_game.py $<TARGET_FILE:qdev> ${safe_points_game_args})
set_tests_properties(app_safe_points_game PROPERTIES LABELS "app" TIMEOUT 600)
quarrend_game_test_use(2 QDEV app_safe_points_game)
