// The present image ring. No lock: pushes come from the thread that presents, readers are
// diagnostic commands that may see a slot being filled.
#include "diag/present_image_ring.h"

#include <cstdlib>
#include <cstring>

#include "runtime/exec/env_table.h"

namespace {

constexpr size_t kSlotBytes = (size_t)PRESENT_IMAGE_RING_MAX_WIDTH * PRESENT_IMAGE_RING_ROWS * 2;

struct ImageSlot {
    uint32_t frame, sequence;
    uint16_t width;
    uint8_t valid;
    uint16_t* pixels;
};

struct PresentImageRing {
    ImageSlot ring[PRESENT_IMAGE_RING_SLOTS];
    uint32_t head, sequence;
    uint8_t* block;
    uint32_t frozen;
    int enabled;  // -1 until the switch is read
};

PresentImageRing s_pir = {{}, 0, 0, nullptr, 0, -1};

bool enabled() {
    if (s_pir.enabled < 0) {
        const char* v = env_get("PSX_PRESENT_IMAGE_RING");
        s_pir.enabled = v && v[0] == '0' ? 0 : 1;
    }
    return s_pir.enabled == 1;
}

bool ensure_block() {
    if (s_pir.block) return true;
    s_pir.block = static_cast<uint8_t*>(std::calloc(PRESENT_IMAGE_RING_SLOTS, kSlotBytes));
    if (!s_pir.block) {
        s_pir.enabled = 0;
        return false;
    }
    for (int i = 0; i < PRESENT_IMAGE_RING_SLOTS; ++i)
        s_pir.ring[i].pixels = reinterpret_cast<uint16_t*>(s_pir.block + (size_t)i * kSlotBytes);
    return true;
}

// The next slot, filled in but for its pixels; null when the ring takes nothing now.
ImageSlot* take_slot(uint32_t frame, int width) {
    if (s_pir.frozen || !enabled() || !ensure_block()) return nullptr;
    ImageSlot* s = &s_pir.ring[s_pir.head];
    s->frame = frame;
    s->sequence = ++s_pir.sequence;
    s->width = static_cast<uint16_t>(width);
    s->valid = 1;
    s_pir.head = (s_pir.head + 1) % PRESENT_IMAGE_RING_SLOTS;
    return s;
}

int copy_out(const ImageSlot& s, uint8_t** rgb, int* width, int* height) {
    const size_t n = (size_t)s.width * PRESENT_IMAGE_RING_ROWS;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t p = s.pixels[i];
        out[i * 3 + 0] = static_cast<uint8_t>((p >> 8) & 0xF8);
        out[i * 3 + 1] = static_cast<uint8_t>((p >> 3) & 0xFC);
        out[i * 3 + 2] = static_cast<uint8_t>((p << 3) & 0xFF);
    }
    *rgb = out;
    if (width) *width = s.width;
    if (height) *height = PRESENT_IMAGE_RING_ROWS;
    return 1;
}

}  // namespace

extern "C" {

int present_image_ring_thumb_w(int src_w, int src_h) {
    if (src_w <= 0 || src_h <= 0) return 0;
    const int64_t w = ((int64_t)src_w * PRESENT_IMAGE_RING_ROWS + src_h / 2) / src_h;
    return w < 1 ? 1 : w > PRESENT_IMAGE_RING_MAX_WIDTH ? PRESENT_IMAGE_RING_MAX_WIDTH : (int)w;
}

int present_image_ring_accepting(void) { return !s_pir.frozen && enabled() && ensure_block() ? 1 : 0; }

void present_image_ring_push(uint32_t frame, const uint8_t* rgbx, int width, int stride_bytes, int bottom_up) {
    if (!rgbx || width < 1 || width > PRESENT_IMAGE_RING_MAX_WIDTH) return;
    ImageSlot* s = take_slot(frame, width);
    if (!s) return;
    for (int k = 0; k < PRESENT_IMAGE_RING_ROWS; ++k) {
        const uint8_t* src = rgbx + (size_t)(bottom_up ? PRESENT_IMAGE_RING_ROWS - 1 - k : k) * (size_t)stride_bytes;
        uint16_t* dst = s->pixels + (size_t)k * (size_t)width;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = src + (size_t)x * 4;
            dst[x] = static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
        }
    }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int src_w, int src_h, int stride_pixels) {
    if (!argb || src_w <= 0 || src_h <= 0) return;
    const int width = present_image_ring_thumb_w(src_w, src_h);
    ImageSlot* s = take_slot(frame, width);
    if (!s) return;
    const int64_t W = src_w, H = src_h;
    for (int i = 0; i < PRESENT_IMAGE_RING_ROWS; ++i) {
        uint16_t* dst = s->pixels + (size_t)i * (size_t)width;
        int64_t y0 = H * i / PRESENT_IMAGE_RING_ROWS;
        int64_t y1 = H * (i + 1) / PRESENT_IMAGE_RING_ROWS;
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > H) y1 = H;
        if (y0 >= y1) {
            std::memset(dst, 0, (size_t)width * 2);
            continue;
        }
        for (int j = 0; j < width; ++j) {
            int64_t x0 = W * j / width;
            int64_t x1 = W * (j + 1) / width;
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > W) x1 = W;
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int64_t y = y0; y < y1; ++y) {
                const uint32_t* row = argb + (size_t)y * (size_t)stride_pixels;
                for (int64_t x = x0; x < x1; ++x) {
                    const uint32_t p = row[x];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            }
            if (n) {
                r /= n;
                g /= n;
                b /= n;
            }
            dst[j] = static_cast<uint16_t>(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
        }
    }
}

void present_image_ring_set_frozen(int frozen) { s_pir.frozen = frozen ? 1 : 0; }
int present_image_ring_frozen(void) { return s_pir.frozen ? 1 : 0; }

int present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
    uint32_t lo = 0, hi = 0;
    int n = 0;
    for (const ImageSlot& s : s_pir.ring) {
        if (!s.valid) continue;
        if (n == 0 || s.frame < lo) lo = s.frame;
        if (n == 0 || s.frame > hi) hi = s.frame;
        ++n;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    if (count) *count = n;
    return n;
}

uint32_t present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
    uint32_t lo = 0, hi = 0;
    bool any = false;
    for (const ImageSlot& s : s_pir.ring) {
        if (!s.valid) continue;
        if (!any || s.sequence < lo) lo = s.sequence;
        if (!any || s.sequence > hi) hi = s.sequence;
        any = true;
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    return hi;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* width, int* height) {
    if (!rgb || !s_pir.block) return 0;
    for (const ImageSlot& s : s_pir.ring)
        if (s.valid && s.frame == frame) return copy_out(s, rgb, width, height);
    return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* width, int* height, uint32_t* frame) {
    if (!rgb || !s_pir.block) return 0;
    for (const ImageSlot& s : s_pir.ring) {
        if (!s.valid || s.sequence != sequence) continue;
        if (frame) *frame = s.frame;
        return copy_out(s, rgb, width, height);
    }
    return 0;
}

void present_image_ring_reset(void) {
    for (ImageSlot& s : s_pir.ring) {
        s.valid = 0;
        s.frame = s.sequence = 0;
        s.width = 0;
    }
    s_pir.head = 0;
    s_pir.sequence = 0;
    s_pir.frozen = 0;
    s_pir.enabled = -1;
}

}  // extern "C"
