// Raw CD sector layout helpers: sync pattern, address header, EDC and the P/Q parity.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t cd_sync_pattern[12];

// Writes the 12-byte sync and the header (BCD minute:second:frame of lba + 150, mode).
void cd_sector_write_header(uint8_t* sector, uint32_t lba, uint8_t mode);

// EDC over n bytes (the CRC-32 of the CD-ROM format, polynomial 0x8001801B, LSB first).
uint32_t cd_sector_edc(const uint8_t* data, size_t n);

// Recomputes the P and Q parity (bytes 2076..2351) of a 2352-byte sector from its bytes
// 12..2075 as they stand.
void cd_sector_ecc_generate(uint8_t* sector);

// A whole Mode 1 sector for lba around 2048 user bytes: header, EDC, zero fill, parity.
void cd_sector_build_mode1(uint8_t* sector, uint32_t lba, const uint8_t* user);
