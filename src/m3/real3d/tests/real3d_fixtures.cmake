# The generated scenes are made at build time too, so that qdev's tests find them; the tests'
# own helper sees the same marker and doesn't make them again.
set(r3d_fixtures ${CMAKE_BINARY_DIR}/fixtures/real3d)
add_custom_command(
  OUTPUT ${r3d_fixtures}/.done
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/scene_gen.py ${r3d_fixtures}
  COMMAND ${CMAKE_COMMAND} -E touch ${r3d_fixtures}/.done
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scene_gen.py ${CMAKE_CURRENT_LIST_DIR}/scene_reference.py
  COMMENT "real3d: generating frame dumps and their scenes")
add_custom_target(real3d_fixtures DEPENDS ${r3d_fixtures}/.done)
add_dependencies(${label}_tests real3d_fixtures)
if(TARGET bench_m3_scene_build)
  add_dependencies(bench_m3_scene_build real3d_fixtures)
endif()

# qdev r3d-info on a generated dump: the counters by name and the viewports; a file that is not a
# dump is refused with its sentence.
add_test(NAME real3d_qdev_frame_dump_info
  COMMAND qdev r3d-info ${r3d_fixtures}/cases.dump --vrom ${r3d_fixtures}/cases.vrom --extra-width 64 --viewports
          --models --polygons 1)
set_tests_properties(real3d_qdev_frame_dump_info PROPERTIES LABELS ${label}
  PASS_REGULAR_EXPRESSION "viewports_built +24\nnodes_visited +42\nmodels_placed +34\npolygons_seen +72\n.*viewport 0: node 0x800000, priority 3, rectangle -64 0 624 x 384.*\nmodel 0: address 0x100000, viewport 1.*\npolygon 0: address 0x100000")
add_test(NAME real3d_qdev_frame_dump_refused COMMAND qdev r3d-info ${r3d_fixtures}/cases.vrom)
set_tests_properties(real3d_qdev_frame_dump_refused PROPERTIES LABELS ${label} WILL_FAIL TRUE)
