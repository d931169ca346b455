# One board of a linked set run alone against the whole run (side_run_oracle.py). Unpaced, 900
# frames past the take-over a case: three whole runs and 45 side runs, about 4 minutes (4 min 1-4 s on
# 7 shared cores, most of it each process's start); under the
# sanitizers one case per board count (3 workers, across the tier swap), 300 frames. A run holds up
# to four boards' threads but turns leave one running at a time, with up to three side-run workers
# beside it after the take-over: counted as three paced PCs.
if(QUARREND_SANITIZE)
  set(side_run_oracle_args --frames 300 --sanitized)
else()
  set(side_run_oracle_args --frames 900)
endif()
add_test(NAME app_side_run_oracle
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/side_run_oracle.py $<TARGET_FILE:qdev> ${side_run_oracle_args})
set_tests_properties(app_side_run_oracle PROPERTIES LABELS "app" TIMEOUT 900 SKIP_RETURN_CODE 77)
quarrend_game_test_use(3 QDEV app_side_run_oracle)
