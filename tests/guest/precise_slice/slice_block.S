# A straight-line block of 256 counting steps in t0, called with t0 = 0 (the call's delay slot
# clears it), so that the count at any instruction boundary is the number of steps run.
    .set noreorder
    .text
    .globl slice_test
    .type slice_test, @function
slice_test:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    jal   slice_block
    move  $t0, $zero
    lw    $ra, 4($sp)          # slice_test + 16: where slice_block returns to
    move  $v0, $t0
    jr    $ra
    addiu $sp, $sp, 8
    .size slice_test, .-slice_test

    .globl slice_block
    .type slice_block, @function
slice_block:
    .rept 256
    addiu $t0, $t0, 1
    .endr
    jr    $ra
    nop
    .size slice_block, .-slice_block
