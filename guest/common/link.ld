/* Guest programs: one loadable image at __text_start (0x80010000 unless the build sets it),
   BSS after it, stack at the top of the 2 MiB of main RAM. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

__text_start = DEFINED(__text_start) ? __text_start : 0x80010000;
__stack_top = DEFINED(__stack_top) ? __stack_top : 0x801FFF00;

SECTIONS
{
  . = __text_start;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : {
    *(.data .data.*)
    _gp = ALIGN(16) + 0x7FF0;
    *(.sdata .sdata.*)
  }
  . = ALIGN(4);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.sbss .sbss.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
  }
  __bss_end = .;
  _end = .;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note.*)
    *(.eh_frame) *(.eh_frame_hdr) *(.MIPS.options)
  }
}
