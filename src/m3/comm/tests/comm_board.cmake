# The comm-board test program: assembled for the 68000 and flattened into an image at address 0.
find_program(M68K_AS m68k-linux-gnu-as REQUIRED)
find_program(M68K_LD m68k-linux-gnu-ld REQUIRED)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy REQUIRED)
set(comm_dir ${CMAKE_BINARY_DIR}/fixtures/comm_board)
add_custom_command(
  OUTPUT ${comm_dir}/program.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${comm_dir}
  COMMAND ${M68K_AS} -m68000 -o ${comm_dir}/program.o ${CMAKE_CURRENT_LIST_DIR}/comm_board_program.s
  COMMAND ${M68K_LD} -nostdlib --no-warn-rwx-segments -Ttext=0 -e 0 -o ${comm_dir}/program.elf ${comm_dir}/program.o
  COMMAND ${M68K_OBJCOPY} -O binary -j .text ${comm_dir}/program.elf ${comm_dir}/program.bin
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/comm_board_program.s
  COMMENT "comm board: assembling the 68000 test program"
  VERBATIM)
add_custom_target(comm_board_fixtures DEPENDS ${comm_dir}/program.bin)
if(TARGET ${label}_tests)
  add_dependencies(${label}_tests comm_board_fixtures)
endif()
foreach(b IN ITEMS comm_board_run)
  if(TARGET bench_${label}_${b})
    add_dependencies(bench_${label}_${b} comm_board_fixtures)
  endif()
endforeach()
if(TARGET bench_${label}_comm_board_run)
  target_compile_definitions(bench_${label}_comm_board_run PRIVATE QUARREND_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()
