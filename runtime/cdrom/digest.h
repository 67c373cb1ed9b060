// CRC-32 (as zlib computes it) and SHA-256. Plain functions; all reentrant.
#pragma once

#include <cstdint>
#include <cstdio>

// Advances a running CRC without the initial value or the final complement: start from
// 0xFFFFFFFF, feed pieces, complement the last result.
uint32_t crc32_update(uint32_t crc, const void* data, uint64_t length);
// The complete CRC-32 of one buffer (IEEE 802.3 / zlib); 0 for an empty buffer.
uint32_t crc32_compute(const void* data, uint64_t length);

struct psx_sha256_ctx {
    uint32_t state[8];
    uint64_t total_bytes;
    uint8_t block[64];
    uint64_t block_len;
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, uint64_t length);
// Writes the 32-byte digest; the context is left as it is, not reset.
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

// Digest of a whole file. 0: written to `out`; 1: the file could not be opened; 2: reading
// failed. `out` is written only on success.
int psx_sha256_file(const char* path, uint8_t out[32]);
// Digest of what remains of an open stream, read to its end: 0 written to `out`, 2 reading failed.
int psx_sha256_stream(std::FILE* f, uint8_t out[32]);
