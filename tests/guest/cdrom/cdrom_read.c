/* Reads DATA.BIN from the disc through the CD-ROM controller: the volume descriptor, the root
   directory, then the file's sectors, each taken by DMA channel 3 (or, without CD_USE_DMA,
   through the data register), and checks the file's SHA-256 against the one the build computed. */
#include "tty.h"

/* Polls the controller with no interrupt handler: cd_command sends a command and ends in cd_wait,
   which takes one interrupt flag and leaves the reply in response. cd_read builds on both to
   stream sectors, and cd_take empties each one into memory. main follows the disc's own pointers,
   from descriptor to root directory to file extent, then hashes the file's bytes. Every interrupt
   has to be acknowledged before the next is awaited, or a later wait would return a stale flag. */
#define REG8(a) (*(volatile unsigned char*)(a))
#define REG32(a) (*(volatile unsigned*)(a))

/* Writing selects the bank that the other three addresses reach, so each routine sets it before
   touching them; reading gives the status bits. */
#define CD_INDEX REG8(0x1F801800)
#define CD_REG1 REG8(0x1F801801)
#define CD_REG2 REG8(0x1F801802)
#define CD_REG3 REG8(0x1F801803)

#define DMA3_MADR REG32(0x1F8010B0)
#define DMA3_BCR REG32(0x1F8010B4)
#define DMA3_CHCR REG32(0x1F8010B8)
#define DPCR REG32(0x1F8010F0)

/* Holds the volume descriptor first and is then overwritten by the root directory. Word alignment
   is needed because DMA moves whole words. */
static unsigned char sector[2048] __attribute__((aligned(4)));
static unsigned char file_data[4 * 2048] __attribute__((aligned(4)));
static unsigned char response[16];
static int response_len;

/* Holds for 0 to 99: 25 gives 2 * 16 + 5 = 0x25. */
static unsigned char bcd(unsigned v) { return (unsigned char)((v / 10) * 16 + v % 10); }

/* Waits for an interrupt flag, takes the response and acknowledges. Returns the flag. */
static int cd_wait(void) {
    /* A timeout returns 0, which is no valid flag, and leaves the previous response in place. */
    unsigned spins = 0;
    CD_INDEX = 1;
    while ((CD_REG3 & 7) == 0)
        if (++spins > 20000000u) return 0;
    int flag = CD_REG3 & 7;
    /* Status bit 0x20 stays set while response bytes remain; the limit of 16 is the size of the
       array. */
    response_len = 0;
    while ((CD_INDEX & 0x20) && response_len < 16) response[response_len++] = CD_REG1;
    CD_INDEX = 1;
    /* Writing ones clears the flags. This comes after the response is read, because acknowledging
       lets the next one arrive. */
    CD_REG3 = 0x1F;
    return flag;
}

static int cd_command(unsigned char cmd, const unsigned char* params, int n) {
    /* Parameters go in before the command byte, since writing that byte starts the command. With n
       of 0, params is not read and may be null. */
    CD_INDEX = 0;
    for (int i = 0; i < n; i++) CD_REG2 = params[i];
    CD_REG1 = cmd;
    return cd_wait();
}

static int cd_setloc(unsigned lba) {
    /* Disc time starts 150 sectors (2 seconds) before sector 0, at 75 sectors a second and 4,500 a
       minute. Sector 16 becomes 166: minute 0, second 2, frame 16, sent as 00 02 16 in BCD. */
    unsigned a = lba + 150;
    unsigned char p[3] = {bcd(a / 4500), bcd((a % 4500) / 75), bcd(a % 75)};
    return cd_command(0x02, p, 3);
}

/* Takes the current sector's 2,048 bytes. */
static void cd_take(unsigned char* dst) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* want data */
#ifdef CD_USE_DMA
    DPCR |= 0x8000u; /* channel 3 on */
    DMA3_MADR = (unsigned)dst;
    /* One block of 512 words, 2,048 bytes. Address and size must be set before the start bit
       below. */
    DMA3_BCR = (1u << 16) | 512u;
    DMA3_CHCR = 0x11000000u; /* to RAM, start */
    /* The start bit clears itself when the transfer ends; the spin limit keeps a stuck channel
       from hanging the test. */
    unsigned spins = 0;
    while ((DMA3_CHCR & 0x01000000u) && spins < 1000000u) ++spins;
    GUEST_CHECK((DMA3_CHCR & 0x01000000u) == 0);
#else
    for (int i = 0; i < 2048; i++) dst[i] = CD_REG2;
#endif
    CD_INDEX = 0;
    /* Drops the data request, so that the next sector's request starts afresh. */
    CD_REG3 = 0x00;
}

/* Reads `count` sectors from `lba` into dst with one ReadN stream. */
static int cd_read(unsigned lba, unsigned count, unsigned char* dst) {
    if (cd_setloc(lba) != 3) return 0;
    if (cd_command(0x06, 0, 0) != 3) return 0;
    for (unsigned i = 0; i < count; i++) {
        /* cd_take leaves bank 0 selected, so bank 1 has to be chosen again on each pass. */
        CD_INDEX = 1;
        unsigned spins = 0;
        /* Only looks at the flag and leaves it pending, so the sector is taken before the
           acknowledge allows another. */
        while ((CD_REG3 & 7) == 0)
            if (++spins > 20000000u) return 0;
        if ((CD_REG3 & 7) != 1) return 0;
        cd_take(dst + 2048 * i);
        /* The flag is still up, so this returns at once, having drained the status byte and
           acknowledged the sector. */
        cd_wait();
    }
    cd_command(0x09, 0, 0); /* Pause: INT3 now, INT2 later */
    return cd_wait() == 2;
}

/* Built from bytes because the callers' fields need not be word-aligned: sector + 158 would fault
   on a word load. The cast keeps a top byte of 0x80 or more from overflowing int. */
static unsigned le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

/* ---- SHA-256 ---- */

static const unsigned K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#define ROR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))

/* Folds one 64-byte block into h in place, reading its words big-endian. */
static void sha_block(unsigned h[8], const unsigned char* p) {
    unsigned w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (unsigned)p[4 * i] << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        unsigned s0 = ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3);
        unsigned s1 = ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    unsigned a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        unsigned t1 = k + (ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        unsigned t2 = (ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        /* The order matters: each variable takes its neighbour's value before that neighbour is
           overwritten, and a comes last. */
        k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

static void sha256(const unsigned char* data, unsigned len, unsigned char out[32]) {
    unsigned h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned i = 0;
    for (; i + 64 <= len; i += 64) sha_block(h, data + i);
    unsigned char tail[128];
    unsigned rest = len - i;
    memset(tail, 0, sizeof tail);
    memcpy(tail, data + i, rest);
    tail[rest] = 0x80;
    /* Padding needs 9 bytes, the 0x80 marker and an 8-byte length: a rest of 55 fits one block, 56
       needs two. */
    unsigned blocks = rest + 9 <= 64 ? 1 : 2;
    unsigned bits = len << 3;
    unsigned char* end = tail + 64 * blocks;
    /* The bit length is big-endian. A 32-bit len yields at most 35 bits, so the three bytes before
       this one stay zero from the memset. */
    end[-5] = (unsigned char)(len >> 29);
    end[-4] = (unsigned char)(bits >> 24), end[-3] = (unsigned char)(bits >> 16);
    end[-2] = (unsigned char)(bits >> 8), end[-1] = (unsigned char)bits;
    for (unsigned b = 0; b < blocks; b++) sha_block(h, tail + 64 * b);
    for (int j = 0; j < 8; j++) {
        out[4 * j] = (unsigned char)(h[j] >> 24), out[4 * j + 1] = (unsigned char)(h[j] >> 16);
        out[4 * j + 2] = (unsigned char)(h[j] >> 8), out[4 * j + 3] = (unsigned char)h[j];
    }
}

/* Takes hex digits only, in either case: 'B' | 0x20 is 'b', which gives 11. */
static int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

int main(void) {
    GUEST_CHECK_EQ(cd_command(0x01, 0, 0), 3); /* Getstat */
    GUEST_CHECK_EQ(response[0] & 0x12, 0x02);  /* motor on, shell closed */
    /* The sector-size bits stay clear, which selects the 2,048-byte sectors cd_take expects. */
    unsigned char mode = 0x80;                 /* double speed */
    GUEST_CHECK_EQ(cd_command(0x0E, &mode, 1), 3);

    GUEST_CHECK(cd_read(16, 1, sector));
    GUEST_CHECK(sector[0] == 1 && sector[1] == 'C' && sector[5] == '1');
    /* The root's directory record is embedded at offset 156, with its extent at +2 and size at
       +10, as in the records below. */
    unsigned root = le32(sector + 156 + 2), root_size = le32(sector + 156 + 10);
    tty_printf("root directory at %u (%u bytes)\n", root, root_size);

    GUEST_CHECK(cd_read(root, 1, sector));
    unsigned extent = 0, size = 0;
    /* A zero length byte ends the sector's records, and stopping there also keeps off from
       standing still. Only the directory's first sector is searched. */
    for (unsigned off = 0; off < 2048 && sector[off];) {
        const unsigned char* rec = sector + off;
        const char* name = (const char*)rec + 33;
        /* Compares a prefix, so a version suffix as in "DATA.BIN;1" still matches. */
        if (rec[32] >= 8 && memcmp(name, "DATA.BIN", 8) == 0) {
            extent = le32(rec + 2);
            size = le32(rec + 10);
        }
        off += rec[0];
    }
    tty_printf("DATA.BIN at %u (%u bytes)\n", extent, size);
    GUEST_CHECK_EQ(size, (unsigned)CD_DATA_SIZE);
    /* An extent of 0 means the name was not found. The size test also bounds the read into
       file_data, which holds four sectors. */
    if (size == CD_DATA_SIZE && extent) {
        /* Rounds up to whole sectors, 2,049 bytes to 2, while the hash below covers just size
           bytes. */
        GUEST_CHECK(cd_read(extent, (size + 2047) / 2048, file_data));
        unsigned char digest[32];
        sha256(file_data, size, digest);
        const char* want = CD_DATA_SHA256;
        int same = 1;
        for (int i = 0; i < 32; i++)
            if (digest[i] != (hexval(want[2 * i]) << 4 | hexval(want[2 * i + 1]))) same = 0;
        GUEST_CHECK(same);
    }
    return guest_verdict(CD_VERDICT);
}
