# Calls into the BIOS kernel the way programs make them: jump to 0xA0/0xB0/0xC0 with the
# function number in t1.
    .set noreorder
    .text

# u32 kcall(u32 vector, u32 function, u32 a0, u32 a1, u32 a2, u32 a3): the kernel returns to
# the caller of kcall.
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

# int k_printf(const char* fmt, ...): A0 function 0x3F with the arguments as the caller set them.
    .globl k_printf
    .type k_printf, @function
k_printf:
    li      $t2, 0xA0
    jr      $t2
    li      $t1, 0x3F
    .size k_printf, . - k_printf
