# gte_round(buf, n, seed): n passes of a loop whose blocks write GTE registers between loads and
# arithmetic. A projection is started at the end of one block, so that the next block's first
# write waits for it; a write sits in a branch's delay slot, another just after a load, another
# at a cache line's start; a pair of partial-word loads among them. Returns a mix of the
# projected results and the words loaded; buf[0..19] is read.
.set noreorder
.set noat
.text

.globl gte_round
.type gte_round, @function
.balign 64
gte_round:
	move $v0, $a2
	move $t0, $zero
	li $t1, 0x00000100
	ctc2 $t1, $26          # H
	ctc2 $zero, $24        # OFX
	ctc2 $zero, $25        # OFY
	# +0x18, the loop's head: a write with a load in flight, one after the load has arrived.
1:	andi $t1, $t0, 15
	sll $t1, $t1, 2
	addu $t2, $a0, $t1
	lw $t3, 0($t2)
	ctc2 $v0, $0           # RT11/RT12
	lw $t4, 4($t2)
	addu $v0, $v0, $t3
	srl $t5, $t4, 8
	mtc2 $t5, $0           # VXY0
	andi $t6, $t4, 0x3FF
	# +0x40, a line's start.
	mtc2 $t6, $1           # VZ0
	ctc2 $t3, $2           # RT22/RT23
	ctc2 $t4, $4           # RT33
	li $t7, 0x1000
	ctc2 $t7, $7           # TRZ
	cop2 0x0180001         # RTPS: the GTE is busy into the next block
	b 2f
	addu $v0, $v0, $t0
	# The next block writes while the projection runs, the last write in a delay slot.
2:	addiu $t8, $t0, 3
	mtc2 $t8, $9           # IR1: waits for the GTE
	lw $t9, 8($t2)
	andi $t7, $t0, 3
	addu $t7, $t2, $t7
	lwl $t6, 3($t7)        # a word at each byte offset in turn, the pair's second load
	lwr $t6, 0($t7)        # while the first is in flight
	xor $v0, $v0, $t8
	ctc2 $t9, $5           # TRX
	addu $v0, $v0, $t9
	addu $v0, $v0, $t6
	b 3f
	ctc2 $v0, $6           # TRY
3:	mfc2 $t3, $14          # SXY2
	nop
	addu $v0, $v0, $t3
	mfc2 $t4, $19          # SZ3
	addiu $t0, $t0, 1
	sltu $at, $t0, $a1
	bne $at, $zero, 1b
	xor $v0, $v0, $t4
	cfc2 $t5, $31          # FLAG
	nop
	jr $ra
	xor $v0, $v0, $t5
.size gte_round, . - gte_round
