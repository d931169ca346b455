# qdev smooth-demo on the generated motion: every pair ready with its kinds, and the pictures
# between within a hundred-thousandth of the scene's size of the true ones.
add_test(NAME m3_qdev_smooth_demo COMMAND $<TARGET_FILE:qdev> smooth-demo --frames 5 --steps 3)
set_tests_properties(m3_qdev_smooth_demo PROPERTIES LABELS m3
  PASS_REGULAR_EXPRESSION "pair 4-5: ready yes, viewports 2, bodies 4; as_view 24, blend 24, like_model 4, slide 0, on_bone 96, effect 0; largest vertex error 0\\.0000[0-9]+; matched in [0-9.]+ ms\nlargest vertex error over 4 pairs: 0\\.0000")
add_test(NAME m3_qdev_smooth_demo_guess COMMAND $<TARGET_FILE:qdev> smooth-demo --frames 3 --guess --seed 4)
set_tests_properties(m3_qdev_smooth_demo_guess PROPERTIES LABELS m3
  PASS_REGULAR_EXPRESSION "pair 2-3: guessed, largest vertex error 0\\.0000")
add_test(NAME m3_qdev_smooth_demo_bad COMMAND $<TARGET_FILE:qdev> smooth-demo --frames 1)
set_tests_properties(m3_qdev_smooth_demo_bad PROPERTIES LABELS m3 WILL_FAIL TRUE)
