# switch_round(ram, scratch, seed): one round over ram[0..15] and the scratchpad words
# scratch[0..15]; returns a mix of everything it computed.
.set noreorder
.set noat
.text

.globl switch_round
.type switch_round, @function
.balign 16
switch_round:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	andi $t9, $a2, 0x3C
	# A long register-only run across two cache lines.
	lui $t0, 0x1357
	ori $t0, $t0, 0x9BDF
	addu $t1, $t0, $a2
	xor $t2, $t1, $t0
	sll $t3, $t2, 5
	srl $t4, $t3, 7
	sra $t5, $t0, 3
	nor $t6, $t4, $t5
	slt $t7, $t6, $t1
	sltu $t8, $t6, $t1
	addu $t7, $t7, $t8
	subu $t6, $t6, $t7
	xor $t5, $t5, $t6
	or $t4, $t4, $t5
	and $t3, $t3, $t4
	addiu $t2, $t2, 0x77
	# Scratchpad: a word, a half and a byte stored and read back at once, then every width.
	addu $at, $a1, $t9
	sw $t6, 0($at)
	lw $v0, 0($at)
	sh $t5, 2($a1)
	lhu $v1, 2($a1)
	sb $t4, 7($a1)
	lb $a3, 7($a1)
	addu $v0, $v0, $v1
	lh $v1, 4($a1)
	lbu $t8, 9($a1)
	xor $v0, $v0, $a3
	addu $v0, $v0, $v1
	addu $v0, $v0, $t8
	# Unaligned pairs on the scratchpad.
	swl $t1, 13($a1)
	swr $t1, 10($a1)
	lwl $t7, 14($a1)
	lwr $t7, 11($a1)
	addu $v0, $v0, $t7
	# A scratchpad load in a branch's delay slot, read first thing in the next block.
	bne $a2, $zero, 1f
	lw $t3, 20($a1)
	addiu $t3, $t3, 1
1:	addu $t4, $t3, $t1
	# RAM: a store, a load of it, a load read late.
	addu $at, $a0, $t9
	sw $t4, 0($at)
	lw $t5, 0($at)
	lw $t6, 4($a0)
	xor $t0, $t0, $t5
	addu $t1, $t1, $t0
	sll $t2, $t1, 2
	or $t0, $t0, $t2
	addu $t6, $t6, $t0
	sw $t6, 4($a0)
	sh $t0, 10($a0)
	sb $t1, 13($a0)
	# Multiply, its result read while a run goes on.
	mult $t0, $t6
	xor $t7, $t7, $t0
	addu $t8, $t7, $t6
	srl $t8, $t8, 1
	mflo $t9
	mfhi $at
	addu $v0, $v0, $t9
	xor $v0, $v0, $at
	# GTE moves: a scratchpad word through a data register and back, and into RAM.
	lw $t1, 24($a1)
	nop
	mtc2 $t1, $0
	nop
	nop
	mfc2 $t2, $0
	nop
	sw $t2, 28($a1)
	swc2 $0, 32($a0)
	lwc2 $1, 28($a1)
	nop
	mfc2 $t3, $1
	nop
	addu $v0, $v0, $t2
	addu $v0, $v0, $t3
	# A scratchpad counter in a small loop.
	li $t8, 6
2:	lw $t1, 36($a1)
	addiu $t8, $t8, -1
	addu $t1, $t1, $t8
	sw $t1, 36($a1)
	bne $t8, $zero, 2b
	addu $v0, $v0, $t1
	lw $ra, 4($sp)
	addu $v0, $v0, $t4
	jr $ra
	addiu $sp, $sp, 8
