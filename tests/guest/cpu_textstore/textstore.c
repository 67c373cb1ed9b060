/* Stores into the program's own text: a word, a halfword and a byte store, each rewriting the
   immediate of a function that runs only afterwards (and alone in its cache line, so the
   hardware fetches the new word). Compiled code must hand these stores to the text guard, so
   that each function runs as rewritten, not as it was compiled. */
#include "tty.h"

int patched_word(void);
int patched_half(void);
int patched_byte(void);

typedef int (*Fn)(void);
static Fn volatile s_fns[3] = {patched_word, patched_half, patched_byte};

int main(void) {
    volatile unsigned int* word = (volatile unsigned int*)(void*)patched_word;
    volatile unsigned int* half = (volatile unsigned int*)(void*)patched_half;
    volatile unsigned int* byte = (volatile unsigned int*)(void*)patched_byte;
    GUEST_CHECK_EQ(word[1], 0x24020001u); /* addiu v0, zero, 1 */

    word[1] = 0x24020002u;
    ((volatile unsigned short*)half)[2] = 0x0003u; /* the immediate: low halfword of word 1 */
    ((volatile unsigned char*)byte)[4] = 0x04u;

    GUEST_CHECK_EQ(s_fns[0](), 2);
    GUEST_CHECK_EQ(s_fns[1](), 3);
    GUEST_CHECK_EQ(s_fns[2](), 4);
    tty_printf("patched 0x%08X 0x%08X 0x%08X\n", word[1], half[1], byte[1]);
    return guest_verdict("cpu_textstore");
}
