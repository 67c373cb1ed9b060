// Reader for CHD version 5 files: header, hunk map (plain or compressed), hunks through
// the CD codecs, and metadata. Files that need a parent are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum ChdError {
    CHD_OK = 0,
    CHD_ERR_FILE,
    CHD_ERR_NOT_CHD,
    CHD_ERR_VERSION,
    CHD_ERR_PARENT,
    CHD_ERR_HEADER,
    CHD_ERR_MAP,
    CHD_ERR_CODEC,
    CHD_ERR_HUNK_RANGE,
    CHD_ERR_READ,
    CHD_ERR_DECOMPRESS,
    CHD_ERR_CRC,
    CHD_ERR_METADATA_NOT_FOUND,
    CHD_ERR_METADATA,
};

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}

constexpr uint32_t CHD_CODEC_CDZL = chd_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CDLZ = chd_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CDFL = chd_tag('c', 'd', 'f', 'l');
constexpr uint32_t CHD_CODEC_CDZS = chd_tag('c', 'd', 'z', 's');
constexpr uint32_t CHD_META_CD_TRACK2 = chd_tag('C', 'H', 'T', '2');
constexpr uint32_t CHD_META_CD_TRACK = chd_tag('C', 'H', 'T', 'R');

struct ChdHeader {
    uint32_t version;
    uint32_t compressors[4];
    uint64_t logical_bytes;
    uint64_t map_offset;
    uint64_t meta_offset;
    uint32_t hunk_bytes;
    uint32_t unit_bytes;
    uint32_t hunk_count;
};

struct ChdFile;

// *reason receives a sentence on failure (may be null).
ChdError chd_open_file(const char* path, ChdFile** out, std::string* reason);
// Same over bytes the caller keeps alive until chd_close.
ChdError chd_open_memory(const uint8_t* data, size_t size, ChdFile** out, std::string* reason);
void chd_close(ChdFile* file);

const ChdHeader* chd_get_header(const ChdFile* file);
// Decompresses one hunk (hunk_bytes long) and checks its CRC-16.
ChdError chd_read_hunk(ChdFile* file, uint32_t hunk, uint8_t* dest);
// The index-th metadata entry with this tag (0-based among entries of the tag).
ChdError chd_get_metadata(ChdFile* file, uint32_t tag, uint32_t index, std::vector<uint8_t>* data);
// Hunks decompressed or read since opening.
uint64_t chd_hunks_decoded(const ChdFile* file);
const char* chd_error_text(ChdError err);

// CRC-16 of the map and hunks (polynomial 0x1021, initial 0xFFFF).
uint16_t chd_crc16(const uint8_t* data, size_t n);
