# Network games of qdev run-game processes on loopback (net_game.py). The sanitizer builds run
# fewer frames: every check still runs, on a shorter game, but the rollback cases run only their
# rooms without an input delay (those go back; the delayed ones, mostly on time, run in the release
# build). A joiner there, at half the game's speed, catches up for seconds before it asks for its
# cabinet, so those games run longer.
# host-gone, find, the strangers and watch-shaped (a veth pair and tc) listen on the announcement port or forge datagrams inside a namespace of their own, skipped (77) where the
# machine has none.
if(QUARREND_SANITIZE)
  set(net_game_frames in-step-2 400 in-step-3 400 in-step-4 400 out-of-step 700 drop 600 leave 600 relayed 400 host-gone 600 find 400 strangers 600
    bots 400 stall 400 join 1800 join-alone 1800 join-damaged 1800 join-relayed 1800 join-dense 1800 join-move 2400 host-quiet 300 aside 900 part 600 put-back 900 watch 500
    watch-late 1200 watch-late-relayed 1200 watch-gone 600 watch-strangers 600 watch-shaped 600
    rollback 300 rollback-swap 600 rollback-relayed 300 rollback-3 200 rollback-serial 200
    rollback-4 200 rollback-watch 1500 rollback-watch-relayed 1500 watch-pictures 500 rollback-join 1800
    rollback-poke 900 room-mode 400 plan 1200 plan-relayed 1200 replay 900 backups 1500 backups-3 1500
    backups-relayed 1500 one-board 1800)
else()
  set(net_game_frames in-step-2 1200 in-step-3 1200 in-step-4 1200 out-of-step 1200 drop 1200 leave 1200 relayed 1200 host-gone 1200 find 600
    strangers 1200 bots 1200 stall 600 join 1200 join-alone 1200 join-damaged 1200 join-relayed 1200 join-dense 1200 join-dense-relayed 1200 join-move 1800 host-quiet 300 aside 1200 part 1200 put-back 1200 watch 1200
    watch-late 1200 watch-late-relayed 1200 watch-gone 1200 watch-strangers 1200 watch-shaped 1200
    rollback 600 rollback-swap 1800 rollback-relayed 600 rollback-3 400 rollback-serial 400
    rollback-4 400 rollback-watch 2400 rollback-watch-relayed 2400 watch-pictures 1200 rollback-join 1200
    rollback-poke 1200 room-mode 1200 plan 3600 plan-relayed 3600 replay 3000 backups 3000 backups-3 3000
    backups-relayed 3000 one-board 3000)
endif()
if(QUARREND_SANITIZE STREQUAL "thread")
  # rollback-join: nearly five minutes there, its paths run there in join and rollback-poke;
  # rollback-watch-relayed: five PCs behind relays, about three minutes of a whole machine there (its
  # paths run there in rollback-watch and rollback-relayed). And the cases whose threads another
  # case there runs with more to do: in-step-2 and -3 (in-step-4), rollback-3 (rollback-4),
  # join-alone (join: the host's part of the state without a sharer's) and join-dense (join: the
  # same transfer with more bytes, whose property, the transfer's memory, the other builds check);
  # join-damaged (join's threads; its property, a damaged transfer refused, is the address
  # sanitizer's), and join-relayed and plan-relayed (join's and plan's threads behind relays, which
  # rollback-relayed and watch-late-relayed run there): 3.5 to 4 cores for about a minute each there;
  # backups-3 and backups-relayed (the sender, copies and asks of backups, which runs there, with
  # a third PC or behind relays).
  # Left out so that the whole check keeps within CI's time; every one runs in the other builds.
  foreach(long rollback-join rollback-watch-relayed in-step-2 in-step-3 rollback-3 join-alone join-dense
      join-damaged join-relayed plan-relayed backups-3 backups-relayed)
    list(FIND net_game_frames ${long} at)
    list(REMOVE_AT net_game_frames ${at})  # the case
    list(REMOVE_AT net_game_frames ${at})  # and its frames
  endforeach()
endif()
set(net_game_sanitized "")
if(QUARREND_SANITIZE)
  set(net_game_sanitized --sanitized)  # the rollback cases' rooms without an input delay only
endif()
# room-mode: two rooms of three PCs behind relays, one after the other, 1,200 frames each (about
# 50 s in all; 400 each under the sanitizers: the mode is decided at the start).
# rollback-swap: 1,800 frames in the release build, so that each PC's full-speed code, compiled at
# idle priority from a cache of its own, comes on a check whose cores are all busy (at 900 it came
# after the run's end once).
# replay: two PCs record about 52 s of the game behind relays, then six replays of it run one at a
# time, a few seconds each unpaced on two boards, each a core a board: counted as four paced PCs
# (900 frames and about 25 s in all under the sanitizers).
# backups, backups-3, backups-relayed: 2, 3 and 3 paced PCs (the third of backups-3 joining the
# running game at 600, and its catch-up a core for a second; backups-relayed behind three relays)
# for 3,000 frames, about 55 s each (backups-relayed 60): 25 backups a seat, a gone-by ask and a
# held one (1,500 frames, about 30 s, under the sanitizers, the third still joining at 600).
# one-board: three rooms of 2 paced PCs, one after the other: every board run here, then one board
# from the start with the second PC leaving with its board's state a quarter before the end (3,000
# frames each, about 52 s), then one board again for half as long with the second PC killed halfway
# (about 135 s in all, 180 s on a busy machine; 1,800 and 900 frames under the sanitizers: about 80 s
# of paced play, and their start-ups).
# How many PCs each case runs at once (players, joiners and spectators), for what it holds of the
# machine; every case not named runs 3.
set(net_game_pcs in-step-2 2 in-step-3 3 in-step-4 4 rollback 2 rollback-swap 2 rollback-relayed 2
  rollback-serial 2 rollback-4 4 rollback-watch 5 rollback-watch-relayed 5 watch-pictures 5 rollback-poke 2
  out-of-step 2 bots 2 stall 2 host-quiet 2 put-back 2 watch-shaped 2 watch-late 4 watch-late-relayed 4 replay 4
  backups 2 one-board 2)
while(net_game_frames)
  list(POP_FRONT net_game_frames net_case net_frames)
  add_test(NAME app_net_game_${net_case}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/net_game.py $<TARGET_FILE:qdev> ${net_case} --frames ${net_frames}
      ${net_game_sanitized})
  set_tests_properties(app_net_game_${net_case} PROPERTIES LABELS "app;net" TIMEOUT 1200 SKIP_RETURN_CODE 77)
  list(FIND net_game_pcs ${net_case} at)
  set(pcs 3)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET net_game_pcs ${at} pcs)
  endif()
  quarrend_game_test_use(${pcs} QDEV app_net_game_${net_case})
endwhile()
