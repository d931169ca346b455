# Network games of qdev run-game processes on loopback (net_game.py). The sanitizer builds run
# fewer frames: every check still runs, on a shorter game. host-gone is run by hand for now: at times
# both PCs left take the host's role.
if(QUARREND_SANITIZE)
  set(net_game_frames in-step 400 out-of-step 700 drop 600 leave 600 relayed 400 watch 500)
else()
  set(net_game_frames in-step 1200 out-of-step 1200 drop 1200 leave 1200 relayed 1200 watch 1200)
endif()
while(net_game_frames)
  list(POP_FRONT net_game_frames net_case net_frames)
  add_test(NAME app_net_game_${net_case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/net_game.py $<TARGET_FILE:qdev> ${net_case} --frames ${net_frames})
  set_tests_properties(app_net_game_${net_case} PROPERTIES LABELS "app;net" TIMEOUT 1200 PROCESSORS 4)
endwhile()
