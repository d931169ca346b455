# The side pass's comparison with qemu-ppc: the guest routines (qemu/routines.c) linked at the
# addresses the pass calls into a flat image from 0x20000 for the translator, and the static loader
# (qemu/loader.c) that replays a pass on qemu-ppc from a dumped RAM image.
find_program(QUARREND_PPC_GCC powerpc-linux-gnu-gcc REQUIRED)
find_program(QUARREND_PPC_LD powerpc-linux-gnu-ld REQUIRED)
find_program(QUARREND_PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
set(side_qemu_src ${CMAKE_CURRENT_LIST_DIR}/qemu)
set(side_qemu_out ${CMAKE_BINARY_DIR}/fixtures/side_pass)
set(side_qemu_flags -mcpu=603e -O2 -fno-pie -fno-jump-tables -ffreestanding -fno-builtin -fno-stack-protector
    -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none -ffp-contract=off -Wall -Werror)
add_custom_command(OUTPUT ${side_qemu_out}/routines.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${side_qemu_out}
  COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} ${side_qemu_flags} -c -o ${side_qemu_out}/routines.o ${side_qemu_src}/routines.c
  COMMAND ${QUARREND_PPC_LD} -T ${side_qemu_src}/routines.ld -o ${side_qemu_out}/routines.elf ${side_qemu_out}/routines.o
  COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${side_qemu_out}/routines.elf ${side_qemu_out}/routines.bin
  DEPENDS ${side_qemu_src}/routines.c ${side_qemu_src}/routines.ld VERBATIM)
add_custom_command(OUTPUT ${side_qemu_out}/loader.elf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${side_qemu_out}
  COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} ${side_qemu_flags} -c -o ${side_qemu_out}/loader.o ${side_qemu_src}/loader.c
  COMMAND ${QUARREND_PPC_LD} -static -z noexecstack -e _start -o ${side_qemu_out}/loader.elf ${side_qemu_out}/loader.o
  DEPENDS ${side_qemu_src}/loader.c VERBATIM)
add_custom_target(side_pass_qemu_fixtures DEPENDS ${side_qemu_out}/routines.bin ${side_qemu_out}/loader.elf)
add_dependencies(app_tests side_pass_qemu_fixtures)
