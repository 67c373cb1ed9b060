# Reset code, run from ROM: memory controller set-up, then the kernel, its data and the shell are
# copied into RAM and the kernel starts on its own stack.

    .set noreorder
    .set noat
    .section .text.reset, "ax", @progbits
    .globl _reset
    .type _reset, @function
_reset:
    mtc0    $zero, $13
    lui     $t0, 0x0040             # boot exception vectors, interrupts off
    mtc0    $t0, $12
    lui     $t0, 0x1F80
    lui     $t1, 0x1F00
    sw      $t1, 0x1000($t0)        # expansion 1 base
    li      $t1, 0x1F802000
    sw      $t1, 0x1004($t0)        # expansion 2 base
    li      $t1, 0x0013243F
    sw      $t1, 0x1008($t0)        # expansion 1 timing
    li      $t1, 0x00003022
    sw      $t1, 0x100C($t0)        # expansion 3 timing
    li      $t1, 0x0013243F
    sw      $t1, 0x1010($t0)        # ROM timing
    li      $t1, 0x200931E1
    sw      $t1, 0x1014($t0)        # SPU timing
    li      $t1, 0x00020843
    sw      $t1, 0x1018($t0)        # CD-ROM timing
    li      $t1, 0x00070777
    sw      $t1, 0x101C($t0)        # expansion 2 timing
    li      $t1, 0x00031125
    sw      $t1, 0x1020($t0)        # common delay
    li      $t1, 0x00000B88
    sw      $t1, 0x1060($t0)        # 2 MiB of RAM
    sw      $zero, 0x1074($t0)      # no interrupt lines yet
    sw      $zero, 0x1070($t0)

    la      $a0, __kernel_load
    la      $a1, __kernel_start
    la      $a2, __kernel_end
    jal     rom_copy
    nop
    la      $a0, __kdata_load
    la      $a1, __kdata_start
    la      $a2, __kdata_end
    jal     rom_copy
    nop
    la      $a0, __shell_load
    la      $a1, __shell_start
    la      $a2, __shell_end
    jal     rom_copy
    nop

    la      $t0, __kbss_start
    la      $t1, __kbss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:
    la      $sp, __kstack_top
    move    $fp, $sp
    move    $gp, $zero
    la      $t0, kernel_main
    jr      $t0
    nop
    .size _reset, . - _reset

# Copies words from a0 to [a1, a2).
    .type rom_copy, @function
rom_copy:
    beq     $a1, $a2, 2f
    nop
    lw      $t0, 0($a0)
    addiu   $a0, $a0, 4
    sw      $t0, 0($a1)
    b       rom_copy
    addiu   $a1, $a1, 4
2:  jr      $ra
    nop
    .size rom_copy, . - rom_copy

# The image's version word: ROM data that no code runs. The build's test image of a "player's
# BIOS" differs from this image only here.
    .section .rodata.rom, "a", @progbits
    .balign 4
    .globl bios_version
    .type bios_version, @object
bios_version:
    .word 0x00010000
    .size bios_version, 4
