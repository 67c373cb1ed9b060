# The RAM kernel's exception vector and handler entry.
    .set noreorder
    .set noat

    .section .rodata
    .align 2
    .globl ram_kernel_vector_template
ram_kernel_vector_template:            # copied to 0x80000080
    lui     $k0, %hi(ram_kernel_entry)
    addiu   $k0, $k0, %lo(ram_kernel_entry)
    jr      $k0
    nop

    .text
    .align 2
    .globl ram_kernel_entry
    .type ram_kernel_entry, @function
ram_kernel_entry:
    lui     $k1, %hi(ram_kernel_frame)
    addiu   $k1, $k1, %lo(ram_kernel_frame)
    sw      $1, 4($k1)
    sw      $2, 8($k1)
    sw      $3, 12($k1)
    sw      $4, 16($k1)
    sw      $5, 20($k1)
    sw      $6, 24($k1)
    sw      $7, 28($k1)
    sw      $8, 32($k1)
    sw      $9, 36($k1)
    sw      $10, 40($k1)
    sw      $11, 44($k1)
    sw      $12, 48($k1)
    sw      $13, 52($k1)
    sw      $14, 56($k1)
    sw      $15, 60($k1)
    sw      $16, 64($k1)
    sw      $17, 68($k1)
    sw      $18, 72($k1)
    sw      $19, 76($k1)
    sw      $20, 80($k1)
    sw      $21, 84($k1)
    sw      $22, 88($k1)
    sw      $23, 92($k1)
    sw      $24, 96($k1)
    sw      $25, 100($k1)
    sw      $26, 104($k1)
    sw      $28, 112($k1)
    sw      $29, 116($k1)
    sw      $30, 120($k1)
    sw      $31, 124($k1)
    mfhi    $8
    mflo    $9
    mfc0    $10, $12
    mfc0    $11, $13
    mfc0    $12, $14
    mfc0    $13, $8
    sw      $8, 128($k1)
    sw      $9, 132($k1)
    sw      $10, 136($k1)
    sw      $11, 140($k1)
    sw      $12, 144($k1)
    sw      $13, 148($k1)
    lui     $sp, %hi(ram_kernel_stack_top)
    addiu   $sp, $sp, %lo(ram_kernel_stack_top)
    jal     ram_kernel_dispatch
    move    $a0, $k1

    lui     $k1, %hi(ram_kernel_frame)
    addiu   $k1, $k1, %lo(ram_kernel_frame)
    lw      $8, 128($k1)
    lw      $9, 132($k1)
    lw      $k0, 144($k1)
    mthi    $8
    mtlo    $9
    lw      $1, 4($k1)
    lw      $2, 8($k1)
    lw      $3, 12($k1)
    lw      $4, 16($k1)
    lw      $5, 20($k1)
    lw      $6, 24($k1)
    lw      $7, 28($k1)
    lw      $8, 32($k1)
    lw      $9, 36($k1)
    lw      $10, 40($k1)
    lw      $11, 44($k1)
    lw      $12, 48($k1)
    lw      $13, 52($k1)
    lw      $14, 56($k1)
    lw      $15, 60($k1)
    lw      $16, 64($k1)
    lw      $17, 68($k1)
    lw      $18, 72($k1)
    lw      $19, 76($k1)
    lw      $20, 80($k1)
    lw      $21, 84($k1)
    lw      $22, 88($k1)
    lw      $23, 92($k1)
    lw      $24, 96($k1)
    lw      $25, 100($k1)
    lw      $28, 112($k1)
    lw      $29, 116($k1)
    lw      $30, 120($k1)
    lw      $31, 124($k1)
    jr      $k0
    rfe
    .size ram_kernel_entry, . - ram_kernel_entry

    .bss
    .align 3
    .globl ram_kernel_frame
ram_kernel_frame:
    .space 152
    .align 3
ram_kernel_stack:
    .space 4096
ram_kernel_stack_top:
