# 68000 fixtures: programs assembled with the m68k binutils at build time.
#  - qemu: the comparison program that m68k_qemu_gen.py writes, linked as a freestanding Linux
#    program for qemu-m68k and cut to a flat image (.data at 0x1000, then .text at 0x4000);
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

set(m68k_outputs ${m68k_dir}/qemu.elf ${m68k_dir}/qemu.bin ${m68k_dir}/qemu_cases.txt)
foreach(name hand)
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
