# A small ROM image for the BIOS flavour: code that runs from ROM, and a kernel image at ROM
# offset 0x1000 that runs in RAM at 0x500 (test_rom.desc). Addresses are named in bios_test.cpp.
        .set noreorder
        .set noat
        .text
        .globl _start
        .type _start, @function
_start:                                 # 0xBFC00000: an unaligned word load
        lw      $t0, 28($sp)
        jr      $ra
        nop

        .globl rom_overflow
        .type rom_overflow, @function
rom_overflow:                           # 0xBFC0000C
        lui     $t0, 0x7FFF
        ori     $t0, $t0, 0xFFFF
        add     $t1, $t0, $t0           # 0xBFC00014: overflows
        jr      $ra
        nop

        .globl rom_rfe
        .type rom_rfe, @function
rom_rfe:                                # 0xBFC00020
        rfe
        jr      $ra
        nop

        .section .kernel, "ax"
        .globl k_fn
        .type k_fn, @function
k_fn:                                   # 0x500; 0x510..0x51F is a patch range
        addiu   $t0, $zero, 1
        addiu   $t1, $zero, 2
        addiu   $t2, $zero, 3
        addiu   $t3, $zero, 4
        addiu   $t4, $zero, 5
        addiu   $t5, $zero, 6
        addiu   $t6, $zero, 7
        addiu   $t7, $zero, 8
        jr      $ra
        nop

        .globl k_caller
        .type k_caller, @function
k_caller:                               # 0x528
        jal     k_fn
        nop
        addiu   $s0, $zero, 1           # 0x530: resume point, key 0xBFC01030
        jr      $ra
        nop
