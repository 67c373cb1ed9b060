# A loop that calls two functions placed 4 KB and 8 KB past it, so that their lines fall on the
# cache lines of the loop's head and of the blocks the calls return to: every pass misses there.
# At the line boundaries of the loop: a load still in flight, a load whose credit is left
# unspent, a load whose credit the instruction before the boundary spends; stores, a byte load,
# a multiply and a delay slot that starts a line among them.
# evict_round(buf, n, seed) returns a mix of everything it computed; buf[0..63] is read and written.
.set noreorder
.set noat
.text

.globl evict_round
.type evict_round, @function
.balign 4096
evict_round:
	addiu $sp, $sp, -16
	sw $ra, 12($sp)
	sw $s0, 8($sp)
	sw $s1, 4($sp)
	move $v0, $a2
	move $t0, $zero
	move $s0, $a0
	move $s1, $a1
	# +0x20, the loop's head: a load in flight at the next line's fetch.
1:	andi $t1, $t0, 15
	sll $t1, $t1, 2
	addu $t2, $s0, $t1
	lw $t3, 0($t2)
	# +0x30: a load whose credit the last instruction of the line spends.
	addu $v0, $v0, $t0
	lw $t6, 8($t2)
	addu $v0, $v0, $t1
	addu $v0, $v0, $t6
	# +0x40: a load committed at the next instruction and its credit left at the line's end.
	xor $v0, $v0, $t3
	lw $t4, 4($t2)
	addu $v0, $v0, $t1
	sll $t5, $v0, 2
	# +0x50: a byte store and load, and a call whose delay slot starts a line.
	sb $v0, 64($t2)
	lbu $t7, 65($t2)
	addu $v0, $v0, $t5
	jal evict_a
	move $a0, $v0
	# +0x64: the block the first call returns to, two loads before the boundary.
	addu $v0, $v0, $v1
	lw $t3, 12($t2)
	lw $t4, 16($t2)
	# +0x70
	addu $v0, $v0, $t3
	mult $v0, $t4
	jal evict_b
	move $a0, $v0
	# +0x80: the block the second call returns to, at a line start.
	mflo $t5
	xor $v0, $v0, $v1
	lbu $t6, 66($t2)
	sw $v0, 128($t2)
	# +0x90
	addu $v0, $v0, $t5
	addiu $t0, $t0, 1
	sltu $t8, $t0, $s1
	lw $t9, 20($t2)
	# +0xA0: the loop's end, the last load in flight at its fetch.
	bne $t8, $zero, 1b
	addu $v0, $v0, $t9
	addu $v0, $v0, $t6
	addu $v0, $v0, $t7
	lw $s1, 4($sp)
	lw $s0, 8($sp)
	lw $ra, 12($sp)
	jr $ra
	addiu $sp, $sp, 16
.size evict_round, . - evict_round

# On the lines of the loop's head (+0x20 to +0x5F). Keeps every register but v1, at and a3.
.balign 4096
	.space 0x20
.globl evict_a
.type evict_a, @function
evict_a:
	sll $v1, $a0, 3
	lw $at, 20($s0)
	xor $v1, $v1, $a0
	addu $v1, $v1, $at
	lw $a3, 24($s0)
	srl $at, $v1, 5
	xor $v1, $v1, $at
	lw $at, 28($s0)
	addu $v1, $v1, $a3
	xor $v1, $v1, $at
	sw $v1, 132($s0)
	addiu $v1, $v1, 1
	addu $v1, $v1, $a0
	sra $at, $v1, 7
	xor $v1, $v1, $at
	jr $ra
	addiu $v1, $v1, 5
.size evict_a, . - evict_a

# On the lines the calls return to (+0x60 to +0xAF).
.balign 4096
	.space 0x60
.globl evict_b
.type evict_b, @function
evict_b:
	lw $at, 32($s0)
	sll $v1, $a0, 1
	addu $v1, $v1, $at
	lw $a3, 36($s0)
	xor $v1, $v1, $a3
	lbu $at, 37($s0)
	addu $v1, $v1, $at
	srl $at, $v1, 3
	xor $v1, $v1, $at
	sh $v1, 136($s0)
	addiu $v1, $v1, 9
	lw $at, 40($s0)
	addu $v1, $v1, $at
	sll $a3, $v1, 4
	addu $v1, $v1, $a3
	lw $at, 44($s0)
	xor $v1, $v1, $at
	srl $a3, $v1, 11
	xor $v1, $v1, $a3
	jr $ra
	addiu $v1, $v1, 3
.size evict_b, . - evict_b

# Words copied into GTE registers, as a renderer loads its matrices, in the block a call returns
# to, whose lines the callee evicts at every pass: a load's credit is left at each line's start,
# and a miss there clears it. The miss path goes on from the state the miss leaves until a later
# load makes it the hit path's again: in one window a GTE write, in another a multiply's result
# and a store, in another a scratchpad load that leaves the fast path; then a credit still left
# at a line that is followed by no load before the next.
# evict_copy(buf, seed) returns a mix of the words copied; buf[0..4] and the scratchpad's first
# word are read. Its stores go to its stack frame: the program's own data shares the pages of its
# code, which compiled code stores to through the bus.
.balign 4096
	.space 0x200
.globl evict_copy
.type evict_copy, @function
evict_copy:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	jal evict_c
	move $a3, $a1
	# +0x10: the block the call returns to.
	lw $t0, 0($a0)
	nop
	ctc2 $t0, $0
	nop
	# +0x20: three cycles of the credit left; the load at +0x28 joins the two paths.
	nop
	addiu $t1, $a0, 4
	lw $t2, 0($t1)
	nop
	# +0x30: five cycles left; a GTE write in the window, which ends at the next line's start.
	ctc2 $t2, $1
	nop
	nop
	lw $t3, 8($a0)
	# +0x40: the load still in flight (its register not yet selected).
	mult $t3, $a3
	sw $t0, 0($sp)
	addu $v0, $a3, $t0
	xor $v0, $v0, $t2
	# +0x50: two cycles left; the multiply's result read and a store in the window.
	mflo $t4
	sw $t4, 0($sp)
	lw $t5, 0($sp)
	addu $v0, $v0, $t4
	# +0x60: five cycles left; a scratchpad load in the window.
	lui $t6, 0x1F80
	lw $t7, 0($t6)
	bgez $a3, 1f
	addu $v0, $v0, $t5
	nop
	nop
	# +0x78: a block whose credit runs past the next line's start with no load before it.
1:	lw $t8, 16($a0)
	addu $v0, $v0, $t7
	# +0x80
	addu $v0, $v0, $t2
	addu $v0, $v0, $t1
	addu $v0, $v0, $t0
	xor $v0, $v0, $t4
	# +0x90
	addu $v0, $v0, $t8
	lw $ra, 4($sp)
	addiu $sp, $sp, 8
	xor $v0, $v0, $a3
	# +0xA0
	jr $ra
	nop
.size evict_copy, . - evict_copy

# On evict_copy's lines (+0x200 to +0x2AF). Keeps every register but v1 and at.
.balign 4096
	.space 0x200
.globl evict_c
.type evict_c, @function
evict_c:
	.rept 21
	addu $v1, $v1, $a3
	srl $at, $v1, 3
	.endr
	xor $v1, $v1, $at
	jr $ra
	nop
.size evict_c, . - evict_c

# A call whose delay slot starts a line that the callee evicts at every pass, in a block whose
# other line stays cached: the slot's line misses inside the block, and the copy goes on from
# the state the miss leaves. On even seeds the block is entered just after a load to the zero
# register.
# evict_slot(buf, seed) returns a mix of the seed and buf[12].
.balign 4096
	.space 0x300
.globl evict_slot
.type evict_slot, @function
evict_slot:
	addiu $sp, $sp, -8
	sw $ra, 4($sp)
	sll $v0, $a1, 2
	andi $t0, $a1, 1
	# +0x310
	bne $t0, $zero, 1f
	xor $v0, $v0, $a1
	lw $zero, 48($a0)
1:	jal evict_d
	# +0x320: the delay slot, on the line evict_d starts.
	addu $a3, $v0, $a1
	addu $v0, $v0, $v1
	lw $ra, 4($sp)
	addiu $sp, $sp, 8
	# +0x330
	jr $ra
	xor $v0, $v0, $a3
.size evict_slot, . - evict_slot

# On evict_slot's lines from +0x320. Keeps every register but v1 and at.
.balign 4096
	.space 0x320
.globl evict_d
.type evict_d, @function
evict_d:
	sll $v1, $a3, 5
	addu $v1, $v1, $a3
	lw $at, 48($a0)
	xor $v1, $v1, $a1
	addu $v1, $v1, $at
	srl $at, $v1, 7
	jr $ra
	xor $v1, $v1, $at
.size evict_d, . - evict_d

# A loop of two blocks, which compiled code runs without their line tests once it has run both
# through them, left every eighth pass for a block 4 KB further on, on the first block's line,
# which goes back into the second block: the first block's line is then no longer cached when
# the loop comes round to it, though the second block's still are.
# evict_loop(buf, n) returns a mix of its n passes; buf[0] and buf[1] are read.
.balign 4096
	.space 0x400
.globl evict_loop
.type evict_loop, @function
evict_loop:
	move $v0, $a1
	move $t0, $zero
	lw $t5, 0($a0)
	nop
	# +0x410: the loop's first block, its exit every eighth pass.
1:	addu $v0, $v0, $t0
	sll $t1, $v0, 3
	xor $v0, $v0, $t1
	andi $t2, $t0, 7
	# +0x420
	beq $t2, $zero, 3f
	addiu $t0, $t0, 1
	# +0x428: the loop's second block, where the far block comes back.
2:	addu $v0, $v0, $t5
	srl $t3, $v0, 5
	# +0x430
	xor $v0, $v0, $t3
	sltu $t4, $t0, $a1
	bne $t4, $zero, 1b
	nop
	# +0x440
	jr $ra
	nop
	# On the loop's first line, 4 KB further on.
	.balign 4096
	.space 0x410
3:	lw $t6, 4($a0)
	xor $v0, $v0, $t0
	addu $v0, $v0, $t6
	sll $t6, $v0, 1
	b 2b
	addu $v0, $v0, $t6
.size evict_loop, . - evict_loop

# The same loop with the block it leaves for inside its own function, one cache line long and
# placed 4 KB before the loop's first one, and the function kept in the form with fast copies
# although it is longer than 4 KB: a chain of compiled copies goes on through the far block, whose miss
# evicts the loop's first line, and back into the loop's second block, whose lines are still
# cached. Only the chain's record of the lines it found cached, which the miss clears, tells that
# the loop's first line is gone when the chain comes round to it.
# evict_inner(buf, n) returns a mix of its n passes; buf[0] and buf[1] are read.
.balign 4096
.globl evict_inner
.type evict_inner, @function
evict_inner:
	move $v0, $a1
	move $t0, $zero
	b 4f
	lw $t5, 0($a0)
	# +0x10: the far block, on the loop's first line 4 KB on.
	# A jump, not a branch, so that no edge runs on into the straight run below.
3:	lw $t6, 4($a0)
	xor $v0, $v0, $t0
	j 2f
	addu $v0, $v0, $t6
	# +0x20: a straight run, once a call, that puts the loop 4 KB past the far block.
4:	.rept (0x1010 - 0x20) / 4
	addiu $t7, $t7, 1
	.endr
	# +0x1010: the loop's first block, its exit every eighth pass.
1:	addu $v0, $v0, $t0
	sll $t1, $v0, 3
	xor $v0, $v0, $t1
	andi $t2, $t0, 7
	# +0x1020
	beq $t2, $zero, 3b
	addiu $t0, $t0, 1
	# +0x1028: the loop's second block, where the far block comes back.
2:	addu $v0, $v0, $t5
	srl $t3, $v0, 5
	# +0x1030
	xor $v0, $v0, $t3
	sltu $t4, $t0, $a1
	bne $t4, $zero, 1b
	nop
	# +0x1040
	addu $v0, $v0, $t7
	jr $ra
	nop
.size evict_inner, . - evict_inner

# evict_inner again with a load in the loop's second block: that block has a copy for each
# load-delay timing, and the first block, without loads, is in a loop of each timing with it,
# whose form without line tests is taken only where the chain has found both blocks' lines
# cached since the far block's miss.
# evict_mixed(buf, n) returns a mix of its n passes; buf[0] to buf[2] are read.
.balign 4096
.globl evict_mixed
.type evict_mixed, @function
evict_mixed:
	move $v0, $a1
	move $t0, $zero
	b 4f
	lw $t5, 0($a0)
	# +0x10: the far block, on the loop's first line 4 KB on.
3:	lw $t6, 4($a0)
	xor $v0, $v0, $t0
	j 2f
	addu $v0, $v0, $t6
	# +0x20: the straight run that puts the loop 4 KB past the far block.
4:	.rept (0x1010 - 0x20) / 4
	addiu $t7, $t7, 1
	.endr
	# +0x1010: the loop's first block, without loads, its exit every eighth pass.
1:	addu $v0, $v0, $t0
	sll $t1, $v0, 3
	xor $v0, $v0, $t1
	andi $t2, $t0, 7
	# +0x1020
	beq $t2, $zero, 3b
	addiu $t0, $t0, 1
	# +0x1028: the loop's second block, with a load, where the far block comes back.
2:	lw $t8, 8($a0)
	addu $v0, $v0, $t5
	# +0x1030
	srl $t3, $v0, 5
	xor $v0, $v0, $t3
	addu $v0, $v0, $t8
	sltu $t4, $t0, $a1
	# +0x1040
	bne $t4, $zero, 1b
	nop
	addu $v0, $v0, $t7
	jr $ra
	# +0x1050
	nop
.size evict_mixed, . - evict_mixed
