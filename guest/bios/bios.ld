/* Morvex BIOS image: reset code runs from ROM at 0xBFC00000; the shell runs at 0x80030000 and the
   kernel at physical 0x500 once the reset code has copied them there; kernel data lives below
   the first 64 KiB of RAM, outside the kernel's code window. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_reset)

MEMORY
{
  rom (rx)     : ORIGIN = 0xBFC00000, LENGTH = 512K
  kcode (rwx)  : ORIGIN = 0x00000500, LENGTH = 0x8B00
  kdata (rw)   : ORIGIN = 0x00009000, LENGTH = 0x4000
  shell (rwx)  : ORIGIN = 0x80030000, LENGTH = 0x10000
}

SECTIONS
{
  .rom : {
    KEEP(*(.text.reset))
    *(.text.rom .text.rom.*)
    *(.rodata.rom .rodata.rom.*)
    . = ALIGN(16);
  } > rom

  .shell : {
    __shell_start = .;
    KEEP(*(.text.shell_entry))
    *(.text.shell .text.shell.*)
    *(.rodata.shell .rodata.shell.*)
    . = ALIGN(16);
    __shell_end = .;
  } > shell AT > rom
  __shell_load = LOADADDR(.shell);

  .kernel : {
    __kernel_start = .;
    KEEP(*(.text.kernel_entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(16);
    __kernel_end = .;
  } > kcode AT > rom
  __kernel_load = LOADADDR(.kernel);

  .kdata : {
    __kdata_start = .;
    *(.data .data.*)
    *(.sdata .sdata.*)
    . = ALIGN(16);
    __kdata_end = .;
  } > kdata AT > rom
  __kdata_load = LOADADDR(.kdata);

  .kbss (NOLOAD) : {
    __kbss_start = .;
    *(.sbss .sbss.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __kbss_end = .;
  } > kdata

  __kstack_top = 0x0000DFF0;
  _gp = 0;

  /DISCARD/ : {
    *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note.*)
    *(.eh_frame) *(.eh_frame_hdr) *(.MIPS.options)
  }
}
