# The two-stores case again with every page store asking one shared watcher
# (QUARREND_TEST_SHARED_WATCHER), as before each store had its own: it must fail, the store that
# saves every third frame missing the pages the other store's saves took. Milliseconds.
add_test(NAME m3_snapshots_one_shared_watcher
  COMMAND $<TARGET_FILE:${label}_tests> --gtest_filter=Snapshots.TwoStoresOnOneBoardEachSeeTheirOwnWrites)
set_tests_properties(m3_snapshots_one_shared_watcher PROPERTIES LABELS ${label}
  ENVIRONMENT QUARREND_TEST_SHARED_WATCHER=1
  PASS_REGULAR_EXPRESSION "saved every third frame, frame 3\n")
