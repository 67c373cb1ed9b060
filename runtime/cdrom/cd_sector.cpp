/*
 * Builds raw 2352-byte CD sectors in place in the caller's buffer. cd_sector_build_mode1 runs the
 * steps in a fixed order: header, user data, EDC, zero fill, then parity, since the EDC covers the
 * header and data and the parity covers the EDC as well. Both codes work from lookup tables that
 * are filled once, on first use, and only read afterwards.
 */
#include "runtime/cdrom/cd_sector.h"

#include <cstring>

const uint8_t cd_sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct Tables {
    uint32_t edc[256];
    uint8_t mul2[256];  // x * 2 in GF(2^8), polynomial 0x11D
    uint8_t div3[256];  // x / 3
    Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
            edc[i] = e;
            uint32_t m = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
            mul2[i] = uint8_t(m);
        }
        // mul2[i] ^ i is 3 * i, and tripling in this field maps no two bytes to one value, so the
        // loop fills all 256 entries.
        for (uint32_t i = 0; i < 256; ++i) div3[mul2[i] ^ i] = uint8_t(i);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// One pair of parity bytes over the components at the given sector offsets.
void parity_pair(const uint8_t* sector, const uint16_t* offsets, int count, uint8_t* p0, uint8_t* p1) {
    const Tables& t = tables();
    uint8_t a = 0, b = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t d = sector[offsets[i]];
        a ^= d;
        b ^= d;
        a = t.mul2[a];
    }
    // The parity bytes must make both the plain XOR and the power-of-two weighted sum of the whole
    // vector zero. With a and b as those sums over the data, p0 is (2a ^ b) / 3 and p1 is b ^ p0.
    a = t.div3[t.mul2[a] ^ b];
    b ^= a;
    *p0 = a;
    *p1 = b;
}

}  // namespace

void cd_sector_write_header(uint8_t* sector, uint32_t lba, uint8_t mode) {
    std::memcpy(sector, cd_sync_pattern, 12);
    // LBA 16 gives 166, which is 0 minutes, 2 seconds and 16 frames, stored as 00 02 16.
    uint32_t a = lba + 150;
    sector[12] = bcd(a / 4500);
    sector[13] = bcd((a / 75) % 60);
    sector[14] = bcd(a % 75);
    sector[15] = mode;
}

uint32_t cd_sector_edc(const uint8_t* data, size_t n) {
    const Tables& t = tables();
    uint32_t e = 0;
    for (size_t i = 0; i < n; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_sector_ecc_generate(uint8_t* sector) {
    uint16_t off[43];
    // P: 86 columns of 24 bytes, stride 86, from byte 12.
    for (int col = 0; col < 86; ++col) {
        for (int row = 0; row < 24; ++row) off[row] = uint16_t(12 + col + 86 * row);
        parity_pair(sector, off, 24, &sector[2076 + col], &sector[2076 + 86 + col]);
    }
    // Q: 52 diagonals of 43 bytes over the 1118 words that include the P parity.
    for (int q = 0; q < 52; ++q) {
        int r = q / 2, lo = q & 1;
        for (int k = 0; k < 43; ++k) off[k] = uint16_t(12 + 2 * ((43 * r + 44 * k) % 1118) + lo);
        parity_pair(sector, off, 43, &sector[2248 + q], &sector[2248 + 52 + q]);
    }
}

void cd_sector_build_mode1(uint8_t* sector, uint32_t lba, const uint8_t* user) {
    cd_sector_write_header(sector, lba, 1);
    std::memcpy(sector + 16, user, 2048);
    uint32_t e = cd_sector_edc(sector, 2064);
    sector[2064] = uint8_t(e);
    sector[2065] = uint8_t(e >> 8);
    sector[2066] = uint8_t(e >> 16);
    sector[2067] = uint8_t(e >> 24);
    std::memset(sector + 2068, 0, 8);
    cd_sector_ecc_generate(sector);
}
