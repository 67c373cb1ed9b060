# Rings of blocks that compiled code runs from one block's shortcut straight into the next:
# registers held across blocks, a load whose credit the next block may still have to spend,
# a cold block on a line of its own, stores and byte loads in some blocks and not others, a
# loop whose back edge has a load in its delay slot, and a ring whose blocks leave the
# load-delay fields differently.
# chain_round(buf, n, seed) returns a mix of everything it computed; buf[0..47] is read and written.
# chain_patch(page, n, seed) stores into a page of RAM code that the interrupt handler runs.
.set noreorder
.set noat
.text

.globl chain_round
.type chain_round, @function
.balign 16
chain_round:
	move $v0, $a2
	move $t0, $zero
	move $t9, $a0
	# Head: a load whose value the next block reads at once; a cold branch in one pass of 16.
1:	andi $t1, $t0, 15
	sll $t1, $t1, 2
	addu $t2, $a0, $t1
	lw $t3, 0($t2)
	addu $v0, $v0, $t1
	beq $t1, $zero, 3f
	xor $t4, $v0, $t0
	# Reached from the head and from the cold block: a store and a byte load.
2:	addu $t5, $t3, $t4
	sw $t5, 64($t2)
	lbu $t6, 1($t2)
	srl $t7, $v0, 3
	addu $v0, $v0, $t6
	b 4f
	xor $v0, $v0, $t7
	nop
	nop
	# The cold block, on a line of its own: a halfword store and a load read by the block it
	# jumps back to.
3:	addiu $v0, $v0, 7
	sh $v0, 128($t9)
	lw $t3, 4($a0)
	j 2b
	nop
	# The ring's end: only register arithmetic.
4:	addiu $t0, $t0, 1
	sll $at, $v0, 1
	xor $v0, $v0, $at
	sltu $t8, $t0, $a1
	bne $t8, $zero, 1b
	addu $t9, $t9, $zero
	# A loop whose back edge has a load in its slot: its next pass starts with a load in flight.
	addiu $t0, $zero, 5
5:	addu $v0, $v0, $t3
	addiu $t0, $t0, -1
	bne $t0, $zero, 5b
	lw $t3, 8($a0)
	addu $v0, $v0, $t3
	# Two blocks split by a label only: the first runs on into the second without a transfer.
	addiu $t0, $zero, 3
6:	addu $v0, $v0, $t0
	lw $t1, 12($a0)
	sw $v0, 140($a0)
7:	xor $v0, $v0, $t1
	addiu $t0, $t0, -1
	bne $t0, $zero, 6b
	nop
	bltz $zero, 7b
	nop
	# A ring of two blocks that leave the load-delay fields differently: the first its load's
	# credit partly spent by the instructions after it, the second a load of another register
	# read at once; each pass must find what the other block left.
	addiu $t0, $zero, 9
8:	lw $t3, 16($a0)
	addiu $t1, $t1, 1
	addiu $t1, $t1, 3
	b 9f
	addu $v0, $v0, $t1
	nop
9:	lw $t4, 20($a0)
	addu $v0, $v0, $t4
	addiu $t0, $t0, -1
	bne $t0, $zero, 8b
	xor $v0, $v0, $t3
	jr $ra
	nop
.size chain_round, . - chain_round

# A ring of two blocks storing the immediate of the first instruction of `page` (addiu v0, a0,
# imm) and words beside it, while the interrupt handler runs that code between passes: every
# store after the page has run must still reach the text guard.
.globl chain_patch
.type chain_patch, @function
.balign 16
chain_patch:
	move $t0, $zero
	lui $t6, 0x2482
1:	andi $t1, $t0, 0xFF
	or $t2, $t6, $t1
	sw $t2, 0($a0)
	andi $t3, $t0, 15
	sll $t3, $t3, 2
	addu $t3, $t3, $a0
	beq $t1, $zero, 2f
	addu $t4, $t0, $a2
2:	sw $t4, 64($t3)
	addiu $t0, $t0, 1
	sltu $t5, $t0, $a1
	bne $t5, $zero, 1b
	nop
	jr $ra
	move $v0, $t0
.size chain_patch, . - chain_patch

# A ring of multiplies and divides read back after 0 to 4 other instructions (the interlock
# stalls, or is one cycle short, or over), one right after a load, one in a delay slot and a
# read in the back edge's slot. chain_muldiv(buf, n, seed) with n > 0.
.globl chain_muldiv
.type chain_muldiv, @function
.balign 16
chain_muldiv:
	move $v0, $a2
	move $t0, $zero
1:	mult $a2, $t0
	nop
	mflo $t5
	multu $v0, $a2
	nop
	nop
	nop
	nop
	mfhi $t6
	div $zero, $v0, $a1
	mflo $t7
	# Every distance up to past the busy time, for a small and a large multiplier.
	.irp k, 0, 1, 2, 3, 4, 5, 6, 7
	mult $t0, $a1
	.rept \k
	addiu $t9, $t9, 1
	.endr
	mflo $t9
	addu $v0, $v0, $t9
	.endr
	.irp k, 6, 7, 8, 9, 10, 11, 12, 13
	multu $v0, $a2
	.rept \k
	addiu $t9, $t9, 1
	.endr
	mfhi $t9
	addu $v0, $v0, $t9
	.endr
	# A load whose credit the interlock's stall spends, or does not.
	lw $t3, 0($a0)
	mult $t3, $a2
	mflo $t4
	addu $v0, $v0, $t4
	lw $t3, 4($a0)
	mult $t0, $a1
	mflo $t4
	addu $v0, $v0, $t4
	.irp k, 0, 1, 2, 3, 4, 5
	mult $t0, $a1
	.rept \k
	addiu $t9, $t9, 1
	.endr
	lw $t3, 8($a0)
	mflo $t4
	addu $v0, $v0, $t4
	.endr
	xor $v0, $v0, $t5
	addu $v0, $v0, $t6
	addu $v0, $v0, $t7
	andi $t1, $t0, 3
	beq $t1, $zero, 2f
	mult $t0, $t0
	mflo $t8
	addu $v0, $v0, $t8
	divu $zero, $t0, $t1
	nop
	nop
	mfhi $t8
	addu $v0, $v0, $t8
2:	addiu $t0, $t0, 1
	sltu $t9, $t0, $a1
	bne $t9, $zero, 1b
	mfhi $t2
	jr $ra
	addu $v0, $v0, $t2
.size chain_muldiv, . - chain_muldiv
