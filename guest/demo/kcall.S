# Kernel calls the way games make them: jump to 0xA0/0xB0/0xC0 with the function number in t1;
# the kernel returns to the caller.
    .set noreorder
    .text

# u32 kcall(u32 vector, u32 function, u32 a0, u32 a1, u32 a2, u32 a3)
    .globl kcall
    .type kcall, @function
kcall:
    move    $t2, $a0
    move    $t1, $a1
    move    $a0, $a2
    move    $a1, $a3
    lw      $a2, 16($sp)
    lw      $a3, 20($sp)
    jr      $t2
    nop
    .size kcall, . - kcall
