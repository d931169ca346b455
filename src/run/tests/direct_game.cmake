# The arcade link over a real direct room: qdev run-game --direct processes on loopback
# (direct_game.py), each one board of the synthetic set's link program, whose packets and
# pictures test_link.py checks. Two and four seats and two behind a seeded relay run 3,000 frames
# (about 52 s, paced) in the release build, 600 under the sanitizers, which still start, link,
# trade inputs and end every seat. A joiner killed, and one that leaves, run 1,200 frames in every
# build (about 22 s, and 32 s for the kill, whose host waits 10 s in the link): the host must see the
# loss and run on; the thread sanitizer's build, where the goodbye's path is the kill's but for its
# message, runs the kill alone.
set(direct_game_frames 3000)
if(QUARREND_SANITIZE)
  set(direct_game_frames 600)
endif()
set(direct_game_cases
  app_direct_game "--seats 2" 2
  app_direct_game_4 "--seats 4" 4
  app_direct_game_relayed "--relay 7" 3
  app_direct_game_killed "--case killed --frames 1200" 2
  app_direct_game_goodbye "--case goodbye --frames 1200" 2)
if(QUARREND_SANITIZE STREQUAL "thread")
  list(REMOVE_AT direct_game_cases 12 13 14)
endif()
list(LENGTH direct_game_cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR a "${i} + 1")
  math(EXPR p "${i} + 2")
  list(GET direct_game_cases ${i} name)
  list(GET direct_game_cases ${a} case_args)
  list(GET direct_game_cases ${p} pcs)
  separate_arguments(case_args)
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/direct_game.py $<TARGET_FILE:qdev> --frames ${direct_game_frames}
            ${case_args})
  set_tests_properties(${name} PROPERTIES LABELS "app;net" TIMEOUT 600)
  quarrend_game_test_use(${pcs} QDEV ${name})
endforeach()
