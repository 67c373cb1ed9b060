#include "diag/png_write.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "content/tessel_texture_pack.h"

namespace {

constexpr uint32_t kStoredBlock = 65535;

uint32_t s_crc_table[256];
std::once_flag s_crc_once;

void crc_table_build() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_crc_table[n] = c;
    }
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t adler32(const uint8_t* data, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        const size_t run = n < 5552 ? n : 5552;  // the longest run before the sums can overflow
        for (size_t i = 0; i < run; i++) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += run;
        n -= run;
    }
    return (b << 16) | a;
}

}  // namespace

uint32_t png_crc32(const uint8_t* data, size_t length, uint32_t crc) {
    std::call_once(s_crc_once, crc_table_build);
    crc = ~crc;
    for (size_t i = 0; i < length; i++) crc = s_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

size_t png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    size_t written = std::fwrite(head, 1, 8, file);
    if (length) written += std::fwrite(data, 1, length, file);
    uint32_t crc = png_crc32(head + 4, 4, 0);
    if (length) crc = png_crc32(data, length, crc);
    uint8_t tail[4];
    put_be32(tail, crc);
    written += std::fwrite(tail, 1, 4, file);
    return written;
}

int png_write_channels(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels) {
    if (channels != 3 && channels != 4) return 0;
    const size_t row = (size_t)width * channels;
    const size_t raw_size = (row + 1) * height;
    const size_t blocks = raw_size ? (raw_size + kStoredBlock - 1) / kStoredBlock : 1;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_size ? raw_size : 1));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(raw_size + 5 * blocks + 6));
    if (!raw || !z) {
        std::free(raw);
        std::free(z);
        return 0;
    }
    for (uint32_t y = 0; y < height; y++) {
        raw[y * (row + 1)] = 0;  // no filter
        std::memcpy(raw + y * (row + 1) + 1, pixels + y * row, row);
    }
    size_t zn = 0;
    z[zn++] = 0x78;
    z[zn++] = 0x01;
    size_t off = 0;
    do {
        const size_t n = raw_size - off < kStoredBlock ? raw_size - off : kStoredBlock;
        const bool last = off + n >= raw_size;
        z[zn++] = last ? 1 : 0;
        z[zn++] = (uint8_t)n;
        z[zn++] = (uint8_t)(n >> 8);
        z[zn++] = (uint8_t)~n;
        z[zn++] = (uint8_t)(~n >> 8);
        std::memcpy(z + zn, raw + off, n);
        zn += n;
        off += n;
    } while (off < raw_size);
    put_be32(z + zn, adler32(raw, raw_size));
    zn += 4;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = channels == 4 ? 6 : 2;  // truecolour, with alpha or without
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    png_chunk(file, "IHDR", ihdr, 13);
    png_chunk(file, "IDAT", z, (uint32_t)zn);
    png_chunk(file, "IEND", nullptr, 0);
    std::free(z);
    std::free(raw);
    return std::ferror(file) ? 0 : 1;
}

int png_write_rgb(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height) {
    return png_write_channels(file, rgb, width, height, 3);
}

void png_write_install_links(void) {
    const TesselTexturePackLinks links = {.png_write = png_write_channels};
    tessel_texture_pack_set_links(&links);
}
