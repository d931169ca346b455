# The arcade link over a real direct room: two and four qdev run-game --direct processes on
# loopback (direct_game.py), each one board of the synthetic set's link program, whose packets and
# pictures test_link.py checks. 3,000 frames (about 52 s, paced) in the release build; 600 under
# the sanitizers, which still start, link, trade inputs and end every seat.
set(direct_game_frames 3000)
if(QUARREND_SANITIZE)
  set(direct_game_frames 600)
endif()
foreach(seats 2 4)
  set(name app_direct_game)
  if(NOT seats EQUAL 2)
    set(name app_direct_game_${seats})
  endif()
  add_test(NAME ${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/direct_game.py $<TARGET_FILE:qdev> --frames ${direct_game_frames}
            --seats ${seats})
  set_tests_properties(${name} PROPERTIES LABELS "app;net" TIMEOUT 600)
  quarrend_game_test_use(${seats} ${name})
endforeach()
