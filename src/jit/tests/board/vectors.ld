/* The board tests' flat images: the exception vectors at the ROM window's 0xfff00000, then the
   compiled entry at 0xfff01000. */
SECTIONS {
  . = 0xFFF00000;
  .text : { *(.text.vectors) *(.text.test_main) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.* .sdata2 .sdata2.*) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.attributes) }
}
