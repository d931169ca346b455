# The program's stand-in for the install, going-back and start-health tests (see its source).
add_executable(update_stand_in ${CMAKE_CURRENT_LIST_DIR}/stand_in/stand_in.cpp)
set_target_properties(update_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(update_stand_in PRIVATE q_update)
add_dependencies(update_tests update_stand_in qdev)

# Kills at every step of an install and of going back (strace's fault injection), then recovery.
set(update_kill_every "")
if(QUARREND_SANITIZE)
  set(update_kill_every --every 5)
endif()
add_test(NAME update_kill_steps
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/kill_steps.py $<TARGET_FILE:qdev> ${update_kill_every})
set_tests_properties(update_kill_steps PROPERTIES LABELS update TIMEOUT 300)

# The whole update in the real window under Xvfb.
add_test(NAME update_window
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/update_window_test.sh $<TARGET_FILE:quarrend> $<TARGET_FILE:qdev> ${CMAKE_BINARY_DIR})
set_tests_properties(update_window PROPERTIES LABELS update SKIP_RETURN_CODE 77 TIMEOUT 240)
quarrend_game_test_use(1 update_window)
