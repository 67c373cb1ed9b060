// The tracking state "HDT1": the upload record of a Hashes.ini pack as a byte block, so that it
// survives a savestate and the replacement of the pack by a new one of the same folder.
//
// Little-endian. Header (24 bytes): "HDT1", version 1, next sequence (u64), upload count,
// reserved 0. Per upload (20 bytes): sequence (u64), CRC-32, width (u16), height (u16), fragment
// count; then per fragment (12 bytes) x, y, width, height, source x, source y (u16 each).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "content/hd_texture_pack_internal.h"

namespace {

constexpr uint32_t STATE_MAGIC = 0x31544448u;  // "HDT1"
constexpr uint32_t STATE_VERSION = 1;
constexpr uint64_t HEADER_BYTES = 24, UPLOAD_BYTES = 20, FRAGMENT_BYTES = 12;
constexpr uint64_t MAX_UPLOADS = 8192, MAX_FRAGMENTS = 0x40000, MAX_BYTES = 0x800000;

void append_u16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void append_u32_le(std::vector<uint8_t>* out, uint32_t v) {
    append_u16(out, v & 0xFFFF);
    append_u16(out, v >> 16);
}

uint32_t get_u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get_u32(const uint8_t* p) { return get_u16(p) | get_u16(p + 2) << 16; }
uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

// The checks a fragment must pass within its upload.
bool fragment_ok(const HdFragment& f, uint32_t width, uint32_t height) {
    return f.w && f.h && f.x <= 1023 && f.y <= 511 && f.w <= 1024 - f.x && f.h <= 512 - f.y && f.sx < width &&
           f.sy < height && f.w <= width - f.sx && f.h <= height - f.sy;
}

// Which halfwords the fragments of the upload being read already cover, one bit each: overlap
// is found in time proportional to the area read rather than to the square of the fragment count.
struct Coverage {
    uint64_t rows[HD_VRAM_H][HD_VRAM_W / 64];
    uint32_t dirty_top = HD_VRAM_H, dirty_bottom = 0;

    // False when the rectangle meets a covered halfword; otherwise marks it.
    bool claim(const HdFragment& f) {
        const uint32_t w0 = f.x / 64, w1 = (f.x + f.w - 1) / 64;
        for (uint32_t y = f.y; y < f.y + f.h; ++y)
            for (uint32_t w = w0; w <= w1; ++w)
                if (rows[y][w] & span(f, w)) return false;
        for (uint32_t y = f.y; y < f.y + f.h; ++y)
            for (uint32_t w = w0; w <= w1; ++w) rows[y][w] |= span(f, w);
        if (f.y < dirty_top) dirty_top = f.y;
        if (f.y + f.h > dirty_bottom) dirty_bottom = f.y + f.h;
        return true;
    }
    void clear() {
        if (dirty_top < dirty_bottom)
            std::memset(rows[dirty_top], 0, sizeof rows[0] * (dirty_bottom - dirty_top));
        dirty_top = HD_VRAM_H;
        dirty_bottom = 0;
    }
    static uint64_t span(const HdFragment& f, uint32_t word) {
        const uint32_t lo = std::max(f.x, word * 64), hi = std::min(f.x + f.w, word * 64 + 64);
        const uint32_t n = hi - lo;
        const uint64_t bits = n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1);
        return bits << (lo - word * 64);
    }
};

// Validates a block; with `out` given also yields its next sequence and uploads.
bool parse_tracking_state(const uint8_t* data, uint64_t size, uint64_t* next_sequence, std::vector<HdUpload>* out) {
    if (!data || size < HEADER_BYTES || size > MAX_BYTES) return false;
    const uint64_t next = get_u64(data + 8);
    const uint32_t count = get_u32(data + 16);
    if (get_u32(data) != STATE_MAGIC || get_u32(data + 4) != STATE_VERSION || next == 0 || get_u32(data + 20) != 0 ||
        count > MAX_UPLOADS)
        return false;
    std::unique_ptr<Coverage> coverage(new Coverage());
    std::unordered_set<uint64_t> sequences;
    std::vector<HdUpload> uploads;
    uint64_t at = HEADER_BYTES, fragments = 0, largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < UPLOAD_BYTES) return false;
        const uint8_t* p = data + at;
        HdUpload u{};
        u.sequence = get_u64(p);
        u.crc = get_u32(p + 8);
        const uint32_t width = get_u16(p + 12), height = get_u16(p + 14), n = get_u32(p + 16);
        at += UPLOAD_BYTES;
        if (u.sequence == 0 || width < 1 || width > 1024 || height < 1 || height > 512 || n == 0) return false;
        fragments += n;
        if (fragments > MAX_FRAGMENTS) return false;
        u.width = uint16_t(width);
        u.height = uint16_t(height);
        coverage->clear();
        for (uint32_t k = 0; k < n; ++k) {
            if (size - at < FRAGMENT_BYTES) return false;
            const uint8_t* q = data + at;
            const HdFragment f{get_u16(q), get_u16(q + 2), get_u16(q + 4), get_u16(q + 6), get_u16(q + 8), get_u16(q + 10)};
            at += FRAGMENT_BYTES;
            if (!fragment_ok(f, width, height) || !coverage->claim(f)) return false;
            u.bounds = hd_rect_union(u.bounds, HdRect{f.x, f.y, f.w, f.h});
            if (out) u.fragments.push_back(f);
        }
        if (!sequences.insert(u.sequence).second) return false;
        if (u.sequence > largest) largest = u.sequence;
        if (out) uploads.push_back(std::move(u));
    }
    if (at != size || (count && largest >= next)) return false;
    if (next_sequence) *next_sequence = next;
    if (out) out->swap(uploads);
    return true;
}

}  // namespace

extern "C" {

int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, uint8_t** out_data, uint64_t* out_size) {
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    const uint64_t next = pack ? pack->next_sequence : 1;
    const uint64_t count = pack ? pack->uploads.size() : 0;
    if (next == 0 || count > MAX_UPLOADS) return 0;
    uint64_t fragments = 0;
    if (pack)
        for (const HdUpload& u : pack->uploads) {
            if (u.sequence == 0 || u.sequence >= next || u.width < 1 || u.width > 1024 || u.height < 1 ||
                u.height > 512 || u.fragments.empty())
                return 0;
            fragments += u.fragments.size();
            if (fragments > MAX_FRAGMENTS) return 0;
            for (const HdFragment& f : u.fragments)
                if (!fragment_ok(f, u.width, u.height)) return 0;
        }
    const uint64_t bytes = HEADER_BYTES + UPLOAD_BYTES * count + FRAGMENT_BYTES * fragments;
    if (bytes > MAX_BYTES) return 0;
    try {
        std::vector<uint8_t> block;
        block.reserve(bytes);
        append_u32_le(&block, STATE_MAGIC);
        append_u32_le(&block, STATE_VERSION);
        append_u32_le(&block, uint32_t(next));
        append_u32_le(&block, uint32_t(next >> 32));
        append_u32_le(&block, uint32_t(count));
        append_u32_le(&block, 0);
        if (pack)
            for (const HdUpload& u : pack->uploads) {
                append_u32_le(&block, uint32_t(u.sequence));
                append_u32_le(&block, uint32_t(u.sequence >> 32));
                append_u32_le(&block, u.crc);
                append_u16(&block, u.width);
                append_u16(&block, u.height);
                append_u32_le(&block, uint32_t(u.fragments.size()));
                for (const HdFragment& f : u.fragments)
                    for (uint32_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) append_u16(&block, v);
            }
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(block.size()));
        if (!copy) return 0;
        std::memcpy(copy, block.data(), block.size());
        *out_data = copy;
        *out_size = block.size();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const uint8_t* data, uint64_t size) {
    try {
        return parse_tracking_state(data, size, nullptr, nullptr) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const uint8_t* data, uint64_t size) {
    try {
        uint64_t next = 0;
        std::vector<HdUpload> uploads;
        if (!parse_tracking_state(data, size, &next, pack ? &uploads : nullptr)) return 0;
        if (!pack) return 1;
        const uint64_t old_next = pack->next_sequence;
        pack->next_sequence = next;
        pack->uploads.swap(uploads);
        try {
            hd_upload_index_rebuild(pack);
        } catch (const std::bad_alloc&) {
            // The old record's index is gone with the attempt; what is left is no record at all.
            pack->next_sequence = old_next;
            hd_texture_pack_reset_tracking(pack);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
