// The package installer's ZIP reader and its own DEFLATE decoder: the central directory with
// its limits and name checks, one entry's bytes checked against its CRC-32, and a raw DEFLATE
// stream decoded into a buffer of known size. Everything works on an archive held whole in
// memory. Not for callers outside mods/ (and their tests).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MorvexV4 {

inline constexpr uint32_t kZipEntriesMax = 4096;
inline constexpr uint64_t kZipExpandedMax = 268435456;  // 256 MiB over all entries

// One central-directory entry.
struct ZipEntry {
    std::string name;     // every "\" turned into "/"; a folder keeps its trailing "/"
    uint16_t method = 0;  // 0 stored, 8 deflate
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// Reads the central directory: at most 4,096 entries, stored or deflated, none encrypted, every
// name safe to join to a folder, 256 MiB expanded at most, and a manifest.toml at the root. On
// failure `*error` (when given) holds the first fault ("unsafe ZIP path: <name>" shows control
// bytes as \xNN).
bool zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// The uncompressed bytes of one file entry, of exactly its declared size and CRC-32.
bool zip_entry_bytes(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& bytes,
                     std::string* error);

// A canonical Huffman code: how many codes each length 0-15 has (0 counts unused symbols), and
// the symbols in code order (by length, then by symbol).
struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;
};

// Builds the code of one length per symbol. False for a length above 15, for no used symbol,
// for an over-subscribed code and for more symbols than 16 bits number; an incomplete code is
// accepted. On false the table must not be used.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);

// Decodes a raw DEFLATE stream into `out`, which is never let grow past `expected` bytes (that is
// a failure, as are running out of input and every malformed block). Bytes after the final block
// are ignored. On success `out` may still be shorter than `expected`; the caller decides.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace MorvexV4
