# A board run on from its backup copy beside its own run (backup_replay_game.py): one qdev run-game
# of the link program's two boards, paced, about 13 s (the same under the sanitizers: 722 frames).
add_test(NAME app_backup_replay_game
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/backup_replay_game.py $<TARGET_FILE:qdev>)
set_tests_properties(app_backup_replay_game PROPERTIES LABELS "app" TIMEOUT 600)
quarrend_game_test_use(1 QDEV app_backup_replay_game)
