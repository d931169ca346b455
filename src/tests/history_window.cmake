# The game history of two quarrend processes in a network namespace under Xvfb
# (history_window_test.sh): the crash part (B crashes in A's room, its record and A's bundle, B's
# next bundle knows the game before; about 2 minutes) in the release and address sanitizer builds;
# the slow part (B 25 ms late a frame without rollback: both report the slow minute with their
# causes; about 90 s) in the release build only, as its property is the history's, not the
# sanitizers'. Under the thread sanitizer the crash part took 8 minutes and its problem frame,
# reckoned from the arcade's rate, came before the slowed joiner was there; the history's threads
# are that build's in the tools tests.
set(history_window_build "")
if(QUARREND_SANITIZE)
  set(history_window_build sanitized)
endif()
set(history_window_parts)
if(NOT QUARREND_SANITIZE STREQUAL "thread")
  list(APPEND history_window_parts crash)
endif()
if(NOT QUARREND_SANITIZE)
  list(APPEND history_window_parts slow)
endif()
foreach(part ${history_window_parts})
  add_test(NAME app_history_window_${part} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/history_window_test.sh
    $<TARGET_FILE:quarrend> $<TARGET_FILE:qdev> ${CMAKE_BINARY_DIR} ${part} ${history_window_build})
  set_tests_properties(app_history_window_${part} PROPERTIES LABELS "app;net" SKIP_RETURN_CODE 77 TIMEOUT 1200)
  # Two quarrend windows on lavapipe take about a core each, twice a qdev PC's: counted as four.
  quarrend_game_test_use(4 app_history_window_${part})
endforeach()
