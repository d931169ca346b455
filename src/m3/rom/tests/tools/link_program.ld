/* The link program's RAM image: each routine the side runs call at its address. The flat image
   starts at 0 (the boot copies ROM 0xffe00000 on to RAM 0), so the first section is there. */
SECTIONS {
  . = 0x0;
  .head : { LONG(0x4C4E4B31) }
  . = 0x118AC;
  .main_loop : { *(.at.main_loop) }
  . = 0x11AE0;
  .draw_end : { *(.at.draw_end) }
  . = 0x11DF4;
  .draw : { *(.at.draw) }
  . = 0x2C4DC;
  .camera_routine : { *(.at.camera_routine) }
  . = 0x32578;
  .camera_step : { *(.at.camera_step) }
  . = 0x33A6C;
  .view_word : { *(.at.view_word) }
  . = 0x36E04;
  .wait : { *(.at.wait) }
  . = 0x36E94;
  .count_end : { *(.at.count_end) }
  . = 0x36F24;
  .drawn : { *(.at.drawn) }
  . = 0x37000;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  . = 0x492AC;
  .world_step : { *(.at.world_step) }
  . = 0x620A0;
  .tasks : { *(.at.tasks) }
  . = 0x62AF4;
  .draw_2d : { *(.at.draw_2d) }
  . = 0x6D758;
  .link : { *(.at.link) }
  . = 0x6DA90;
  .player_frame : { *(.at.player_frame) }
  . = 0x6E000;
  .data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
