# A joiner that falls back to watching for 35 s, with its history (history_watching.py): about 55 s
# of two paced PCs. Its properties are the history's, not the sanitizers': release build only.
if(NOT QUARREND_SANITIZE)
  add_test(NAME app_history_watching
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/history_watching.py $<TARGET_FILE:qdev>)
  set_tests_properties(app_history_watching PROPERTIES LABELS "app;net" TIMEOUT 600)
  quarrend_game_test_use(2 app_history_watching)
endif()
