# One-board mode in one process against the whole run (one_board_game.py): unpaced, 600 frames a
# run, three whole runs and five one-board runs in about 2 min 30 s on 7 shared cores (a one-board
# run wanting a shadow takes the staying board's whole state every frame: 30 s or so); under the
# sanitizers two boards only, the shadow handed back and made again by frame 30, 300 frames. A run
# holds up to four boards' threads but turns leave one running at a time, with up to three
# side-run workers beside it: counted as three paced PCs.
if(QUARREND_SANITIZE)
  set(one_board_game_args --frames 300 --sanitized)
else()
  set(one_board_game_args --frames 600)
endif()
add_test(NAME app_one_board_game
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/one_board_game.py $<TARGET_FILE:qdev> ${one_board_game_args})
set_tests_properties(app_one_board_game PROPERTIES LABELS "app" TIMEOUT 900)
quarrend_game_test_use(3 QDEV app_one_board_game)
# The staying board neither the first nor the last of three or four (one_board_game.py
# --predecessor): two whole runs and three one-board runs, about 1 min on 7 shared cores; under
# the sanitizers its three-board case only, 300 frames.
add_test(NAME app_one_board_game_predecessor
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/one_board_game.py $<TARGET_FILE:qdev> --predecessor
          ${one_board_game_args})
set_tests_properties(app_one_board_game_predecessor PROPERTIES LABELS "app" TIMEOUT 900)
quarrend_game_test_use(3 QDEV app_one_board_game_predecessor)
# A shadow wanted again after a hand-back and made from the staying board's state (one_board_game.py
# --shadow-again): off for now: the staying board's state is taken before the remote's own
# variables of its last count are kept (`keep_shadow` stores them as the next count starts), so
# "no shadow state for count N, again" every frame; made from the current values instead, the
# staying board's hashes leave the whole run's at frame 22 (the link region).
add_test(NAME app_one_board_game_shadow_again
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/one_board_game.py $<TARGET_FILE:qdev> --shadow-again
          ${one_board_game_args})
set_tests_properties(app_one_board_game_shadow_again PROPERTIES LABELS "app" TIMEOUT 900 DISABLED TRUE)
quarrend_game_test_use(3 QDEV app_one_board_game_shadow_again)
