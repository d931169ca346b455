# Two quarrend processes playing one room's game, in a network namespace under Xvfb: either leaves;
# and three through the test lobby, each behind a seeded relay: one hosts, one joins, one watches.
set(net_game_build "")
if(QUARREND_SANITIZE)
  set(net_game_build sanitized)
endif()
set(net_game_parts joiner-leaves host-leaves lobby)
foreach(part ${net_game_parts})
  add_test(NAME app_quarrend_net_game_${part} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/quarrend_net_game_test.sh
    $<TARGET_FILE:quarrend> $<TARGET_FILE:qdev> ${CMAKE_BINARY_DIR} ${part} ${net_game_build})
  set_tests_properties(app_quarrend_net_game_${part} PROPERTIES LABELS "app;net" SKIP_RETURN_CODE 77 TIMEOUT 1800
    PROCESSORS ${QUARREND_WINDOW_TEST_PROCESSORS})
endforeach()
# Three programs of about 3.5 GB each under the thread sanitizer: the whole machine's memory there.
if(QUARREND_SANITIZE STREQUAL "thread")
  set_tests_properties(app_quarrend_net_game_lobby PROPERTIES PROCESSORS 8)
endif()
