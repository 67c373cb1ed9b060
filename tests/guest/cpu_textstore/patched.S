/* Three functions, each alone in its cache line and never run before the program rewrites it:
   each returns the immediate of its delay slot. */
    .set noreorder
    .text
    .align 4
    .globl patched_word
patched_word:
    jr $ra
    addiu $v0, $zero, 1
    nop
    nop
    .globl patched_half
patched_half:
    jr $ra
    addiu $v0, $zero, 1
    nop
    nop
    .globl patched_byte
patched_byte:
    jr $ra
    addiu $v0, $zero, 1
    nop
    nop
