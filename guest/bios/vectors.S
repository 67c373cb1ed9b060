# Kernel entry points written in assembly: the exception handler with its context save and
# restore on the current thread control block, the A0/B0/C0 call tables, the system call, the
# event handler call, program start and setjmp/longjmp.

    .set noreorder
    .set noat

#define SAVE(r) sw $r, (8 + 4 * r)($k0)
#define LOAD(r) lw $r, (8 + 4 * r)($k1)

    .section .text.kernel_entry, "ax", @progbits

# Reached through the vector at 0x80000080; k0 and k1 are free.
    .globl kern_exception_entry
    .type kern_exception_entry, @function
kern_exception_entry:
    lui     $k0, %hi(k_pcb)
    lw      $k0, %lo(k_pcb)($k0)
    nop
    SAVE(1)
    SAVE(2)
    SAVE(3)
    SAVE(4)
    SAVE(5)
    SAVE(6)
    SAVE(7)
    SAVE(8)
    SAVE(9)
    SAVE(10)
    SAVE(11)
    SAVE(12)
    SAVE(13)
    SAVE(14)
    SAVE(15)
    SAVE(16)
    SAVE(17)
    SAVE(18)
    SAVE(19)
    SAVE(20)
    SAVE(21)
    SAVE(22)
    SAVE(23)
    SAVE(24)
    SAVE(25)
    SAVE(27)
    SAVE(28)
    SAVE(29)
    SAVE(30)
    SAVE(31)
    mfhi    $t0
    sw      $t0, 0x8C($k0)
    mflo    $t0
    sw      $t0, 0x90($k0)
    mfc0    $t0, $12
    sw      $t0, 0x94($k0)
    mfc0    $t0, $13
    sw      $t0, 0x98($k0)
    mfc0    $t0, $14
    sw      $t0, 0x88($k0)
    la      $sp, __kstack_top
    move    $fp, $sp
    jal     kern_exception
    move    $a0, $k0
    # Falls into the return path: the current thread may have changed.
    .size kern_exception_entry, . - kern_exception_entry

# Resumes the current thread from its control block (also ReturnFromException).
    .globl kern_return_from_exception
    .type kern_return_from_exception, @function
kern_return_from_exception:
    lui     $k1, %hi(k_pcb)
    lw      $k1, %lo(k_pcb)($k1)
    nop
    lw      $t0, 0x8C($k1)
    nop
    mthi    $t0
    lw      $t0, 0x90($k1)
    nop
    mtlo    $t0
    lw      $t0, 0x94($k1)
    nop
    mtc0    $t0, $12
    LOAD(1)
    LOAD(2)
    LOAD(3)
    LOAD(4)
    LOAD(5)
    LOAD(6)
    LOAD(7)
    LOAD(8)
    LOAD(9)
    LOAD(10)
    LOAD(11)
    LOAD(12)
    LOAD(13)
    LOAD(14)
    LOAD(15)
    LOAD(16)
    LOAD(17)
    LOAD(18)
    LOAD(19)
    LOAD(20)
    LOAD(21)
    LOAD(22)
    LOAD(23)
    LOAD(24)
    LOAD(25)
    LOAD(28)
    LOAD(29)
    LOAD(30)
    LOAD(31)
    lw      $k0, 0x88($k1)
    lw      $k1, (8 + 4 * 27)($k1)
    nop
    .globl kern_exception_rfe
kern_exception_rfe:
    jr      $k0
    rfe
    .size kern_return_from_exception, . - kern_return_from_exception

    .text

# Call vectors: t1 holds the function number; t0 and t2 are scratch on entry.
.macro CALL_TABLE name, table, count
    .globl \name
    .type \name, @function
\name:
    sltiu   $t2, $t1, \count
    beq     $t2, $zero, kern_no_function
    sll     $t2, $t1, 2
    lui     $t0, %hi(\table)
    addu    $t0, $t0, $t2
    lw      $t0, %lo(\table)($t0)
    nop
    beq     $t0, $zero, kern_no_function
    nop
    jr      $t0
    nop
    .size \name, . - \name
.endm

    CALL_TABLE kern_a0_entry, k_a0_table, 0xB5
    CALL_TABLE kern_b0_entry, k_b0_table, 0x5E
    CALL_TABLE kern_c0_entry, k_c0_table, 0x1E

    .type kern_no_function, @function
kern_no_function:
    jr      $ra
    move    $v0, $zero
    .size kern_no_function, . - kern_no_function

# u32 kern_syscall(u32 code, u32 arg)
    .globl kern_syscall
    .type kern_syscall, @function
kern_syscall:
    syscall 0
    jr      $ra
    nop
    .size kern_syscall, . - kern_syscall

# void kern_call_handler(u32 fn): event handlers return to kern_deliver_event_ret.
    .globl kern_call_handler
    .type kern_call_handler, @function
kern_call_handler:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    jalr    $a0
    nop
    .globl kern_deliver_event_ret
kern_deliver_event_ret:
    lw      $ra, 20($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 24
    .size kern_call_handler, . - kern_call_handler

# u32 kern_jump_exec(u32 pc, u32 sp, u32 gp, u32 argc, u32 argv): runs a loaded program and
# returns 1 when it returns.
    .globl kern_jump_exec
    .type kern_jump_exec, @function
kern_jump_exec:
    lw      $t1, 16($sp)
    la      $t2, k_exec_save
    sw      $ra, 0($t2)
    sw      $sp, 4($t2)
    sw      $gp, 8($t2)
    sw      $fp, 12($t2)
    sw      $s0, 16($t2)
    move    $t0, $a0
    move    $sp, $a1
    move    $fp, $a1
    move    $gp, $a2
    move    $a0, $a3
    jalr    $t0
    move    $a1, $t1
    la      $t2, k_exec_save
    lw      $ra, 0($t2)
    lw      $sp, 4($t2)
    lw      $gp, 8($t2)
    lw      $fp, 12($t2)
    lw      $s0, 16($t2)
    jr      $ra
    li      $v0, 1
    .size kern_jump_exec, . - kern_jump_exec

# int setjmp(jmp_buf): ra, sp, fp, s0-s7, gp.
    .globl k_setjmp
    .type k_setjmp, @function
k_setjmp:
    sw      $ra, 0($a0)
    sw      $sp, 4($a0)
    sw      $fp, 8($a0)
    sw      $s0, 12($a0)
    sw      $s1, 16($a0)
    sw      $s2, 20($a0)
    sw      $s3, 24($a0)
    sw      $s4, 28($a0)
    sw      $s5, 32($a0)
    sw      $s6, 36($a0)
    sw      $s7, 40($a0)
    sw      $gp, 44($a0)
    jr      $ra
    move    $v0, $zero
    .size k_setjmp, . - k_setjmp

    .globl k_longjmp
    .type k_longjmp, @function
k_longjmp:
    lw      $ra, 0($a0)
    lw      $sp, 4($a0)
    lw      $fp, 8($a0)
    lw      $s0, 12($a0)
    lw      $s1, 16($a0)
    lw      $s2, 20($a0)
    lw      $s3, 24($a0)
    lw      $s4, 28($a0)
    lw      $s5, 32($a0)
    lw      $s6, 36($a0)
    lw      $s7, 40($a0)
    lw      $gp, 44($a0)
    jr      $ra
    move    $v0, $a1
    .size k_longjmp, . - k_longjmp

# Status register access for C.
    .globl kern_get_sr
kern_get_sr:
    mfc0    $v0, $12
    jr      $ra
    nop
    .globl kern_set_sr
kern_set_sr:
    mtc0    $a0, $12
    jr      $ra
    nop
