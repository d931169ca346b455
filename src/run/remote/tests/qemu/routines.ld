/* The comparison's routines at the addresses the side pass calls; the flat image starts at 0x20000. */
SECTIONS {
  . = 0x20000;
  .capture_start : { *(.text.capture_start) }
  . = 0x20010;
  .capture_end : { *(.text.capture_end) }
  . = 0x20100;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  . = 0x2C4DC;
  .camera_routine : { *(.entry.camera_routine) }
  . = 0x32578;
  .camera_step : { *(.entry.camera_step) }
  . = 0x33A6C;
  .view_word : { *(.entry.view_word) }
  . = 0x492AC;
  .world_step : { *(.entry.world_step) }
  . = 0x620A0;
  .task_a : { *(.entry.task_a) }
  . = 0x620C0;
  .task_b : { *(.entry.task_b) }
  . = 0x620E0;
  .interrupt : { *(.entry.interrupt) }
  . = 0x62AF4;
  .draw_2d : { *(.entry.draw_2d) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
