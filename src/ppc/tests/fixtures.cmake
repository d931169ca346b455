# Fixtures of the ppc tests, made at build time by the real tools: the decoder's sweep words
# disassembled by objdump, hand-written assembly assembled by as, and compiled C linked at guest
# addresses by gcc and ld. Everything lands in the build folder under src/ppc/fixtures/.
set(ppc_fix ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(ppc_fix_src ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures)
file(MAKE_DIRECTORY ${ppc_fix})

find_program(PPC_AS powerpc-linux-gnu-as REQUIRED)
find_program(PPC_LD powerpc-linux-gnu-ld REQUIRED)
find_program(PPC_GCC powerpc-linux-gnu-gcc REQUIRED)
find_program(PPC_OBJDUMP powerpc-linux-gnu-objdump REQUIRED)
find_program(PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
find_program(PPC_NM powerpc-linux-gnu-nm REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ppc_objdump ${PPC_OBJDUMP} -D -b binary -m powerpc:common -EB --adjust-vma=0x100000)
add_custom_command(
  OUTPUT ${ppc_fix}/sweep.bin ${ppc_fix}/simplified.bin ${ppc_fix}/operands.bin ${ppc_fix}/sweep_raw.txt
         ${ppc_fix}/simplified.txt ${ppc_fix}/operands_raw.txt
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_sweep.py ${ppc_fix}
  COMMAND ${ppc_objdump} -M 603,raw ${ppc_fix}/sweep.bin > ${ppc_fix}/sweep_raw.txt
  COMMAND ${ppc_objdump} -M 603 ${ppc_fix}/simplified.bin > ${ppc_fix}/simplified.txt
  COMMAND ${ppc_objdump} -M 603,raw ${ppc_fix}/operands.bin > ${ppc_fix}/operands_raw.txt
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/make_sweep.py
  COMMENT "ppc fixtures: objdump over the decoder sweep")
set(ppc_fixture_files ${ppc_fix}/sweep_raw.txt ${ppc_fix}/simplified.txt ${ppc_fix}/operands_raw.txt)

# Hand-written assembly: each fixtures/NAME.s is linked at 0x10000 and becomes NAME.bin (the .text bytes,
# big-endian) and NAME.sym (its symbols, for the tests that name places in it).
file(GLOB ppc_asm_fixtures CONFIGURE_DEPENDS ${ppc_fix_src}/*.s)
foreach(s IN LISTS ppc_asm_fixtures)
  get_filename_component(n ${s} NAME_WE)
  add_custom_command(
    OUTPUT ${ppc_fix}/${n}.bin ${ppc_fix}/${n}.sym
    COMMAND ${PPC_AS} -mregnames -mppc -m603 -o ${ppc_fix}/${n}.o ${s}
    COMMAND ${PPC_LD} -N --no-warn-rwx-segments -Ttext=0x10000 -e 0x10000 -o ${ppc_fix}/${n}.elf ${ppc_fix}/${n}.o
    COMMAND ${PPC_OBJCOPY} -O binary -j .text ${ppc_fix}/${n}.elf ${ppc_fix}/${n}.bin
    COMMAND ${PPC_NM} -n ${ppc_fix}/${n}.elf > ${ppc_fix}/${n}.sym
    DEPENDS ${s}
    COMMENT "ppc fixtures: assembling ${n}.s")
  list(APPEND ppc_fixture_files ${ppc_fix}/${n}.bin ${ppc_fix}/${n}.sym)
endforeach()

include(${CMAKE_CURRENT_SOURCE_DIR}/tests/compiled/fixtures.cmake)
# The benchmarks' guest code uses the same compiler set-up.
include(${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_code.cmake)

add_custom_target(ppc_fixtures DEPENDS ${ppc_fixture_files})
add_dependencies(ppc_tests ppc_fixtures)
file(RELATIVE_PATH ppc_fix_rel ${CMAKE_BINARY_DIR} ${ppc_fix})
target_compile_definitions(ppc_tests PRIVATE PPC_FIXTURES="${ppc_fix_rel}")  # in the build folder
