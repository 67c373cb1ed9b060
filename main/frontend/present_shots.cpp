// Screenshot hand-over, the PNG writer and the presentation rings.
#include "main/frontend/present_shots.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "content/tessel_texture_pack.h"
#include "main/shell/host_shell.h"
#include "main/frontend/present_cadence.h"
#include "platform/sdl_compat.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/gpu/gpu_ws_report.h"

namespace {

constexpr size_t SHOT_PATH_BYTES = 512;
constexpr uint32_t PRES_RING = 4096;
constexpr uint32_t LOAD_RING = 512;
constexpr uint32_t STORED_BLOCK = 65535;

std::mutex s_present_shot_mtx;
char s_present_shot_path[SHOT_PATH_BYTES];
uint8_t s_present_shot_pending;
std::atomic<uint32_t> s_present_shot_seq{0};
int s_present_shot_ok;

uint32_t s_png_crc_tbl[256];
std::once_flag s_png_crc_init;

PresRecord s_pres_ring[PRES_RING];
std::atomic<uint64_t> s_pres_ring_total{0};
LoadTransitionRecord s_load_transitions[LOAD_RING];
std::atomic<uint64_t> s_load_transition_total{0};

void crc_table_build() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        s_png_crc_tbl[n] = c;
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

uint16_t cap16(uint64_t v) { return v > 65535 ? 65535 : (uint16_t)v; }

}  // namespace

int present_shot_request(const char* path) {
    if (!path || !path[0] || g_headless || g_vk_active) return 0;
    // A cut path would write somewhere the caller did not ask for.
    if (std::strlen(path) >= SHOT_PATH_BYTES) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::strcpy(s_present_shot_path, path);
    s_present_shot_pending = 1;
    return 1;
}

int present_shot_take(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    const size_t n = std::strlen(s_present_shot_path);
    const size_t keep = n < (size_t)size - 1 ? n : (size_t)size - 1;
    std::memcpy(buffer, s_present_shot_path, keep);
    buffer[keep] = '\0';
    s_present_shot_pending = 0;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok = ok != 0;
    s_present_shot_seq.fetch_add(1);
}

unsigned present_shot_seq(void) { return s_present_shot_seq.load(); }
unsigned present_shot_ok(void) { return (unsigned)s_present_shot_ok; }

void present_shot_take_from_renderer(SDL_Renderer* renderer) {
    char path[SHOT_PATH_BYTES];
    if (!present_shot_take(path, (int)sizeof path)) return;
    int ok = 0, w = 0, h = 0;
    uint8_t* rgb = psx_sdl_render_read_rgb24(renderer, &w, &h);
    if (rgb && w > 0 && h > 0) {
        if (FILE* f = std::fopen(path, "wb")) {
            ok = png_write_rgb(f, rgb, (uint32_t)w, (uint32_t)h);
            if (std::fclose(f) != 0) ok = 0;
        }
    }
    std::free(rgb);
    present_shot_done(ok);
}

uint32_t png_crc32(const uint8_t* data, size_t length, uint32_t crc) {
    std::call_once(s_png_crc_init, crc_table_build);
    crc = ~crc;
    for (size_t i = 0; i < length; i++) crc = s_png_crc_tbl[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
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
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const size_t row = (size_t)width * channels;
    const size_t raw_size = (row + 1) * height;
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_size ? raw_size : 1));
    if (!raw) return 0;
    const size_t blocks = raw_size ? (raw_size + STORED_BLOCK - 1) / STORED_BLOCK : 1;
    uint8_t* z = static_cast<uint8_t*>(std::malloc(raw_size + 5 * blocks + 6));
    if (!z) {
        std::free(raw);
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
        const size_t n = raw_size - off < STORED_BLOCK ? raw_size - off : STORED_BLOCK;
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

    std::fwrite(kSignature, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;                         // bit depth
    ihdr[9] = channels == 4 ? 6 : 2;     // truecolour, with alpha or without
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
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

void present_shots_install_links(void) {
    const TesselTexturePackLinks links = {.png_write = png_write_channels};
    tessel_texture_pack_set_links(&links);
}

const char* pres_path_name(uint8_t kind) {
    static const char* const kNames[4] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "unknown";
}

PresRecord* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t height, uint16_t present_width) {
    GpuWsDebug ws;
    gpu_ws_get_debug(&ws);
    const uint64_t seq = s_pres_ring_total.load(std::memory_order_relaxed);
    PresRecord* r = &s_pres_ring[seq & (PRES_RING - 1)];
    *r = PresRecord{};
    r->frame = (uint32_t)ws.cur_frame;
    r->display_width = display_width;
    r->height = height;
    r->present_width = present_width;
    r->nw_extra = ws.nw_extra < 0 ? 0 : cap16((uint64_t)ws.nw_extra);
    r->kind = kind;
    r->game_mode = (uint8_t)ws.game_mode;
    r->native43_request = (uint8_t)ws.present_native_43;
    // Frame stamps are 32-bit; their difference is the age.
    r->tag_age = (int32_t)((uint32_t)ws.cur_frame - ws.last_tag_frame);
    r->gte_verts = cap16(ws.gte_verts);
    r->ovh_prims = cap16(ws.ovh_prims);
    r->backdrop_veto = ws.backdrop.veto ? 1 : 0;
    s_pres_ring_total.store(seq + 1, std::memory_order_release);
    return r;
}

uint64_t present_ring_total(void) { return s_pres_ring_total.load(std::memory_order_acquire); }

int present_ring_get(uint64_t seq, PresRecord* out) {
    const uint64_t total = present_ring_total();
    if (seq >= total || total - seq > PRES_RING) return 0;
    *out = s_pres_ring[seq & (PRES_RING - 1)];
    // The main thread may have lapped the record while it was copied.
    return present_ring_total() - seq <= PRES_RING ? 1 : 0;
}

void load_transition_append(uint16_t load_run, uint8_t read, uint8_t load, uint8_t turbo) {
    const uint64_t seq = s_load_transition_total.load(std::memory_order_relaxed);
    LoadTransitionRecord& r = s_load_transitions[seq & (LOAD_RING - 1)];
    r = LoadTransitionRecord{(uint32_t)s_frame_count, (uint32_t)present_ticks_ms(), load_run, read, load, turbo};
    s_load_transition_total.store(seq + 1, std::memory_order_release);
}

uint64_t load_transition_total(void) { return s_load_transition_total.load(std::memory_order_acquire); }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    const uint64_t total = load_transition_total();
    if (seq >= total || total - seq > LOAD_RING) return 0;
    *out = s_load_transitions[seq & (LOAD_RING - 1)];
    return load_transition_total() - seq <= LOAD_RING ? 1 : 0;
}
