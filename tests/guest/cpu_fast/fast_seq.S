# One round of blocks mixing register arithmetic with RAM and scratchpad accesses.
# fast_round(buf, scratch, seed) returns a mix of everything it computed; buf[0..15] and
# scratch[0..15] are read and written.
.set noreorder
.set noat
.text

# A leaf reached through a register: a load, a byte load and the return with a load in its slot.
.balign 16
fast_leaf:
	lw $t0, 24($a0)
	lbu $t1, 25($a0)
	addu $t0, $t0, $t1
	jr $ra
	lw $t1, 28($a0)

.globl fast_round
.type fast_round, @function
.balign 16
fast_round:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	# Two loads in a row into one register: the first one's delay is cancelled.
	lw $t0, 0($a0)
	lw $t0, 4($a0)
	addu $t1, $t0, $a2
	xor $t2, $t1, $a2
	# A load whose credit is still unspent when the block ends; the next block reads it late.
	lw $t3, 8($a0)
	addiu $t4, $t2, 3
	bne $a2, $zero, 1f
	or $t5, $t4, $t2
	addiu $t5, $t5, 1
1:	xor $t6, $t5, $t4
	sll $t7, $t6, 2
	addu $t7, $t7, $t3
	# Byte and halfword loads, signed and unsigned, one after the other and spread out.
	lb $t8, 1($a0)
	lbu $t9, 2($a0)
	addu $t8, $t8, $t9
	lh $v1, 6($a0)
	xor $t8, $t8, $v1
	lhu $v1, 10($a0)
	addu $t8, $t8, $v1
	# A scratchpad load in the middle of a block, then more RAM loads after it.
	lw $t9, 0($a1)
	addu $t9, $t9, $t8
	lw $v1, 12($a0)
	xor $t9, $t9, $v1
	sw $t9, 12($a0)
	# A scratchpad store in a delay slot, and a scratchpad load in another.
	andi $at, $a2, 1
	beq $at, $zero, 2f
	sw $t9, 4($a1)
	addiu $t9, $t9, 5
2:	andi $at, $a2, 2
	bne $at, $zero, 3f
	lw $t6, 8($a1)
	addu $t6, $t6, $t9
3:	addu $t6, $t6, $t7
	# A load into r0 and a load in a delay slot read at the start of the next block.
	lw $zero, 16($a0)
	addu $t6, $t6, $t0
	beq $a2, $at, 4f
	lw $t2, 20($a0)
4:	addu $t2, $t2, $t6
	sw $t2, 20($a0)
	# A call through a register from the middle of a block.
	la $t4, fast_leaf
	addu $v0, $t2, $t6
	jalr $t4
	sb $v0, 32($a0)
	addu $v0, $v0, $t0
	xor $v0, $v0, $t1
	# A loop whose body crosses a line, with a store and a load in each pass.
	addiu $t3, $zero, 6
	move $t4, $a0
5:	lw $t5, 36($t4)
	addu $t6, $t6, $t3
	xor $t5, $t5, $t6
	sw $t5, 36($t4)
	sh $t6, 40($a0)
	addiu $t3, $t3, -1
	bne $t3, $zero, 5b
	lhu $t7, 40($a0)
	addu $v0, $v0, $t7
	sw $v0, 4($a1)
	# The results folded into the return value.
	xor $v0, $v0, $t8
	addu $v0, $v0, $t9
	lw $ra, 4($sp)
	xor $v0, $v0, $t6
	jr $ra
	addiu $sp, $sp, 8
.size fast_round, . - fast_round
