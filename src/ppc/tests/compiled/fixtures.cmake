# Compiled fixtures: C compiled by the cross gcc for the 603e and linked by a script at a guest address,
# each as NAME.bin (the linked bytes from its first section on) and NAME.sym (its symbols).
set(ppc_cc ${PPC_GCC} -mcpu=603e -O2 -fno-pie -no-pie -static -nostdlib -ffreestanding -G 0 -mno-sdata
    -fno-asynchronous-unwind-tables -Wall)
set(ppc_cdir ${CMAKE_CURRENT_SOURCE_DIR}/tests/compiled)

# NAME SCRIPT then the sources as FILE:FLAGS pairs (FLAGS with ';' replaced by ',').
function(ppc_compiled_fixture name script)
  set(objs)
  foreach(pair IN LISTS ARGN)
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 src)
    list(LENGTH parts n)
    set(flags)
    if(n GREATER 1)
      list(GET parts 1 f)
      string(REPLACE "," ";" flags ${f})
    endif()
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${ppc_fix}/${name}_${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${ppc_cc} ${flags} -c -o ${obj} ${ppc_cdir}/${src}
      DEPENDS ${ppc_cdir}/${src}
      COMMENT "ppc fixtures: compiling ${src}")
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(
    OUTPUT ${ppc_fix}/${name}.bin ${ppc_fix}/${name}.sym
    COMMAND ${ppc_cc} -T ${ppc_cdir}/${script} -Wl,--no-warn-rwx-segments,--build-id=none -o ${ppc_fix}/${name}.elf ${objs}
    COMMAND ${PPC_OBJCOPY} -O binary ${ppc_fix}/${name}.elf ${ppc_fix}/${name}.bin
    COMMAND ${PPC_NM} -n --defined-only ${ppc_fix}/${name}.elf > ${ppc_fix}/${name}.sym
    DEPENDS ${objs} ${ppc_cdir}/${script}
    COMMENT "ppc fixtures: linking ${name}")
  set(ppc_fixture_files ${ppc_fixture_files} ${ppc_fix}/${name}.bin ${ppc_fix}/${name}.sym PARENT_SCOPE)
endfunction()

ppc_compiled_fixture(compiled_rom rom.ld rom_code.c:-fno-jump-tables rom_switch.c)
ppc_compiled_fixture(compiled_ram ram.ld ram_code.c:-fno-jump-tables)
