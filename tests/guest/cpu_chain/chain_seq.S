# Rings of blocks that compiled code runs from one block's shortcut straight into the next:
# registers held across blocks, a load whose credit the next block may still have to spend,
# a cold block on a line of its own, stores and byte loads in some blocks and not others, and
# a loop whose back edge has a load in its delay slot.
# chain_round(buf, n, seed) returns a mix of everything it computed; buf[0..47] is read and written.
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
	jr $ra
	nop
.size chain_round, . - chain_round
