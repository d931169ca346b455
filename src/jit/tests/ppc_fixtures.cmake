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
# Random programs, each from its own fixed seed: the integer ones and those with floating point.
set(QUARREND_RANDOM_PROGRAMS 4)
target_compile_definitions(${label}_tests PRIVATE QUARREND_RANDOM_PROGRAMS=${QUARREND_RANDOM_PROGRAMS})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(jit_random_generator ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc_support/random_program.py)
foreach(kind IN ITEMS int fp)
  foreach(seed RANGE 1 ${QUARREND_RANDOM_PROGRAMS})
    set(out ${CMAKE_BINARY_DIR}/fixtures/jit-random/random_${kind}${seed}.s)
    set(fp_flag)
    if(kind STREQUAL fp)
      set(fp_flag --fp)
      math(EXPR seed_value "1000 + ${seed}")
    else()
      set(seed_value ${seed})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fixtures/jit-random
      COMMAND ${Python3_EXECUTABLE} ${jit_random_generator} ${seed_value} ${out} ${fp_flag}
      DEPENDS ${jit_random_generator} VERBATIM)
    list(APPEND jit_ppc_sources ${out})
  endforeach()
endforeach()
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
    COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} -mcpu=603e -O2 -fno-pie -fno-jump-tables -ffreestanding -fno-builtin
            -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none -Wall -Werror
            -c -o ${jit_ppc_out}/${name}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -T ${jit_rom_script} -o ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${jit_ppc_out}/${name}.rom ${jit_ppc_out}/${name}.bin
    COMMAND ${QUARREND_PPC_LD} -static -z noexecstack -o ${jit_ppc_out}/${name}.elf ${jit_ppc_out}/start.o ${jit_ppc_out}/${name}.o
    DEPENDS ${src} ${jit_rom_script} ${jit_ppc_out}/start.o VERBATIM)
  list(APPEND jit_ppc_outputs ${jit_ppc_out}/${name}.bin ${jit_ppc_out}/${name}.elf)
endforeach()
# Small programs of two of the cold-translation benchmark's shapes, for the test that the objects
# do not depend on the number of threads.
foreach(shape calls branchy)
  set(o ${jit_ppc_out}/generated_${shape})
  add_custom_command(OUTPUT ${o}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${jit_ppc_out}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench/gen_big.py ${shape} ${o}.c 3
    COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} -mcpu=603e -O2 -fno-pie -fno-jump-tables -ffreestanding -fno-builtin
            -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none -c -o ${o}.o ${o}.c
    COMMAND ${QUARREND_PPC_LD} -T ${jit_rom_script} -o ${o}.rom ${o}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${o}.rom ${o}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/gen_big.py ${jit_rom_script} VERBATIM)
  list(APPEND jit_ppc_outputs ${o}.bin)
endforeach()
add_custom_target(jit_ppc_fixtures DEPENDS ${jit_ppc_outputs})
add_dependencies(${label}_tests jit_ppc_fixtures)
