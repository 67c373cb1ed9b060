/* Store loops of the shapes compiled code takes as one fill: one register stored through an
   induction register with a constant step, compared with a bound; each shape and sense of the
   compare once. A function that the program overwrites before it first runs. */
    .set noreorder
    .text

/* void fill_rotated(u32* from, u32* to): zero words while from < to, the boot clear's shape
   (compare and branch, then the store and the step in the back edge's delay slot, and a
   constant written in a delay slot). */
    .globl fill_rotated
fill_rotated:
    move $v0, $a0
1:  sltu $v1, $v0, $a1
    bnez $v1, 2f
    lui $a2, 0
    jr $ra
    nop
2:  sw $zero, 0($v0)
    b 1b
    addiu $v0, $v0, 4

/* void fill_halves(u16* from, u16* to, u32 v): halfwords while from != to. */
    .globl fill_halves
fill_halves:
1:  sh $a2, 0($a0)
    addiu $a0, $a0, 2
    bne $a0, $a1, 1b
    nop
    jr $ra
    nop

/* void fill_bytes_down(u8* end, u8* from, u32 v): bytes from end - 1 down to from, going on
   while from < p. */
    .globl fill_bytes_down
fill_bytes_down:
1:  addiu $a0, $a0, -1
    sb $a2, 0($a0)
    sltu $v1, $a1, $a0
    bnez $v1, 1b
    nop
    jr $ra
    nop

/* void fill_words_to(u32* from, u32* last, u32 v): words from..last, going on while
   !(last < p). */
    .globl fill_words_to
fill_words_to:
1:  sw $a2, 0($a0)
    addiu $a0, $a0, 4
    sltu $v1, $a1, $a0
    beqz $v1, 1b
    nop
    jr $ra
    nop

/* void fill_words_down_signed(u32* last, u32* first, u32 v): words last..first, down, going
   on while !(p < first) by a signed compare (RAM's addresses are negative). */
    .globl fill_words_down_signed
fill_words_down_signed:
1:  sw $a2, 0($a0)
    addiu $a0, $a0, -4
    slt $v1, $a0, $a1
    beqz $v1, 1b
    nop
    jr $ra
    nop

/* void fill_stride(u32* from, u32 v, u32 n): the word at offset 4 of each 28-byte record
   while from < from + 28 * n, by an immediate-free signed compare with an end in a1. */
    .globl fill_stride
fill_stride:
    sll $t0, $a2, 3
    subu $t0, $t0, $a2
    sll $t0, $t0, 2
    addu $a2, $a0, $t0
1:  slt $v1, $a0, $a2
    beqz $v1, 2f
    nop
    sw $a1, 4($a0)
    b 1b
    addiu $a0, $a0, 28
2:  jr $ra
    nop

/* A function overwritten before it first runs, alone in its cache line, after a pad of text
   the overwrite starts in. */
    .balign 4096
    .globl text_pad
text_pad:
    .space 240
    .globl text_patched
text_patched:
    addiu $v0, $zero, 1
    jr $ra
    nop
    nop
