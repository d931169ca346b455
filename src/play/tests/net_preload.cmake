# A test room started from a recording (net_preload.py): two PCs record a game, then two rooms of two
# PCs run at once from its state and history, and from its history alone; the room from the state is
# checked against the recording's replay to the preload's last frame. About 55 s (a 1,300-frame
# recording, then 1,500 frames of four PCs, then a 1,200-frame replay of about 4 s); under the
# sanitizers the preload is from frame 600.
set(net_preload_sanitized "")
if(QUARREND_SANITIZE)
  set(net_preload_sanitized --sanitized)
endif()
add_test(NAME app_net_preload
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/net_preload.py $<TARGET_FILE:qdev> ${net_preload_sanitized})
set_tests_properties(app_net_preload PROPERTIES LABELS "app;net" TIMEOUT 900)
quarrend_game_test_use(4 app_net_preload)
