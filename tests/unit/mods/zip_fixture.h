// ZIP archives and raw DEFLATE streams for the installer's tests, made with zlib (the model the
// decoder is held against): a small archive writer that reports where each record lies, so a
// test can spoil one field, and zlib's own raw inflate.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_fixture {

// Raw DEFLATE (no zlib header) of the bytes at a level and strategy.
inline std::vector<uint8_t> deflate_raw(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's decode of a raw stream, true only when it reaches the final block within `cap` bytes.
inline bool inflate_raw(const std::vector<uint8_t>& stream, size_t cap, std::vector<uint8_t>& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    out.assign(cap, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

inline uint32_t crc(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

struct Item {
    std::string name;
    std::string data;
    uint16_t method = 8;  // 8 deflated, 0 stored
};

// An archive and where its parts lie: each entry's local header, data and central record, and
// the end record.
struct Built {
    std::vector<uint8_t> bytes;
    std::vector<size_t> local, data, central;
    std::vector<size_t> data_size;
    size_t end = 0;

    void put16(size_t at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    // A copy of the bytes with one change made to it.
    template <class Change>
    std::vector<uint8_t> spoiled(Change&& change) const {
        Built z = *this;
        change(z);
        return z.bytes;
    }
    uint32_t get32(size_t at) const {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    }
};

inline void add16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void add32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Built make_zip(const std::vector<Item>& items, const std::string& comment = "") {
    Built z;
    std::vector<uint8_t>& b = z.bytes;
    std::vector<std::vector<uint8_t>> payloads;
    for (const Item& it : items) {
        payloads.push_back(it.method == 8 ? deflate_raw(it.data)
                                          : std::vector<uint8_t>(it.data.begin(), it.data.end()));
        const std::vector<uint8_t>& p = payloads.back();
        z.local.push_back(b.size());
        add32(b, 0x04034b50);
        add16(b, 20);
        add16(b, 0);
        add16(b, it.method);
        add32(b, 0);
        add32(b, crc(it.data));
        add32(b, uint32_t(p.size()));
        add32(b, uint32_t(it.data.size()));
        add16(b, uint32_t(it.name.size()));
        add16(b, 0);
        b.insert(b.end(), it.name.begin(), it.name.end());
        z.data.push_back(b.size());
        z.data_size.push_back(p.size());
        b.insert(b.end(), p.begin(), p.end());
    }
    const size_t dir = b.size();
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        z.central.push_back(b.size());
        add32(b, 0x02014b50);
        add16(b, 20);
        add16(b, 20);
        add16(b, 0);
        add16(b, it.method);
        add32(b, 0);
        add32(b, crc(it.data));
        add32(b, uint32_t(payloads[i].size()));
        add32(b, uint32_t(it.data.size()));
        add16(b, uint32_t(it.name.size()));
        add16(b, 0);
        add16(b, 0);
        add16(b, 0);
        add16(b, 0);
        add32(b, 0);
        add32(b, uint32_t(z.local[i]));
        b.insert(b.end(), it.name.begin(), it.name.end());
    }
    z.end = b.size();
    add32(b, 0x06054b50);
    add16(b, 0);
    add16(b, 0);
    add16(b, uint32_t(items.size()));
    add16(b, uint32_t(items.size()));
    add32(b, uint32_t(z.end - dir));
    add32(b, uint32_t(dir));
    add16(b, uint32_t(comment.size()));
    b.insert(b.end(), comment.begin(), comment.end());
    return z;
}

}  // namespace zip_fixture
