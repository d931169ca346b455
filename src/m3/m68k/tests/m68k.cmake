# 68000 fixtures: programs assembled with the m68k binutils at build time.
#  - qemu: the comparison program that m68k_qemu_gen.py writes, linked as a freestanding Linux
#    program for qemu-m68k and cut to a flat image (.data at 0x1000, then .text at 0x4000);
#  - c_O0, c_O2: a freestanding C program compiled for the 68000 with our own libgcc helpers;
#  - opcodes: which opcode words the disassembler (binutils, 68000 only) takes for instructions;
#  - hand: hand-written scenarios for what qemu's user mode cannot show, a flat image at 0x1000
#    with its symbol list.
find_program(M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(M68K_LD m68k-linux-gnu-ld REQUIRED)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)
find_program(M68K_NM m68k-linux-gnu-nm REQUIRED)
find_program(M68K_PYTHON python3 REQUIRED)

set(m68k_dir ${CMAKE_BINARY_DIR}/fixtures/m68k)
set(m68k_src ${CMAKE_CURRENT_LIST_DIR})
file(MAKE_DIRECTORY ${m68k_dir})

add_custom_command(
  OUTPUT ${m68k_dir}/qemu.s ${m68k_dir}/qemu_cases.txt
  COMMAND ${M68K_PYTHON} ${m68k_src}/m68k_qemu_gen.py ${m68k_dir}/qemu.s ${m68k_dir}/qemu_cases.txt
  DEPENDS ${m68k_src}/m68k_qemu_gen.py
  COMMENT "m68k: generating the qemu comparison program")
add_custom_command(
  OUTPUT ${m68k_dir}/qemu.elf ${m68k_dir}/qemu.bin
  COMMAND ${M68K_AS} -m68000 -o ${m68k_dir}/qemu.o ${m68k_dir}/qemu.s
  COMMAND ${M68K_LD} -static -nostdlib --no-warn-rwx-segments -Tdata=0x1000 -Ttext=0x4000 -Tbss=0x100000
          -o ${m68k_dir}/qemu.elf ${m68k_dir}/qemu.o
  COMMAND ${M68K_OBJCOPY} -O binary -j .data -j .text ${m68k_dir}/qemu.elf ${m68k_dir}/qemu.bin
  DEPENDS ${m68k_dir}/qemu.s
  COMMENT "m68k: assembling the qemu comparison program")

find_program(M68K_OBJDUMP m68k-linux-gnu-objdump REQUIRED)
add_custom_command(
  OUTPUT ${m68k_dir}/opcodes.txt
  COMMAND ${M68K_PYTHON} ${m68k_src}/m68k_opcodes.py ${M68K_OBJDUMP} ${m68k_dir}/opcodes.txt
  DEPENDS ${m68k_src}/m68k_opcodes.py
  COMMENT "m68k: asking the disassembler which opcodes are 68000 instructions")

# The C program at two optimisation levels, with our 68000 helpers in place of libgcc.
find_program(M68K_GCC m68k-linux-gnu-gcc REQUIRED)
foreach(opt O0 O2)
  add_custom_command(
    OUTPUT ${m68k_dir}/c_${opt}.elf
    COMMAND ${M68K_GCC} -m68000 -${opt} -ffreestanding -fno-builtin -fno-pic -fno-asynchronous-unwind-tables
            -nostdlib -static -Wl,--build-id=none -Wl,-Ttext=0x4000 -Wl,--no-warn-rwx-segments
            -o ${m68k_dir}/c_${opt}.elf ${m68k_src}/m68k_c_program.c ${m68k_src}/m68k_libgcc.c
    DEPENDS ${m68k_src}/m68k_c_program.c ${m68k_src}/m68k_libgcc.c
    COMMENT "m68k: compiling the C test program at -${opt}")
endforeach()

set(m68k_outputs ${m68k_dir}/c_O0.elf ${m68k_dir}/c_O2.elf ${m68k_dir}/qemu.elf ${m68k_dir}/qemu.bin ${m68k_dir}/qemu_cases.txt ${m68k_dir}/opcodes.txt)
foreach(name hand qdev)
  add_custom_command(
    OUTPUT ${m68k_dir}/${name}.bin ${m68k_dir}/${name}.sym
    COMMAND ${M68K_AS} -m68000 -o ${m68k_dir}/${name}.o ${m68k_src}/m68k_${name}.s
    COMMAND ${M68K_LD} -nostdlib --no-warn-rwx-segments -Ttext=0x1000 -o ${m68k_dir}/${name}.elf ${m68k_dir}/${name}.o
    COMMAND ${M68K_OBJCOPY} -O binary -j .text ${m68k_dir}/${name}.elf ${m68k_dir}/${name}.bin
    COMMAND ${M68K_NM} ${m68k_dir}/${name}.elf > ${m68k_dir}/${name}.sym
    DEPENDS ${m68k_src}/m68k_${name}.s
    COMMENT "m68k: assembling m68k_${name}.s")
  list(APPEND m68k_outputs ${m68k_dir}/${name}.bin ${m68k_dir}/${name}.sym)
endforeach()

add_custom_target(m68k_fixtures DEPENDS ${m68k_outputs})
add_dependencies(${label}_tests m68k_fixtures)

# qdev m68k-run on the small images: a run to STOP with a memory dump, a run that halts before an
# ILLEGAL, and a refused command line.
add_test(NAME m68k_qdev_run_to_stop
  COMMAND qdev m68k-run ${m68k_dir}/qdev.bin --base 0x1000 --entry 0x1000 --dump 0x3000:4)
add_test(NAME m68k_qdev_run_to_illegal
  COMMAND qdev m68k-run ${m68k_dir}/qdev.bin --base 0x1000 --entry 0x1100 --max-cycles 1000)
add_test(NAME m68k_qdev_run_needs_entry COMMAND qdev m68k-run ${m68k_dir}/qdev.bin --base 0x1000)
set_tests_properties(m68k_qdev_run_to_stop PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "stopped at stop\nD0 0000002a.*SR 2700  PC 0000100c  cycles 28\n003000: 00 00 00 2a")
set_tests_properties(m68k_qdev_run_to_illegal PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "stopped at an illegal instruction\n.*D1 00000007.*PC 00001102  cycles 4\n")
set_tests_properties(m68k_qdev_run_needs_entry PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "--base and --entry are needed")
