/* The translator's flat image of a compiled test: test_main first, at the ROM window's start. */
SECTIONS {
  . = 0xFF800000;
  .text : { *(.text.test_main) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
