# Start-up code of every guest program: stack, global pointer, zeroed BSS, then main.
# When main returns, its result goes to guest_exit.

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    la      $sp, __stack_top
    la      $gp, _gp
    la      $t0, __bss_start
    la      $t1, __bss_end
    beq     $t0, $t1, 2f
    nop
1:
    sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 1b
    nop
2:
    move    $a0, $zero
    jal     main
    move    $a1, $zero
    jal     guest_exit
    move    $a0, $v0
3:
    b       3b
    nop
    .size _start, . - _start
