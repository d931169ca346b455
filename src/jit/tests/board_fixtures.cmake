# Whole-board test programs: each tests/board/*.s assembled and linked at 0xfff00000 (the ROM
# window's exception vectors) into a flat image for qdev ppc-run --board.
find_program(QUARREND_PPC_AS powerpc-linux-gnu-as REQUIRED)
find_program(QUARREND_PPC_LD powerpc-linux-gnu-ld REQUIRED)
find_program(QUARREND_PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
file(GLOB jit_board_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/board/*.s)
set(jit_board_out ${CMAKE_BINARY_DIR}/fixtures/jit/board)
set(jit_board_outputs)
foreach(src IN LISTS jit_board_sources)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${jit_board_out}/${name}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_board_out}
    COMMAND ${QUARREND_PPC_AS} -mregnames -m603 -mbig --fatal-warnings -o ${jit_board_out}/${name}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -Ttext=0xfff00000 -e 0xfff00000 -z noexecstack -o ${jit_board_out}/${name}.elf ${jit_board_out}/${name}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary -j .text ${jit_board_out}/${name}.elf ${jit_board_out}/${name}.bin
    DEPENDS ${src} VERBATIM)
  list(APPEND jit_board_outputs ${jit_board_out}/${name}.bin)
endforeach()
add_custom_target(jit_board_fixtures DEPENDS ${jit_board_outputs})
add_dependencies(${label}_tests jit_board_fixtures)
# Compiled C: the vectors section first, test_main at 0xfff01000.
find_program(QUARREND_PPC_GCC powerpc-linux-gnu-gcc REQUIRED)
file(GLOB jit_board_c_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/board/*.c)
set(jit_board_script ${CMAKE_CURRENT_SOURCE_DIR}/tests/board/vectors.ld)
foreach(src IN LISTS jit_board_c_sources)
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${jit_board_out}/${name}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_board_out}
    COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} -mcpu=603e -O2 -fno-pie -ffreestanding -fno-builtin -fno-stack-protector
            -fno-asynchronous-unwind-tables -msdata=none -Wall -Werror -c -o ${jit_board_out}/${name}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -T ${jit_board_script} -z noexecstack -o ${jit_board_out}/${name}.elf ${jit_board_out}/${name}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${jit_board_out}/${name}.elf ${jit_board_out}/${name}.bin
    DEPENDS ${src} ${jit_board_script} VERBATIM)
  list(APPEND jit_board_outputs ${jit_board_out}/${name}.bin)
endforeach()
add_custom_target(jit_board_c_fixtures DEPENDS ${jit_board_outputs})
add_dependencies(${label}_tests jit_board_c_fixtures)
