# qdev tile-render on a generated memory: its PNGs checked by pngcheck and decoded by PIL.
add_test(NAME m3_qdev_tile_render
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tile_render_check.py $<TARGET_FILE:qdev>
          ${CMAKE_BINARY_DIR}/test-home/tile-render)
set_tests_properties(m3_qdev_tile_render PROPERTIES LABELS m3)
