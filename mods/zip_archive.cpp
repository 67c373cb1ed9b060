/*
 * Reads a ZIP archive held whole in memory. zip_read_directory checks the central directory and
 * lists its entries; zip_entry_bytes then takes one of them with the same archive bytes, finds its
 * data through the local header and unpacks it, checking size and CRC-32. Compressed data goes
 * through inflate_deflate, which decodes block after block from one BitReader into one output,
 * using tables from build_huffman. The inflating layers report failure only as false, and the two
 * ZIP functions add the message. The only lasting state is the pair of fixed code tables, built on
 * first use.
 */
#include "mods/zip_archive.h"

#include <cstring>
#include <utility>

#include "mods/mod_package_helpers.h"
#include "runtime/cdrom/digest.h"

namespace MorvexV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kCommentMax = 65535;

// Neither reader checks bounds; callers first make sure that the bytes lie inside the input.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The name as a message shows it: control bytes (NUL included) as \xNN, so that the text stays
// one printable line and names the bytes that were refused.
std::string shown_name(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if (control_byte(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}

// --- DEFLATE ---

constexpr uint16_t kLengthBase[32] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                      35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0,  0};
// Indexed, like the bases, by symbol - 257. Symbol 265 is index 8: base 11 plus one extra bit, so
// length 11 or 12. The last three entries are padding that inflate_codes refuses.
constexpr uint8_t kLengthExtra[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0, 0};
constexpr uint16_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
// Distance symbol 4 has base 5 and one extra bit, so it means 5 or 6. Entries 30 and 31 are
// padding, refused before use.
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
// The code-length lengths arrive in this order, not by symbol. A block may send only the first
// few; those left out stay zero.
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kLengthSymbolsMax = 288;
constexpr int kDistanceSymbolsMax = 32;

// Least significant bit first. Fewer than 8 bits are ever held between reads, so a stored block
// drops exactly the rest of the current byte by emptying the holder.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint32_t held = 0;
    int count = 0;

    // Asking for 0 bits gives 0 without reading, which symbols without extra bits rely on. From
    // byte 0xB4, bits(3) gives 4 and leaves 22 held in 5 bits.
    bool bits(int n, uint32_t& value) {
        while (count < n) {
            if (pos >= size) return false;
            held |= uint32_t(data[pos++]) << count;
            count += 8;
        }
        value = held & ((1u << n) - 1);
        held >>= n;
        count -= n;
        return true;
    }
};

// One symbol, a bit at a time: the running code against the first code of each length. -1 when
// the input runs out or no code of up to 15 bits matches.
int decode_symbol(BitReader& in, const DeflateHuffman& h) {
    // Huffman codes arrive with their highest bit first, so each new bit goes in at the bottom.
    // With lengths {2, 1, 3, 3} the symbols are ordered 1, 0, 2, 3. For input bits 1, 1, 0 no code
    // matches at lengths 1 and 2; at length 3 code and first are both 6 and index is 2, which
    // gives symbol 2.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit;
        if (!in.bits(1, bit)) return -1;
        code |= int(bit);
        const int count = h.counts[len];
        if (code - count < first) return h.symbols[size_t(index + (code - first))];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

bool inflate_stored(BitReader& in, size_t expected, std::vector<uint8_t>& out) {
    in.held = 0;
    in.count = 0;
    if (in.size - in.pos < 4) return false;
    const uint16_t len = le16(in.data + in.pos);
    const uint16_t complement = le16(in.data + in.pos + 2);
    in.pos += 4;
    // The complement is cast back to 16 bits because ~ works on int. Length 5 must come with
    // 0xFFFA.
    if (len != uint16_t(~complement)) return false;
    // The output never grows past expected, so expected - out.size() cannot wrap. The second test
    // keeps the copy inside the input.
    if (len > expected - out.size() || len > in.size - in.pos) return false;
    out.insert(out.end(), in.data + in.pos, in.data + in.pos + len);
    in.pos += len;
    return true;
}

bool inflate_codes(BitReader& in, const DeflateHuffman& lengths, const DeflateHuffman& distances, size_t expected,
                   std::vector<uint8_t>& out) {
    for (;;) {
        int symbol = decode_symbol(in, lengths);
        if (symbol < 0) return false;
        if (symbol < 256) {
            if (out.size() >= expected) return false;
            out.push_back(uint8_t(symbol));
            continue;
        }
        if (symbol == 256) return true;
        symbol -= 257;
        // Symbols 286 and 287 have codes in the fixed table but stand for no length.
        if (symbol >= 29) return false;
        uint32_t extra;
        // The bits must be taken in this order: length extra bits, distance symbol, distance extra
        // bits.
        if (!in.bits(kLengthExtra[symbol], extra)) return false;
        const size_t len = kLengthBase[symbol] + extra;
        const int dsym = decode_symbol(in, distances);
        if (dsym < 0 || dsym > 29) return false;
        if (!in.bits(kDistanceExtra[dsym], extra)) return false;
        const size_t dist = kDistanceBase[dsym] + extra;
        // The distance counts back through the output of earlier blocks too, as one vector serves
        // them all, but must not reach before its start.
        if (dist == 0 || dist > out.size() || len > expected - out.size()) return false;
        // Byte by byte: a copy may overlap what it writes.
        const size_t at = out.size();
        // The resize must come before data(), since it may move the buffer. With output "ab",
        // distance 2 and length 5, the loop reads bytes it has just written and gives "abababa".
        out.resize(at + len);
        uint8_t* o = out.data();
        for (size_t i = 0; i < len; ++i) o[at + i] = o[at + i - dist];
    }
}

const DeflateHuffman* fixed_tables() {
    static DeflateHuffman tables[2];
    // The initializer of a local static runs once, even with several threads calling, so both
    // tables are complete before the pointer is returned.
    static const bool built = [] {
        std::vector<uint8_t> lengths(kLengthSymbolsMax);
        for (int s = 0; s < kLengthSymbolsMax; ++s) lengths[size_t(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        const bool a = build_huffman(lengths, tables[0]);
        // All 32 distance symbols get 5 bits, which makes the code complete; inflate_codes turns
        // away 30 and 31.
        const bool b = build_huffman(std::vector<uint8_t>(kDistanceSymbolsMax, 5), tables[1]);
        return a && b;
    }();
    (void)built;
    return tables;
}

bool inflate_dynamic(BitReader& in, size_t expected, std::vector<uint8_t>& out) {
    uint32_t hlit, hdist, hclen;
    if (!in.bits(5, hlit) || !in.bits(5, hdist) || !in.bits(4, hclen)) return false;
    // The counts are stored less their minimum: nlen is 257 to 288, so the end-of-block symbol 256
    // always has a place, ndist is 1 to 32 and ncode is 4 to 19.
    const size_t nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;

    std::vector<uint8_t> code_lengths(19, 0);
    for (size_t i = 0; i < ncode; ++i) {
        uint32_t v;
        if (!in.bits(3, v)) return false;
        code_lengths[kOrder[i]] = uint8_t(v);
    }
    DeflateHuffman code;
    if (!build_huffman(code_lengths, code)) return false;

    // One sequence for both codes: a repeat may run from the literal/length lengths into the
    // distance lengths.
    std::vector<uint8_t> lengths(nlen + ndist, 0);
    size_t index = 0;
    while (index < lengths.size()) {
        const int symbol = decode_symbol(in, code);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[index++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first. Symbol 17
        // writes 3 to 10 zeros and 18 writes 11 to 138.
        if (symbol == 16) {
            if (index == 0 || !in.bits(2, repeat)) return false;
            value = lengths[index - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!in.bits(3, repeat)) return false;
            repeat += 3;
        } else if (symbol == 18) {
            if (!in.bits(7, repeat)) return false;
            repeat += 11;
        } else {
            return false;
        }
        // A repeat may end exactly at the end of the list but not pass it, or the loop below would
        // write outside the vector.
        if (repeat > lengths.size() - index) return false;
        for (uint32_t i = 0; i < repeat; ++i) lengths[index++] = value;
    }

    DeflateHuffman literal, distance;
    if (!build_huffman(std::vector<uint8_t>(lengths.begin(), lengths.begin() + long(nlen)), literal)) return false;
    if (!build_huffman(std::vector<uint8_t>(lengths.begin() + long(nlen), lengths.end()), distance)) return false;
    return inflate_codes(in, literal, distance, expected, out);
}

}  // namespace

// Builds a canonical code from one length per symbol, where 0 means unused: counts holds how many
// codes each length has, and symbols lists the used symbols by length, then by number. This is the
// order in which decode_symbol counts through them.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& h) {
    h.counts.fill(0);
    h.symbols.clear();
    if (lengths.size() > 0x10000) return false;  // symbols are 16-bit numbers
    size_t used = 0;
    for (uint8_t n : lengths) {
        if (n > 15) return false;
        ++h.counts[n];
        used += n != 0;
    }
    if (used == 0) return false;
    // left is the number of codes still free at each length. Lengths {2, 1, 3, 3} give 1, 1, 0, a
    // full code; three codes of length 1 give 2 - 3 = -1. A code with some left over is accepted,
    // and decode_symbol returns -1 for bit patterns nobody owns.
    int left = 1;
    for (int n = 1; n <= 15; ++n) {
        left = (left << 1) - h.counts[size_t(n)];
        if (left < 0) return false;  // over-subscribed
    }
    std::array<size_t, 16> start{};
    // Each length's symbols start where the shorter ones end. For {2, 1, 3, 3} the starts are 0, 1
    // and 2 for lengths 1, 2 and 3, and the pass below fills symbols as 1, 0, 2, 3.
    for (int n = 1; n < 15; ++n) start[size_t(n + 1)] = start[size_t(n)] + h.counts[size_t(n)];
    h.symbols.resize(used);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) h.symbols[start[lengths[s]]++] = uint16_t(s);
    return true;
}

// Succeeds once the block marked last is decoded, even if the output is shorter than expected, so
// the caller must compare sizes. After a failure, out may hold the part already decoded.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected);
    BitReader in{data, size};
    for (;;) {
        uint32_t last, type;
        if (!in.bits(1, last) || !in.bits(2, type)) return false;
        bool ok = false;
        switch (type) {
        case 0:
            ok = inflate_stored(in, expected, out);
            break;
        case 1:
            ok = inflate_codes(in, fixed_tables()[0], fixed_tables()[1], expected, out);
            break;
        case 2:
            ok = inflate_dynamic(in, expected, out);
            break;
        default:
            return false;
        }
        if (!ok) return false;
        if (last) return true;
    }
}

// Only a true return makes the list usable: a failure part way leaves the entries read so far in
// it.
bool zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const size_t size = archive.size();
    const uint8_t* a = archive.data();
    if (size < kEndSize) return fail(error, "not a ZIP archive");

    // The end record sits last, unless a comment of up to 65,535 bytes follows it.
    size_t end = size - kEndSize;
    if (le32(a + end) != kEndSignature) {
        const size_t lowest = size - kEndSize > kCommentMax ? size - kEndSize - kCommentMax : 0;
        bool found = false;
        // Searches backwards from just before the last possible place, so the signature nearest
        // the end wins. The step is taken after the comparison, so lowest itself is tried too.
        for (size_t at = size - kEndSize; at-- > lowest;) {
            if (le32(a + at) == kEndSignature) {
                end = at;
                found = true;
                break;
            }
        }
        if (!found) return fail(error, "ZIP end record is missing");
    }
    const uint32_t total = le16(a + end + 10);
    const uint32_t dir_size = le32(a + end + 12);
    const uint32_t dir_offset = le32(a + end + 16);
    // The sum is made in 64 bits so that two large 32-bit fields cannot wrap. It also makes pos
    // start within the archive, which size - pos below relies on.
    if (total > kZipEntriesMax || uint64_t(dir_offset) + dir_size > size)
        return fail(error, "ZIP central directory is invalid");
    if (total == 0) return fail(error, "archive root does not contain manifest.toml");

    size_t pos = dir_offset;
    uint64_t expanded = 0;
    bool manifest = false;
    for (uint32_t i = 0; i < total; ++i) {
        if (size - pos < kEntrySize || le32(a + pos) != kEntrySignature)
            return fail(error, "ZIP entry record is invalid");
        const uint16_t flags = le16(a + pos + 8);
        ZipEntry e;
        e.method = le16(a + pos + 10);
        if (flags & 1) return fail(error, "encrypted ZIP entries are not supported");
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        e.crc32 = le32(a + pos + 16);
        e.compressed_size = le32(a + pos + 20);
        e.uncompressed_size = le32(a + pos + 24);
        const size_t name_len = le16(a + pos + 28);
        // The name, extra field and comment follow the fixed part. Once next is known to be within
        // the archive, the name is as well, and pos stays in range for the next record.
        const size_t next = pos + kEntrySize + name_len + le16(a + pos + 30) + le16(a + pos + 32);
        e.local_header_offset = le32(a + pos + 42);
        if (next > size) return fail(error, "ZIP entry name is truncated");
        e.name.assign(reinterpret_cast<const char*>(a + pos + kEntrySize), name_len);
        // Separators are made uniform before the directory test, the path check and the manifest
        // comparison, which all look at the changed name.
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        bool control = false;
        for (unsigned char c : e.name) control = control || control_byte(c);
        if (control || !safe_archive_name(checked)) return fail(error, "unsafe ZIP path: " + shown_name(e.name));
        // This adds up declared sizes, but zip_entry_bytes accepts an entry only when its real
        // size equals the declared one, so the limit holds for the unpacked data too.
        expanded += e.uncompressed_size;
        if (expanded > kZipExpandedMax) return fail(error, "expanded archive exceeds the size limit");
        // Only a file at the root counts; "mod/manifest.toml" does not. The test must come before
        // the move below empties the name.
        manifest = manifest || (!e.directory && e.name == "manifest.toml");
        entries.push_back(std::move(e));
        pos = next;
    }
    if (!manifest) return fail(error, "archive root does not contain manifest.toml");
    return true;
}

bool zip_entry_bytes(const std::vector<uint8_t>& archive, const ZipEntry& e, std::vector<uint8_t>& bytes,
                     std::string* error) {
    const size_t size = archive.size();
    const uint8_t* a = archive.data();
    // Held in 64 bits so that an offset near 4 GiB plus the header and name sizes does not wrap
    // before the comparison with size.
    const uint64_t local = e.local_header_offset;
    if (local + kLocalSize > size || le32(a + local) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start comes from these. Sizes and checksum come from the directory entry, as a
    // local header may leave them zero.
    const uint64_t data = local + kLocalSize + le16(a + local + 26) + le16(a + local + 28);
    if (data + e.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    if (e.method == 0) {
        if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        bytes.assign(a + data, a + data + e.compressed_size);
    } else if (!inflate_deflate(a + data, e.compressed_size, e.uncompressed_size, bytes) ||
               bytes.size() != e.uncompressed_size) {
        return fail(error, "cannot inflate ZIP entry: " + e.name);
    }
    // The checksum covers the unpacked bytes. They are already in the output by then, so callers
    // must drop them when this returns false.
    if (crc32_compute(bytes.data(), bytes.size()) != e.crc32)
        return fail(error, "ZIP entry checksum failed: " + e.name);
    return true;
}

}  // namespace MorvexV4
