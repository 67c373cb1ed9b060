# Projection and the ways a game moves screen words into GPU packets: each routine copies
# SXY0, SXY1 and SXY2 to dst[0..2] by one path. Exact instructions matter here, so they are
# written out rather than left to the compiler.
        .set noreorder
        .text

# void pgxp_setup(void): identity rotation, no translation, H = 250, offsets (160, 120).
        .globl pgxp_setup
pgxp_setup:
        li $t0, 0x1000
        ctc2 $t0, $0
        ctc2 $zero, $1
        ctc2 $t0, $2
        ctc2 $zero, $3
        ctc2 $t0, $4
        ctc2 $zero, $5
        ctc2 $zero, $6
        ctc2 $zero, $7
        li $t0, 160 << 16
        ctc2 $t0, $24
        li $t0, 120 << 16
        ctc2 $t0, $25
        li $t0, 250
        ctc2 $t0, $26
        jr $ra
        nop

# void pgxp_project(const unsigned v[6]): V0..V2 from (VXY, VZ) pairs, then RTPT.
        .globl pgxp_project
pgxp_project:
        lw $t0, 0($a0)
        lw $t1, 4($a0)
        mtc2 $t0, $0
        mtc2 $t1, $1
        lw $t0, 8($a0)
        lw $t1, 12($a0)
        mtc2 $t0, $2
        mtc2 $t1, $3
        lw $t0, 16($a0)
        lw $t1, 20($a0)
        mtc2 $t0, $4
        mtc2 $t1, $5
        nop
        nop
        .word 0x4A080030        # RTPT, sf = 1
        nop
        nop
        jr $ra
        nop

# SWC2 straight into the packet.
        .globl pgxp_move_swc2
pgxp_move_swc2:
        swc2 $12, 0($a0)
        swc2 $13, 4($a0)
        swc2 $14, 8($a0)
        jr $ra
        nop

# MFC2 into a register, then SW.
        .globl pgxp_move_mfc2
pgxp_move_mfc2:
        mfc2 $t0, $12
        mfc2 $t1, $13
        mfc2 $t2, $14
        nop
        sw $t0, 0($a0)
        sw $t1, 4($a0)
        jr $ra
        sw $t2, 8($a0)

# SWC2 to a scratch buffer, then an LW/SW copy.
        .globl pgxp_move_copy
pgxp_move_copy:
        swc2 $12, 0($a1)
        swc2 $13, 4($a1)
        swc2 $14, 8($a1)
        lw $t0, 0($a1)
        lw $t1, 4($a1)
        lw $t2, 8($a1)
        sw $t0, 0($a0)
        sw $t1, 4($a0)
        jr $ra
        sw $t2, 8($a0)

# SWC2 to a scratch buffer, then the halves one by one with LH/SH.
        .globl pgxp_move_halves
pgxp_move_halves:
        swc2 $12, 0($a1)
        swc2 $13, 4($a1)
        swc2 $14, 8($a1)
        li $t3, 3
1:      lh $t0, 0($a1)
        lh $t1, 2($a1)
        sh $t0, 0($a0)
        sh $t1, 2($a0)
        addiu $a0, $a0, 4
        addiu $t3, $t3, -1
        bnez $t3, 1b
        addiu $a1, $a1, 4
        jr $ra
        nop

# Y taken apart and put back with SRL/SLL by 16, X through ANDI, joined with OR.
        .globl pgxp_move_shift
pgxp_move_shift:
        move $t3, $ra
        mfc2 $t0, $12
        jal 2f
        nop
        mfc2 $t0, $13
        jal 2f
        addiu $a0, $a0, 4
        mfc2 $t0, $14
        jal 2f
        addiu $a0, $a0, 4
        jr $t3
        nop
2:      srl $t1, $t0, 16
        sll $t1, $t1, 16
        andi $t2, $t0, 0xFFFF
        or $t1, $t1, $t2
        jr $ra
        sw $t1, 0($a0)

# MFC2, then three pixels to the right with ADDIU.
        .globl pgxp_move_addiu
pgxp_move_addiu:
        mfc2 $t0, $12
        mfc2 $t1, $13
        mfc2 $t2, $14
        nop
        addiu $t0, $t0, 3
        addiu $t1, $t1, 3
        addiu $t2, $t2, 3
        sw $t0, 0($a0)
        sw $t1, 4($a0)
        jr $ra
        sw $t2, 8($a0)
