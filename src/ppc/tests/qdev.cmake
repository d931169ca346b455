# The qdev subcommands of this folder, run on the fixtures.
add_test(NAME ppc_qdev_dis_words
  COMMAND $<TARGET_FILE:qdev> ppc-dis --words 7c0802a6 4bfffffd 60000000 00000000)
set_tests_properties(ppc_qdev_dis_words PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "00000000  7c0802a6  mflr    r0\n00000004  4bfffffd  bl      0x00000000\n00000008  60000000  nop\n0000000c  00000000  \\.long   0x00000000\n")
add_test(NAME ppc_qdev_dis_file
  COMMAND $<TARGET_FILE:qdev> ppc-dis ${ppc_fix}/flow.bin --base 10000)
set_tests_properties(ppc_qdev_dis_file PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "00010000  28830003  cmplwi  cr1, r3, 0x3\n00010004  4185003c  bgt     cr1, 0x00010040\n")
add_test(NAME ppc_qdev_dis_bad_word COMMAND $<TARGET_FILE:qdev> ppc-dis --words 12345g)
set_tests_properties(ppc_qdev_dis_bad_word PROPERTIES LABELS ${label} WILL_FAIL TRUE)
add_test(NAME ppc_qdev_analyse_ram
  COMMAND $<TARGET_FILE:qdev> ppc-analyse ${ppc_fix}/compiled_ram.bin --base 10000 --pointers)
set_tests_properties(ppc_qdev_analyse_ram PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "function 00010058 pointer: 1 blocks, 4 instructions\n.*ppc-analyse: 6 functions, 7 blocks, 0 tables, 2 problems; 45 of 49 words reached")
add_test(NAME ppc_qdev_analyse_rom
  COMMAND $<TARGET_FILE:qdev> ppc-analyse ${ppc_fix}/compiled_rom.bin --base ff800000 --seed ff800000 ff800028)
set_tests_properties(ppc_qdev_analyse_rom PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "table at ff800180: call unbounded, base ff8003c0, stride 4, 4 targets:.*problem at [0-9a-f]+: unresolved jump.*ppc-analyse: 21 functions")
