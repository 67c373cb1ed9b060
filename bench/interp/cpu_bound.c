/* A CPU-bound guest program: a sieve, a bitwise CRC, an insertion sort and a small matrix
   product (loads, stores, shifts, branches, multiplies), then its verdict. */
#include "tty.h"

/* Bounds the sieve and is also the byte count given to crc32. The inner sieve index starts at i +
   i, at most 8,190, so it cannot overflow an int. */
#define N 4096
static unsigned char sieve[N];
static unsigned int data[512];
static int a[8][8], b[8][8], c[8][8];

static unsigned int crc32(const unsigned char* p, int n) {
    unsigned int crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        /* Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
           polynomial is applied without a branch: low bit 1 gives 0xFFFFFFFF, low bit 0 gives 0. */
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

int main(void) {
    unsigned int total = 0;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < N; ++i) sieve[i] = 1;
        int primes = 0;
        /* Entries 0 and 1 stay set because the scan starts at 2. They are not counted in primes,
           but the CRC below covers them. */
        for (int i = 2; i < N; ++i) {
            if (!sieve[i]) continue;
            ++primes;
            for (int j = i + i; j < N; j += i) sieve[j] = 0;
        }
        total += primes;
        total ^= crc32(sieve, N);
        unsigned int x = 12345u + round;
        for (int i = 0; i < 512; ++i) {
            x = x * 1103515245u + 12345u;
            data[i] = x >> 8;
        }
        for (int i = 1; i < 512; ++i) {
            unsigned int v = data[i];
            int j = i - 1;
            /* The j >= 0 test must come first: when v is the smallest so far, j reaches -1 and v
               lands in data[0]. */
            while (j >= 0 && data[j] > v) {
                data[j + 1] = data[j];
                --j;
            }
            data[j + 1] = v;
        }
        /* After the sort these are the smallest and the largest value. */
        total += data[0] + data[511];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                a[i][j] = i - j + round;
                b[i][j] = i * j - round;
            }
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                int s = 0;
                for (int k = 0; k < 8; ++k) s += a[i][k] * b[k][j];
                c[i][j] = s;
            }
        /* In round 0, c[3][5] is the sum of (3 - k) * 5k, which is -280; the cast makes the
           addition wrap as unsigned. */
        total += (unsigned int)c[3][5];
    }
    /* The host build's tty_printf reads its first variable argument as an unsigned int, so total
       has to keep that type. */
    tty_printf("total %08X\n", total);
    GUEST_CHECK(total != 0);
    return guest_verdict("cpu_bound");
}
