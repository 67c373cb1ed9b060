# One round of register-only runs placed at the edges of the compiled shortcut.
# quiet_round(buf, seed) returns a mix of everything it computed; buf[0..15] is read and written.
.set noreorder
.set noat
.text

# A leaf whose whole body is one run ending in its return.
.balign 16
quiet_leaf:
	addu $t0, $t0, $a1
	xor $t1, $t1, $t0
	sll $t2, $t1, 3
	or $t0, $t0, $t2
	jr $ra
	subu $t1, $t1, $t2

.globl quiet_round
.type quiet_round, @function
.balign 16
quiet_round:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	move $a1, $a1
	nop
	# A run that starts mid-line and crosses two line boundaries.
	lui $t0, 0x1234
	ori $t0, $t0, 0x5678
	addu $t1, $t0, $a1
	xor $t2, $t1, $t0
	sll $t3, $t2, 5
	srl $t4, $t3, 7
	sra $t5, $t0, 3
	nor $t6, $t4, $t5
	slt $t7, $t6, $t1
	sltu $t8, $t6, $t1
	addiu $t9, $t8, -3
	andi $v1, $t9, 0xFF0F
	# A load in a branch's delay slot, its register read first thing in the next block.
	bne $a1, $zero, 1f
	lw $t3, 0($a0)
	addiu $t3, $t3, 1
1:	addu $t4, $t3, $t1
	xor $t5, $t4, $t2
	or $t6, $t5, $t0
	subu $t7, $t6, $t4
	# A load followed by a run that reads it only at its end.
	lw $t2, 4($a0)
	addu $t5, $t5, $t6
	xor $t6, $t6, $t7
	sll $t7, $t7, 1
	or $t8, $t8, $t5
	srl $t9, $t9, 2
	addu $t8, $t8, $t2
	# A store, then a run that begins right after it.
	sw $t8, 8($a0)
	addu $t0, $t0, $t8
	xor $t1, $t1, $t0
	sllv $t2, $t1, $a1
	srlv $t3, $t2, $a1
	srav $t4, $t0, $a1
	# MTHI and MTLO inside a run, a multiply after it.
	mthi $t4
	mtlo $t3
	addu $t5, $t4, $t3
	mult $t5, $t1
	mflo $t6
	mfhi $t7
	addu $t6, $t6, $t7
	xor $t7, $t6, $t5
	or $t8, $t7, $t0
	# A load whose register the run writes over before reading.
	lw $t9, 12($a0)
	addiu $t9, $zero, 7
	addu $t9, $t9, $t8
	xor $t8, $t8, $t9
	sw $t9, 12($a0)
	# A call from the middle of a run, and a run after the return.
	addu $t0, $t0, $t8
	xor $t1, $t1, $t9
	jal quiet_leaf
	sll $t2, $t0, 2
	addu $t0, $t0, $t1
	xor $t1, $t1, $t2
	subu $t2, $t2, $t0
	# A loop of short runs whose back edge carries a load in the delay slot.
	addiu $t3, $zero, 5
	move $t4, $a0
2:	addu $t5, $t5, $t3
	xor $t6, $t6, $t5
	addiu $t3, $t3, -1
	bne $t3, $zero, 2b
	lw $t7, 16($t4)
	addu $t6, $t6, $t7
	sw $t6, 20($a0)
	# The results folded into the return value.
	addu $v0, $t0, $t1
	xor $v0, $v0, $t2
	addu $v0, $v0, $t6
	xor $v0, $v0, $v1
	lw $ra, 4($sp)
	addu $v0, $v0, $t8
	jr $ra
	addiu $sp, $sp, 8
.size quiet_round, . - quiet_round
