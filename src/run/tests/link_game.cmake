# The link set's three boards linked whole (link_game.py): unpaced, 3,000 frames in about 25 s on
# shared cores (each board's thread runs in turn: counted as three paced PCs); 600 frames under the
# sanitizers.
if(QUARREND_SANITIZE)
  set(link_game_args --frames 600)
else()
  set(link_game_args --frames 3000)
endif()
add_test(NAME app_link_game
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/link_game.py $<TARGET_FILE:qdev> ${link_game_args})
set_tests_properties(app_link_game PROPERTIES LABELS "app" TIMEOUT 900)
quarrend_game_test_use(3 QDEV app_link_game)
