# Two quarrend processes playing one room's game, in a network namespace under Xvfb: either leaves;
# and three through the test lobby, each behind a seeded relay: one hosts, one joins, one watches.
set(net_game_build "")
if(QUARREND_SANITIZE)
  set(net_game_build sanitized)
endif()
# host-leaves: A leaves at frame 1800, then both recordings replay (a few seconds each), about 45 s;
# under the sanitizers A leaves at 1200 and the replays stop at the third multiple of 120 past their
# first frame, 45 to 51 s under the address sanitizer.
# direct and direct-lost: the arcade link over a room on this network, about 25 s and 40 s;
# link-overlays: its panel read off both windows, then B stopped for 3 s, about 10 s (18 s on a busy
# machine; longer in a sanitizer build, which starts slowly).
set(net_game_parts joiner-leaves host-leaves overlays gathering lobby direct direct-lost link-overlays)
# The lobby part takes six minutes and the whole machine's memory under the thread sanitizer; the
# overlays and gathering parts, 2.7 cores for a minute and a half to two and a half there, run the
# threads that host-leaves and joiner-leaves run (their properties are the overlays drawn and the
# seats the room gives); joiner-leaves, whose joiner there catches up only while it outruns a host
# slowed by 20 ms a frame (81 s, but 274 s on a loaded check, its cabinet taken at frame 4,000), runs
# host-leaves' join in progress and a PC leaving at its close, which host-leaves' A does too. They
# run in the other builds, so that the whole check keeps within CI's time.
if(QUARREND_SANITIZE STREQUAL "thread")
  list(REMOVE_ITEM net_game_parts lobby overlays gathering joiner-leaves)
endif()
# joiner-leaves runs from a copy of the tree in a folder under /tmp with a space in its name: the
# namespace's private socket folder must leave a checkout there visible.
foreach(part ${net_game_parts})
  set(from_copy)
  set(script ${CMAKE_CURRENT_LIST_DIR}/quarrend_net_game_test.sh)
  if(part STREQUAL joiner-leaves)
    set(from_copy ${CMAKE_CURRENT_LIST_DIR}/from_tmp_copy.sh)
    set(script tests/quarrend_net_game_test.sh)
  endif()
  add_test(NAME app_quarrend_net_game_${part} COMMAND bash ${from_copy} ${script}
    $<TARGET_FILE:quarrend> $<TARGET_FILE:qdev> ${CMAKE_BINARY_DIR} ${part} ${net_game_build})
  set_tests_properties(app_quarrend_net_game_${part} PROPERTIES LABELS "app;net" SKIP_RETURN_CODE 77 TIMEOUT 1800)
  if(part STREQUAL lobby)
    quarrend_game_test_use(3 app_quarrend_net_game_${part})
  else()
    quarrend_game_test_use(2 app_quarrend_net_game_${part})
  endif()
endforeach()
