/* ROM code at 0xBFC00000; the kernel section runs at 0x500 and is stored at ROM offset 0x1000. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)
SECTIONS
{
  . = 0xBFC00000;
  .text : { *(.text .text.*) }
  .kernel 0x500 : AT(0xBFC01000) { *(.kernel) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.data) *(.bss) }
}
