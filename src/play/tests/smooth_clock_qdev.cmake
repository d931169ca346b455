# qdev smooth-clock on simulated displays: a 144 Hz one that misses 8 % of its refreshes drops to
# half rate for 10 s, comes back, and drops again for 20 s; a 60 Hz one never does.
add_test(NAME app_qdev_smooth_clock_144 COMMAND $<TARGET_FILE:qdev> smooth-clock --hz 144 --miss 8 --jitter 1 --seconds 25)
set_tests_properties(app_qdev_smooth_clock_144 PROPERTIES LABELS app
  PASS_REGULAR_EXPRESSION "half the display's rate \\(72 pictures a second\\): [0-9]+ refreshes missed in a second; full again in 10 s\n.*the display's full rate again \\(144 pictures a second\\)\n.*full again in 20 s\n")
add_test(NAME app_qdev_smooth_clock_60 COMMAND $<TARGET_FILE:qdev> smooth-clock --hz 60 --miss 30 --seconds 5)
set_tests_properties(app_qdev_smooth_clock_60 PROPERTIES LABELS app
  PASS_REGULAR_EXPRESSION "smooth motion: [0-9]+ pictures \\([0-9]+ between frames, 0 of them the frame before: their match not ready\\) a second; refreshes missed [0-9]+; the clock 0\\.[0-9]+ frames a picture"
  FAIL_REGULAR_EXPRESSION "half the display")
