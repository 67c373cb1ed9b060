# Functions for the recompiled-function contract tests. Addresses are fixed by the layout
# (text at 0x80010000) and named in contract_test.cpp.
        .set noreorder
        .set noat
        .section .text.start, "ax"

        .globl _start
        .type _start, @function
_start:                                 # 0x80010000
        addiu   $t0, $zero, 5
        beq     $t0, $zero, a_skip      # never taken
        addiu   $t1, $zero, 7
        addiu   $t2, $zero, 9           # 0x8001000C: the not-taken successor
        addiu   $t3, $zero, 11
a_skip:
        addiu   $t4, $zero, 13          # 0x80010014
        jr      $ra
        nop

        .globl fn_b
        .type fn_b, @function
fn_b:                                   # 0x80010020
        jal     fn_c
        nop
        addiu   $s0, $zero, 1           # 0x80010028: the call's return, a resume point
        jr      $ra
        nop

        .globl fn_fall
        .type fn_fall, @function
fn_fall:                                # 0x80010034: runs on into fn_c
        addiu   $s1, $zero, 2
        addiu   $s2, $zero, 3

        .globl fn_c
        .type fn_c, @function
fn_c:                                   # 0x8001003C
        addiu   $s3, $zero, 4
        addiu   $s4, $zero, 5
        jr      $ra
        nop

        .globl sh1
        .type sh1, @function
sh1:                                    # 0x8001004C: branches into sh2, so both share a body
        addiu   $v0, $zero, 1
        b       sh2_mid
        nop

        .globl sh2
        .type sh2, @function
sh2:                                    # 0x80010058
        addiu   $v0, $v0, 2
        addiu   $v0, $v0, 4
sh2_mid:
        jr      $ra                     # 0x80010060
        nop

        .globl table_jump
        .type table_jump, @function
table_jump:                             # 0x80010068: a0 selects one of three cases
        sltiu   $at, $a0, 3
        beq     $at, $zero, tj_out
        sll     $t0, $a0, 2
        lui     $t1, %hi(tj_table)
        addiu   $t1, $t1, %lo(tj_table)
        addu    $t0, $t0, $t1
        lw      $t0, 0($t0)
        nop
        jr      $t0
        nop
tj0:    b       tj_out
        addiu   $v1, $zero, 100
tj1:    b       tj_out
        addiu   $v1, $zero, 101
tj2:    addiu   $v1, $zero, 102
tj_out:
        jr      $ra
        nop

        .globl hooks_fn
        .type hooks_fn, @function
hooks_fn:                               # precise-geometry hooks and their arguments
        addu    $t0, $t0, $t1           # rd = rs: the hook sees the old rs
        sb      $t0, 0($a0)             # the store hook gets the whole register
        mult    $t0, $t1
        lui     $t2, 0x1234
        sll     $t3, $t1, 4
        lwl     $t1, 1($a0)             # merged value to the load hook
        mfc0    $t4, $12                # MFC0: a load in flight on t4 with credit 0
        jr      $ra
        nop

        .globl watched_loads
        .type watched_loads, @function
watched_loads:                          # two word loads of RAM, which a fast copy may take
        lw      $t0, 0($a0)
        lw      $t1, 4($a0)
        addu    $v0, $t0, $t1
        jr      $ra
        nop

        .section .rodata
        .align  2
tj_table:
        .word   tj0, tj1, tj2
