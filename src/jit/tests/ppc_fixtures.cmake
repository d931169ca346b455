# The differential tests' guest programs: each tests/ppc/*.s is assembled once, linked at the ROM
# window into a flat image for the translator, and linked with ppc_support/start.s into a Linux
# program for qemu-ppc.
find_program(QUARREND_PPC_AS powerpc-linux-gnu-as REQUIRED)
find_program(QUARREND_PPC_LD powerpc-linux-gnu-ld REQUIRED)
find_program(QUARREND_PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
file(GLOB jit_ppc_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc/*.s)
set(jit_ppc_out ${CMAKE_BINARY_DIR}/fixtures/jit)
set(jit_ppc_start ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc_support/start.s)
set(jit_ppc_outputs)
set(jit_rom_script ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc_support/rom.ld)
add_custom_command(OUTPUT ${jit_ppc_out}/start.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_ppc_out}
  COMMAND ${QUARREND_PPC_AS} -mregnames -m603 -mbig --fatal-warnings -o ${jit_ppc_out}/start.o ${jit_ppc_start}
  DEPENDS ${jit_ppc_start} VERBATIM)
foreach(src IN LISTS jit_ppc_sources)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${jit_ppc_out}/${name}.bin ${jit_ppc_out}/${name}.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_ppc_out}
    COMMAND ${QUARREND_PPC_AS} -mregnames -m603 -mbig --fatal-warnings -o ${jit_ppc_out}/${name}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -T ${jit_rom_script} -z noexecstack -o ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.bin
    COMMAND ${QUARREND_PPC_LD} -static -z noexecstack -o ${jit_ppc_out}/${name}.elf ${jit_ppc_out}/start.o ${jit_ppc_out}/${name}.o
    DEPENDS ${src} ${jit_rom_script} ${jit_ppc_out}/start.o VERBATIM)
  list(APPEND jit_ppc_outputs ${jit_ppc_out}/${name}.bin ${jit_ppc_out}/${name}.elf)
endforeach()
# Compiled C: test_main first in a flat image linked at the ROM window, and the same object linked
# with the qemu start.
find_program(QUARREND_PPC_GCC powerpc-linux-gnu-gcc REQUIRED)
file(GLOB jit_ppc_c_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc/*.c)
foreach(src IN LISTS jit_ppc_c_sources)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${jit_ppc_out}/${name}.bin ${jit_ppc_out}/${name}.elf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_ppc_out}
    COMMAND ${QUARREND_PPC_GCC} -mcpu=603e -O2 -fno-pie -fno-jump-tables -ffreestanding -fno-builtin
            -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none -Wall -Werror
            -c -o ${jit_ppc_out}/${name}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -T ${jit_rom_script} -o ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.bin
    COMMAND ${QUARREND_PPC_LD} -static -z noexecstack -o ${jit_ppc_out}/${name}.elf ${jit_ppc_out}/start.o ${jit_ppc_out}/${name}.o
    DEPENDS ${src} ${jit_rom_script} ${jit_ppc_out}/start.o VERBATIM)
  list(APPEND jit_ppc_outputs ${jit_ppc_out}/${name}.bin ${jit_ppc_out}/${name}.elf)
endforeach()
add_custom_target(jit_ppc_fixtures DEPENDS ${jit_ppc_outputs})
add_dependencies(${label}_tests jit_ppc_fixtures)
