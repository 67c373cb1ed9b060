/*
 * Opens version 5 CHD images from a file or a memory block, reads single hunks and looks up
 * metadata. Both open functions fill in a ChdFile and share one path that checks the header,
 * creates the codecs and loads the hunk map. A hunk read then finds its map entry, fetches the
 * stored bytes through read_at and, in compressed images, decompresses where needed and checks the
 * CRC. Stream position, scratch buffer and decode counter belong to the ChdFile and change during
 * reads, so one handle must not serve two threads at once.
 */
#include "runtime/cdrom/chd.h"

#include <cstring>
#include <fstream>
#include <new>

#include "runtime/cdrom/chd_codec.h"

namespace {

constexpr uint32_t k_header_bytes = 124;
constexpr uint32_t k_max_hunk_bytes = 1u << 24;
constexpr uint32_t k_max_hunks = 1u << 21;  // far beyond any CD at one frame per hunk
constexpr uint32_t k_max_meta_entries = 4096;
constexpr uint32_t k_max_meta_bytes = 1u << 20;

// Values 0 to 3 name the compressor slot that packed the hunk. The run-length codes and the SELF_0
// and SELF_1 shorthands occur only while the map is decoded; the finished entries hold 0 to 5.
enum MapType : uint8_t {
    MAP_TYPE_0 = 0,
    MAP_TYPE_3 = 3,
    MAP_NONE = 4,
    MAP_SELF = 5,
    MAP_PARENT = 6,
    MAP_RLE_SMALL = 7,
    MAP_RLE_LARGE = 8,
    MAP_SELF_0 = 9,
    MAP_SELF_1 = 10,
    MAP_PARENT_SELF = 11,
    MAP_PARENT_0 = 12,
    MAP_PARENT_1 = 13,
};

struct MapEntry {
    uint8_t type;
    // Stored size in the file, which for a codec type differs from the hunk size; zero for a self
    // reference.
    uint32_t length;
    uint64_t offset;  // file offset, or the source hunk of a self reference
    // CRC-16 of the unpacked hunk. Self references leave it zero and rely on their target's value.
    uint16_t crc;
};

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be48(const uint8_t* p) { return uint64_t(be16(p)) << 32 | be32(p + 2); }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// MSB-first bit reader; reading past the end yields zeros and sets overflow.
struct BitReader {
    const uint8_t* data;
    size_t size;
    size_t bitpos = 0;
    bool overflow = false;

    // Returns at most 32 meaningful bits, as earlier ones are shifted out of v. Callers may test
    // overflow once after many reads, since running out of data does not stop the reader.
    uint32_t read(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            size_t byte = bitpos >> 3;
            uint32_t bit = 0;
            if (byte < size)
                bit = (data[byte] >> (7 - (bitpos & 7))) & 1;
            else
                overflow = true;
            v = (v << 1) | bit;
            ++bitpos;
        }
        return v;
    }
    // Restores overflow as well as the position: looking 8 bits ahead near the end may pass it
    // although the real code is shorter and fits.
    uint32_t peek(int count) {
        size_t save = bitpos;
        bool ov = overflow;
        uint32_t v = read(count);
        bitpos = save;
        overflow = ov;
        return v;
    }
};

// The map's Huffman code: 16 symbols, lengths up to 8 bits, stored run-length coded,
// canonical codes assigned from the longest length down.
struct MapHuffman {
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;
    uint8_t lengths[kCodes] = {};
    uint16_t lookup[1 << kMaxBits] = {};  // symbol << 4 | length; 0 = no code

    // Reads the code lengths, then builds the lookup table. A nibble other than 1 is a length
    // itself; 1 is an escape. The nibbles 1, 1 mean a single length of 1, and 1, 5, 2 mean five
    // symbols of length 5.
    bool import(BitReader& br) {
        int cur = 0;
        while (cur < kCodes) {
            uint32_t bits = br.read(4);
            if (bits != 1) {
                lengths[cur++] = uint8_t(bits);
                continue;
            }
            bits = br.read(4);
            if (bits == 1) {
                lengths[cur++] = 1;
                continue;
            }
            uint32_t rep = br.read(4) + 3;
            // A run must end inside the table, or the fill below would write past lengths.
            if (cur + int(rep) > kCodes) return false;
            while (rep--) lengths[cur++] = uint8_t(bits);
        }
        if (br.overflow) return false;
        uint32_t histo[33] = {};
        for (int i = 0; i < kCodes; ++i) {
            if (lengths[i] > kMaxBits) return false;
            histo[lengths[i]]++;
        }
        // Turns the counts into the first code of each length. With one code of length 1 and two
        // of length 2, length 2 starts at 0 and length 1 at (0 + 2) / 2 = 1, giving 00, 01 and 1.
        // An odd total above length 1 leaves a code without its sibling and is refused.
        uint32_t start = 0;
        for (int len = 32; len > 0; --len) {
            uint32_t next = (start + histo[len]) >> 1;
            if (len != 1 && next * 2 != start + histo[len]) return false;
            histo[len] = start;
            start = next;
        }
        for (int i = 0; i < kCodes; ++i) {
            int len = lengths[i];
            if (len == 0) continue;
            // histo now holds the next free code per length. Each code fills all 8-bit patterns
            // that begin with it: symbol 5 with code 01 fills entries 64 to 127 with 5 << 4 | 2 =
            // 82.
            uint32_t code = histo[len]++;
            int shift = kMaxBits - len;
            uint32_t lo = code << shift, hi = (code + 1) << shift;
            // Too many codes for the available space would run beyond the 256 entries.
            if (hi > (1u << kMaxBits)) return false;
            for (uint32_t k = lo; k < hi; ++k) lookup[k] = uint16_t(i << 4 | len);
        }
        return true;
    }

    // -1 when the bits match no code.
    int decode(BitReader& br) {
        uint16_t e = lookup[br.peek(kMaxBits)];
        if (e == 0) return -1;
        // Consumes only the code's own length; the other peeked bits belong to what follows.
        br.read(e & 15);
        return e >> 4;
    }
};

}  // namespace

// State of one open image. With mem set, reads come from the caller's block, which is not copied
// and must stay valid until chd_close; otherwise they come from stream.
struct ChdFile {
    std::ifstream stream;
    const uint8_t* mem = nullptr;
    uint64_t size = 0;
    ChdHeader header{};
    bool compressed = false;
    std::vector<uint8_t> plain_map;  // 4 bytes per hunk when not compressed
    std::vector<MapEntry> map;       // one per hunk when compressed
    ChdCodec* codecs[4] = {};
    std::vector<uint8_t> scratch;
    // Goes up before the data is fetched, so failed reads count too, but out-of-range requests do
    // not.
    uint64_t hunks_decoded = 0;

    // Also runs when opening fails midway, with the slots not yet reached still null.
    ~ChdFile() {
        for (ChdCodec* c : codecs) chd_codec_destroy(c);
    }

    bool read_at(uint64_t offset, uint8_t* dst, size_t n) {
        // Comparing n with the space left avoids the wrap that offset + n could suffer. With size
        // 100 and offset 90, n = 20 exceeds 10 and fails.
        if (offset > size || n > size - offset) return false;
        if (n == 0) return true;  // dst may be an empty vector's null data()
        if (mem) {
            std::memcpy(dst, mem + offset, n);
            return true;
        }
        // A leftover end-of-file or fail state would make the seek or read fail, so it is cleared
        // before use and again on the way out.
        stream.clear();
        stream.seekg(std::streamoff(offset), std::ios::beg);
        if (!stream) {
            stream.clear();
            return false;
        }
        stream.read(reinterpret_cast<char*>(dst), std::streamsize(n));
        bool ok = stream.gcount() == std::streamsize(n);
        stream.clear();
        return ok;
    }
};

// CRC-16 with polynomial 0x1021 and start value 0xFFFF, one table step per byte. The table is
// built on the first call; entry 1, for instance, is 0x1021. Empty input returns 0xFFFF.
uint16_t chd_crc16(const uint8_t* data, size_t n) {
    static const struct Table {
        uint16_t t[256];
        Table() {
            for (uint32_t i = 0; i < 256; ++i) {
                uint16_t c = uint16_t(i << 8);
                for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
                t[i] = c;
            }
        }
    } table;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) crc = uint16_t((crc << 8) ^ table.t[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

const char* chd_error_text(ChdError err) {
    switch (err) {
    case CHD_OK:
        return "no error";
    case CHD_ERR_FILE:
        return "the CHD file could not be opened or read";
    case CHD_ERR_NOT_CHD:
        return "the file is not a CHD image";
    case CHD_ERR_VERSION:
        return "only version 5 CHD images are supported";
    case CHD_ERR_PARENT:
        return "the CHD image needs a parent image, which is not supported";
    case CHD_ERR_HEADER:
        return "the CHD header is invalid";
    case CHD_ERR_MAP:
        return "the CHD hunk map is corrupt";
    case CHD_ERR_CODEC:
        return "the CHD image uses a compression codec that is not supported";
    case CHD_ERR_HUNK_RANGE:
        return "the CHD hunk number is out of range";
    case CHD_ERR_READ:
        return "the CHD file could not be read";
    case CHD_ERR_DECOMPRESS:
        return "a CHD hunk could not be decompressed";
    case CHD_ERR_CRC:
        return "a CHD hunk failed its CRC check";
    case CHD_ERR_METADATA_NOT_FOUND:
        return "the CHD metadata entry was not found";
    case CHD_ERR_METADATA:
        return "the CHD metadata is corrupt";
    }
    return "unknown CHD error";
}

namespace {

ChdError fail(ChdError e, std::string* reason) {
    if (reason) *reason = chd_error_text(e);
    return e;
}

// Decodes the map in two passes over one bit stream: the Huffman-coded types of all hunks come
// first, then the lengths, CRCs and self references in hunk order. The passes cannot be merged,
// because the second starts where the first stops.
ChdError decode_compressed_map(ChdFile* f) {
    uint8_t mh[16];
    if (!f->read_at(f->header.map_offset, mh, 16)) return CHD_ERR_MAP;
    uint32_t map_bytes = be32(mh);
    uint64_t first_offset = be48(mh + 4);
    uint16_t map_crc = be16(mh + 10);
    int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHD_ERR_MAP;
    // Bounds the allocation below by the file size.
    if (uint64_t(map_bytes) > f->size) return CHD_ERR_MAP;
    std::vector<uint8_t> bits(map_bytes);
    if (!f->read_at(f->header.map_offset + 16, bits.data(), map_bytes)) return CHD_ERR_MAP;

    BitReader br{bits.data(), bits.size()};
    MapHuffman huff;
    if (!huff.import(br)) return CHD_ERR_MAP;

    const uint32_t n = f->header.hunk_count;
    std::vector<uint8_t> types(n);
    uint8_t last = 0;
    uint32_t repeat = 0;
    for (uint32_t h = 0; h < n; ++h) {
        if (repeat > 0) {
            types[h] = last;
            --repeat;
            continue;
        }
        int v = huff.decode(br);
        if (v < 0) return CHD_ERR_MAP;
        // The current hunk repeats the last type and so do the next 2 + c: c = 3 covers six hunks
        // in all. The last type starts as 0, so a run at the very beginning yields type 0.
        if (v == MAP_RLE_SMALL) {
            int c = huff.decode(br);
            if (c < 0) return CHD_ERR_MAP;
            types[h] = last;
            repeat = 2 + uint32_t(c);
        } else if (v == MAP_RLE_LARGE) {
            // Large runs begin just above the longest small one (2 + 15). With hi = 1 and lo = 2,
            // 2 + 16 + 16 + 2 = 36 further hunks follow the current one. The two digits must be
            // read in this order.
            int hi = huff.decode(br), lo = huff.decode(br);
            if (hi < 0 || lo < 0) return CHD_ERR_MAP;
            types[h] = last;
            repeat = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
        } else {
            types[h] = last = uint8_t(v);
        }
    }

    // Rebuild the 12-byte raw entries, whose CRC-16 the map header carries.
    f->map.resize(n);
    std::vector<uint8_t> raw(size_t(n) * 12);
    uint64_t cur = first_offset;
    uint64_t last_self = 0;
    for (uint32_t h = 0; h < n; ++h) {
        // Offsets are not in the stream, since stored hunks lie back to back: from 1000, lengths
        // 300 and 200 give offsets 1000 and 1300, and the next is 1500.
        MapEntry e{types[h], 0, cur, 0};
        switch (types[h]) {
        case 0:
        case 1:
        case 2:
        case 3:
            e.length = br.read(length_bits);
            cur += e.length;
            e.crc = uint16_t(br.read(16));
            break;
        case MAP_NONE:
            e.length = f->header.hunk_bytes;
            cur += e.length;
            e.crc = uint16_t(br.read(16));
            break;
        case MAP_SELF:
            // Remembered for the shorthands: after a reference to hunk 10, SELF_1 means 11, and a
            // SELF_0 after that means 11 again.
            e.offset = last_self = br.read(self_bits);
            break;
        case MAP_SELF_1:
            ++last_self;
            [[fallthrough]];
        case MAP_SELF_0:
            // The shorthands become plain self references before the raw entry is written, because
            // the CRC covers the expanded form.
            e.type = MAP_SELF;
            e.offset = last_self;
            break;
        case MAP_PARENT:
        case MAP_PARENT_SELF:
        case MAP_PARENT_0:
        case MAP_PARENT_1:
            return CHD_ERR_PARENT;
        default:
            return CHD_ERR_MAP;
        }
        // Self references point back at an earlier hunk; anything else would loop.
        if (e.type == MAP_SELF && e.offset >= h) return CHD_ERR_MAP;
        // Guarantees that chd_read_hunk finds a codec in the slot this type names.
        if (e.type <= MAP_TYPE_3 && f->header.compressors[e.type] == 0) return CHD_ERR_MAP;
        f->map[h] = e;
        uint8_t* r = &raw[size_t(h) * 12];
        // Layout, big-endian: type in one byte, length in three, offset in six, CRC in two.
        r[0] = e.type;
        r[1] = uint8_t(e.length >> 16);
        r[2] = uint8_t(e.length >> 8);
        r[3] = uint8_t(e.length);
        for (int k = 0; k < 6; ++k) r[4 + k] = uint8_t(e.offset >> (40 - 8 * k));
        r[10] = uint8_t(e.crc >> 8);
        r[11] = uint8_t(e.crc);
    }
    // One check covers both passes: zeros past the end keep the loops going, but they stay bounded
    // by the hunk count.
    if (br.overflow) return CHD_ERR_MAP;
    if (chd_crc16(raw.data(), raw.size()) != map_crc) return CHD_ERR_MAP;
    return CHD_OK;
}

// Checks and loads everything the other calls rely on. On failure it leaves f partly filled, and
// finish_open deletes it.
ChdError open_common(ChdFile* f, std::string* reason) {
    uint8_t h[k_header_bytes];
    // Signature, header length and version lie in the first 16 bytes, so an image of another
    // version is reported as such before its header size is judged.
    if (f->size < 16 || !f->read_at(0, h, 16)) return fail(CHD_ERR_NOT_CHD, reason);
    if (std::memcmp(h, "MComprHD", 8) != 0) return fail(CHD_ERR_NOT_CHD, reason);
    uint32_t version = be32(h + 12);
    if (version != 5) {
        if (reason)
            *reason = "CHD version " + std::to_string(version) + " is not supported; only version 5 images can be read";
        return CHD_ERR_VERSION;
    }
    if (be32(h + 8) != k_header_bytes || !f->read_at(0, h, k_header_bytes)) return fail(CHD_ERR_HEADER, reason);
    ChdHeader& hd = f->header;
    hd.version = version;
    for (int i = 0; i < 4; ++i) hd.compressors[i] = be32(h + 16 + 4 * i);
    hd.logical_bytes = be64(h + 32);
    hd.map_offset = be64(h + 40);
    hd.meta_offset = be64(h + 48);
    hd.hunk_bytes = be32(h + 56);
    hd.unit_bytes = be32(h + 60);
    bool has_parent = false;
    // Any nonzero byte in the last 20 header bytes, the parent's hash, means the image depends on
    // another one.
    for (int i = 104; i < 124; ++i) has_parent = has_parent || h[i] != 0;
    if (has_parent) return fail(CHD_ERR_PARENT, reason);
    // Later code divides by the hunk size and allocates by it, so zero and huge values stop here.
    // A hunk must hold a whole number of units.
    if (hd.hunk_bytes == 0 || hd.hunk_bytes > k_max_hunk_bytes || hd.unit_bytes == 0 ||
        hd.hunk_bytes % hd.unit_bytes != 0)
        return fail(CHD_ERR_HEADER, reason);
    // Rounds up so that a partial last hunk counts: 50,000 bytes in hunks of 19,584 make three.
    uint64_t hunks = (hd.logical_bytes + hd.hunk_bytes - 1) / hd.hunk_bytes;
    if (hunks > k_max_hunks) return fail(CHD_ERR_HEADER, reason);
    hd.hunk_count = uint32_t(hunks);

    // The first slot alone decides whether the map is in compressed form.
    f->compressed = hd.compressors[0] != 0;
    for (int i = 0; i < 4; ++i) {
        if (hd.compressors[i] == 0) continue;
        f->codecs[i] = chd_codec_create(hd.compressors[i], hd.hunk_bytes);
        if (!f->codecs[i]) {
            if (reason) {
                // The codec tag is four characters packed into an integer, highest byte first;
                // unprintable ones show as '?' in the message.
                char tag[5] = {char(hd.compressors[i] >> 24), char(hd.compressors[i] >> 16),
                               char(hd.compressors[i] >> 8), char(hd.compressors[i]), 0};
                for (int k = 0; k < 4; ++k)
                    if (tag[k] < 0x20 || tag[k] > 0x7E) tag[k] = '?';
                *reason = std::string("the CHD image uses the compression codec '") + tag + "', which is not supported";
            }
            return CHD_ERR_CODEC;
        }
    }
    if (f->compressed) {
        ChdError e = decode_compressed_map(f);
        if (e != CHD_OK) return fail(e, reason);
    } else {
        // Kept as raw big-endian words and decoded on each hunk read.
        f->plain_map.resize(size_t(hd.hunk_count) * 4);
        if (!f->read_at(hd.map_offset, f->plain_map.data(), f->plain_map.size())) return fail(CHD_ERR_MAP, reason);
    }
    return CHD_OK;
}

// Takes ownership of f: it is deleted on failure and handed to the caller through out on success,
// to be released with chd_close.
ChdError finish_open(ChdFile* f, ChdFile** out, std::string* reason) {
    ChdError e = open_common(f, reason);
    if (e != CHD_OK) {
        delete f;
        return e;
    }
    *out = f;
    return CHD_OK;
}

}  // namespace

ChdError chd_open_file(const char* path, ChdFile** out, std::string* reason) {
    if (!out || !path) return fail(CHD_ERR_FILE, reason);
    *out = nullptr;
    ChdFile* f = new (std::nothrow) ChdFile;
    if (!f) return fail(CHD_ERR_FILE, reason);
    f->stream.open(path, std::ios::binary);
    if (!f->stream.is_open()) {
        delete f;
        return fail(CHD_ERR_FILE, reason);
    }
    // The size found here is the limit for each later read_at, so it must be set before
    // finish_open.
    f->stream.seekg(0, std::ios::end);
    std::streamoff end = f->stream.tellg();
    f->stream.clear();
    if (end < 0) {
        delete f;
        return fail(CHD_ERR_FILE, reason);
    }
    f->size = uint64_t(end);
    return finish_open(f, out, reason);
}

ChdError chd_open_memory(const uint8_t* data, size_t size, ChdFile** out, std::string* reason) {
    // Null data with size 0 is accepted here and then fails as not being a CHD image.
    if (!out || (!data && size)) return fail(CHD_ERR_FILE, reason);
    *out = nullptr;
    ChdFile* f = new (std::nothrow) ChdFile;
    if (!f) return fail(CHD_ERR_FILE, reason);
    f->mem = data;
    f->size = size;
    return finish_open(f, out, reason);
}

void chd_close(ChdFile* file) { delete file; }

const ChdHeader* chd_get_header(const ChdFile* file) { return file ? &file->header : nullptr; }

uint64_t chd_hunks_decoded(const ChdFile* file) { return file ? file->hunks_decoded : 0; }

// Writes one whole hunk, so dest must have room for hunk_bytes. After an error its contents must
// not be used, as it may already hold part of the data or data that failed the CRC.
ChdError chd_read_hunk(ChdFile* f, uint32_t hunk, uint8_t* dest) {
    if (!f || !dest) return CHD_ERR_READ;
    if (hunk >= f->header.hunk_count) return CHD_ERR_HUNK_RANGE;
    const uint32_t hb = f->header.hunk_bytes;
    if (!f->compressed) {
        // Entries count in hunk sizes: 3 with 19,584-byte hunks means offset 58,752. Entry 0 would
        // point at the header, so it marks a hunk with no stored data, which reads as zeros. This
        // branch has no CRC to check.
        uint64_t off = uint64_t(be32(&f->plain_map[size_t(hunk) * 4])) * hb;
        ++f->hunks_decoded;
        if (off == 0) {
            std::memset(dest, 0, hb);
            return CHD_OK;
        }
        return f->read_at(off, dest, hb) ? CHD_OK : CHD_ERR_READ;
    }
    // Self references always point back, so this walk ends.
    const MapEntry* e = &f->map[hunk];
    while (e->type == MAP_SELF) e = &f->map[size_t(e->offset)];
    ++f->hunks_decoded;
    if (e->type == MAP_NONE) {
        if (!f->read_at(e->offset, dest, hb)) return CHD_ERR_READ;
    } else {
        // Checked before the resize, so that a bad length cannot request more memory than the file
        // is large.
        if (e->offset > f->size || e->length > f->size - e->offset) return CHD_ERR_READ;
        f->scratch.resize(e->length);
        if (!f->read_at(e->offset, f->scratch.data(), e->length)) return CHD_ERR_READ;
        if (!chd_codec_decompress(f->codecs[e->type], f->scratch.data(), e->length, dest, hb))
            return CHD_ERR_DECOMPRESS;
    }
    // The CRC covers the unpacked bytes, and for a self reference it is that of the hunk finally
    // reached.
    return chd_crc16(dest, hb) == e->crc ? CHD_OK : CHD_ERR_CRC;
}

// Walks the linked list of entries from meta_offset until a next offset of 0. Only entries with
// the wanted tag are counted, so index 1 is the second match wherever it lies. A null data just
// tests whether the entry exists.
ChdError chd_get_metadata(ChdFile* f, uint32_t tag, uint32_t index, std::vector<uint8_t>* data) {
    if (!f) return CHD_ERR_METADATA;
    uint64_t off = f->header.meta_offset;
    uint32_t seen = 0;
    for (uint32_t n = 0; off != 0; ++n) {
        // Ends the walk if the next offsets form a circle.
        if (n >= k_max_meta_entries) return CHD_ERR_METADATA;
        uint8_t mh[16];
        if (!f->read_at(off, mh, 16)) return CHD_ERR_METADATA;
        uint32_t t = be32(mh);
        // The length is the low 24 bits; the top byte of the word is not part of it.
        uint32_t len = be32(mh + 4) & 0xFFFFFF;
        uint64_t next = be64(mh + 8);
        if (t == tag) {
            if (seen == index) {
                if (len > k_max_meta_bytes) return CHD_ERR_METADATA;
                if (data) {
                    data->resize(len);
                    // The payload follows directly after the 16-byte entry header.
                    if (!f->read_at(off + 16, data->data(), len)) return CHD_ERR_METADATA;
                }
                return CHD_OK;
            }
            ++seen;
        }
        off = next;
    }
    return CHD_ERR_METADATA_NOT_FOUND;
}
