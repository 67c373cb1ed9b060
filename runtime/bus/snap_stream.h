// One stream for every snapshot section. A section walks its fields once through a
// SnapStream: with no buffer the walk only counts (the section's size), with one it writes.
// The stream remembers its first failure, so the caller checks once at the end. Readers walk
// the same fields through a SnapReader, which also fails once and for good on a short record
// (and then hands out zeros). Values are little-endian.
//
// Every section has the same three functions:
//   uint32_t x_snapshot_bytes(void)                    the size of the section now
//   void     x_snapshot_write(uint8_t* dst)            dst holds x_snapshot_bytes() bytes
//   int      x_snapshot_read(const uint8_t*, uint32_t) 1 accepted, 0 refused (nothing changed)
#pragma once

#include <cstdint>
#include <cstring>

struct SnapStream {
    uint8_t* p;  // next byte; null while only counting
    const uint8_t* end;
    uint32_t n;  // bytes the walk emitted, counted on past a failure
    bool ok;     // false once a write ran out of room
};

inline SnapStream snap_counter() { return SnapStream{nullptr, nullptr, 0, true}; }
inline SnapStream snap_stream(uint8_t* dst, uint32_t capacity) { return SnapStream{dst, dst + capacity, 0, true}; }

inline void snap_bytes(SnapStream* s, const void* src, uint32_t len) {
    s->n += len;
    if (!s->p || !s->ok) return;
    if (static_cast<uint32_t>(s->end - s->p) < len) {
        s->ok = false;
        return;
    }
    std::memcpy(s->p, src, len);
    s->p += len;
}
inline void snap_u8(SnapStream* s, uint8_t v) { snap_bytes(s, &v, 1); }
inline void snap_u16(SnapStream* s, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    snap_bytes(s, b, 2);
}
inline void snap_u32(SnapStream* s, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    snap_bytes(s, b, 4);
}
inline void snap_u64(SnapStream* s, uint64_t v) {
    snap_u32(s, uint32_t(v));
    snap_u32(s, uint32_t(v >> 32));
}
inline void snap_i16(SnapStream* s, int16_t v) { snap_u16(s, uint16_t(v)); }
inline void snap_i32(SnapStream* s, int32_t v) { snap_u32(s, uint32_t(v)); }

struct SnapReader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok;  // false once a read ran past the end
};

inline SnapReader snap_reader(const uint8_t* src, uint32_t len) { return SnapReader{src, src + len, src != nullptr}; }

inline void snap_get(SnapReader* r, void* dst, uint32_t len) {
    if (!r->ok || static_cast<uint32_t>(r->end - r->p) < len) {
        r->ok = false;
        std::memset(dst, 0, len);
        return;
    }
    std::memcpy(dst, r->p, len);
    r->p += len;
}
inline uint8_t snap_get_u8(SnapReader* r) {
    uint8_t v;
    snap_get(r, &v, 1);
    return v;
}
inline uint16_t snap_get_u16(SnapReader* r) {
    uint8_t b[2];
    snap_get(r, b, 2);
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t snap_get_u32(SnapReader* r) {
    uint8_t b[4];
    snap_get(r, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t snap_get_u64(SnapReader* r) {
    const uint64_t lo = snap_get_u32(r);
    return lo | uint64_t(snap_get_u32(r)) << 32;
}
inline int16_t snap_get_i16(SnapReader* r) { return int16_t(snap_get_u16(r)); }
inline int32_t snap_get_i32(SnapReader* r) { return int32_t(snap_get_u32(r)); }
