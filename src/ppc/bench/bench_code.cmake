# The analysis benchmark's guest code: generated C (many functions, every one reached by direct calls
# from _start) compiled by the cross gcc for the 603e and linked into the program ROM, about 4 MiB of
# code. Through the compiler cache when there is one, so rebuilds are quick.
set(ppc_bench_dir ${CMAKE_CURRENT_BINARY_DIR}/bench_code)
file(MAKE_DIRECTORY ${ppc_bench_dir})
set(ppc_bench_files 33)
set(ppc_bench_per_file 500)
set(ppc_bench_sources)
math(EXPR last "${ppc_bench_files} - 1")
foreach(i RANGE ${last})
  list(APPEND ppc_bench_sources ${ppc_bench_dir}/bench_code_${i}.c)
endforeach()
add_custom_command(OUTPUT ${ppc_bench_sources}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/bench/make_bench_code.py ${ppc_bench_dir}
          ${ppc_bench_files} ${ppc_bench_per_file}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/make_bench_code.py
  COMMENT "ppc bench: generating the guest code")
set(ppc_bench_objs)
foreach(src IN LISTS ppc_bench_sources)
  get_filename_component(stem ${src} NAME_WE)
  add_custom_command(OUTPUT ${ppc_bench_dir}/${stem}.o
    COMMAND ${QUARREND_LAUNCHER} ${ppc_cc} -fno-jump-tables -c -o ${ppc_bench_dir}/${stem}.o ${src}
    DEPENDS ${src}
    COMMENT "ppc bench: compiling ${stem}.c")
  list(APPEND ppc_bench_objs ${ppc_bench_dir}/${stem}.o)
endforeach()
add_custom_command(OUTPUT ${ppc_bench_dir}/bench_code.bin
  COMMAND ${ppc_cc} -T ${ppc_cdir}/rom.ld -Wl,--no-warn-rwx-segments,--build-id=none -o ${ppc_bench_dir}/bench_code.elf ${ppc_bench_objs}
  COMMAND ${PPC_OBJCOPY} -O binary ${ppc_bench_dir}/bench_code.elf ${ppc_bench_dir}/bench_code.bin
  DEPENDS ${ppc_bench_objs} ${ppc_cdir}/rom.ld
  COMMENT "ppc bench: linking the guest code")
add_custom_target(ppc_bench_code DEPENDS ${ppc_bench_dir}/bench_code.bin)
foreach(b bench_ppc_analyse bench_ppc_decode)
  if(TARGET ${b})
    add_dependencies(${b} ppc_bench_code)
    target_compile_definitions(${b} PRIVATE PPC_BENCH_CODE="${ppc_bench_dir}/bench_code.bin")
  endif()
endforeach()
