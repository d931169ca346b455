# Inputs of the translation benchmarks: the C kernels compiled three ways (a flat 603e image for the
# translator, a Linux program for qemu-ppc, a host program), and generated programs of about
# 500,000 instructions each for the cold translation.
find_program(QUARREND_PPC_GCC powerpc-linux-gnu-gcc REQUIRED)
find_program(QUARREND_PPC_AS powerpc-linux-gnu-as REQUIRED)
find_program(QUARREND_PPC_LD powerpc-linux-gnu-ld REQUIRED)
find_program(QUARREND_PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(bench_out ${CMAKE_BINARY_DIR}/fixtures/jit-bench)
set(bench_start ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc_support/start.s)
set(bench_rom ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppc_support/rom.ld)
set(bench_ppc_flags -mcpu=603e -O2 -fno-pie -fno-jump-tables -ffreestanding -fno-builtin -fno-stack-protector
    -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none)
add_custom_command(OUTPUT ${bench_out}/start.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bench_out}
  COMMAND ${QUARREND_PPC_AS} -mregnames -m603 -mbig --fatal-warnings -o ${bench_out}/start.o ${bench_start}
  DEPENDS ${bench_start} VERBATIM)
set(bench_outputs)
file(GLOB bench_kernels CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/kernels/*.c)
foreach(src IN LISTS bench_kernels)
  get_filename_component(name ${src} NAME_WE)
  set(o ${bench_out}/${name})
  add_custom_command(OUTPUT ${o}.bin ${o}.elf ${o}.native
    COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} ${bench_ppc_flags} -c -o ${o}.o ${src}
    COMMAND ${QUARREND_PPC_LD} -T ${bench_rom} -o ${o}.rom ${o}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${o}.rom ${o}.bin
    COMMAND ${QUARREND_PPC_LD} -static -z noexecstack -o ${o}.elf ${bench_out}/start.o ${o}.o
    COMMAND ${CMAKE_C_COMPILER} -O2 -o ${o}.native ${src} ${CMAKE_CURRENT_SOURCE_DIR}/bench/native_main.c
    DEPENDS ${src} ${bench_rom} ${bench_out}/start.o ${CMAKE_CURRENT_SOURCE_DIR}/bench/native_main.c VERBATIM)
  list(APPEND bench_outputs ${o}.bin ${o}.elf ${o}.native)
endforeach()
# The cold-translation inputs, one per shape of code: today's mixed one (built at -O1), and the
# others at -O2 like a game's release build.
set(bench_generator ${CMAKE_CURRENT_SOURCE_DIR}/bench/gen_big.py)
foreach(shape mixed calls straight branchy)
  set(o ${bench_out}/big_${shape})
  if(shape STREQUAL mixed)
    set(level -O1)
  else()
    set(level -O2)
  endif()
  add_custom_command(OUTPUT ${o}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bench_out}
    COMMAND ${Python3_EXECUTABLE} ${bench_generator} ${shape} ${o}.c
    COMMAND ${QUARREND_LAUNCHER} ${QUARREND_PPC_GCC} -mcpu=603e ${level} -fno-pie -fno-jump-tables -ffreestanding -fno-builtin
            -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -msdata=none -c -o ${o}.o ${o}.c
    COMMAND ${QUARREND_PPC_LD} -T ${bench_rom} -o ${o}.rom ${o}.o
    COMMAND ${QUARREND_PPC_OBJCOPY} -O binary ${o}.rom ${o}.bin
    DEPENDS ${bench_generator} ${bench_rom} VERBATIM)
  list(APPEND bench_outputs ${o}.bin)
endforeach()
add_custom_target(jit_bench_fixtures DEPENDS ${bench_outputs})
foreach(b kernels translate)
  if(TARGET bench_${label}_${b})
    add_dependencies(bench_${label}_${b} jit_bench_fixtures)
    target_compile_definitions(bench_${label}_${b} PRIVATE QUARREND_BENCH_FIXTURES="${bench_out}")
  endif()
endforeach()
