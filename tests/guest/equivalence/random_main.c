/* Runs a generated instruction sequence on a buffer and prints the buffer's checksum. */
#include "tty.h"

void random_sequence(unsigned int* buffer);

static unsigned int buffer[64];

int main(void) {
    for (unsigned int i = 0; i < 64; ++i) buffer[i] = i * 0x9E3779B9u;
    random_sequence(buffer);
    unsigned int sum = 0;
    for (unsigned int i = 0; i < 64; ++i) sum = (sum << 5 | sum >> 27) ^ buffer[i];
    tty_printf("checksum 0x%08X\n", sum);
    return guest_verdict("random");
}
