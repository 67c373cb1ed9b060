// Software backend: display scan-out into host pixels and the wide surfaces of the
// native-wide mode (one per widened frame buffer, at most four).
#include <cstdlib>

#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

// Turns 16-bit pixels of video memory, of its scaled copy or of a wide surface into 32-bit host
// pixels, and manages the lifetime of the wide surfaces. Configuring a width fixes their size;
// targeting or clearing a key then allocates its surface on first use, while display and dump only
// look for one that exists. The state is shared through g_sw: a slot is taken while its wide_surf
// is not null, and wide_cur borrows one of those pointers.
static uint32_t* out_row(uint32_t* base, int pitch_bytes, int i) {
    return (uint32_t*)((uint8_t*)base + (int64_t)i * pitch_bytes);
}

int sw_render_display(uint32_t* destination, int pitch_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !destination) return 0;
    for (int i = 0; i < h; ++i) {
        uint32_t* out = out_row(destination, pitch_bytes, i);
        // Rows wrap at 512 and columns at 1024: with x = 1020, j = 4 reads column 0.
        const uint16_t* row = g_sw.vram + ((y + i) & 511) * 1024;
        for (int j = 0; j < w; ++j) out[j] = sw_pixel_to_argb(row[(x + j) & 1023]);
    }
    return w * h;
}

int sw_render_display_hires(uint32_t* destination, int pitch_bytes, int x, int y, int w, int h) {
    int s = g_sw.scale;
    // Without a scaled surface the picture is written at native size, and the result tells the
    // caller so: 320 by 240 gives 76800 pixels here but 691200 at scale 3.
    if (!g_sw.hr || s <= 1) return sw_render_display(destination, pitch_bytes, x, y, w, h);
    if (w <= 0 || h <= 0 || !destination) return 0;
    for (int i = 0; i < h * s; ++i) {
        uint32_t* out = out_row(destination, pitch_bytes, i);
        const uint16_t* row = g_sw.hr + (size_t)((y * s + i) % g_sw.hr_h) * g_sw.hr_w;
        for (int j = 0; j < w * s; ++j) out[j] = sw_pixel_to_argb(row[(x * s + j) % g_sw.hr_w]);
    }
    return w * s * h * s;
}

void sw_wide_free_all() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_sw.wide_surf[i]);
        g_sw.wide_surf[i] = nullptr;
        g_sw.wide_base[i] = -1;
    }
    // wide_cur may point into a block just freed, and the triangle code draws to it whenever it is
    // not null.
    g_sw.wide_cur = nullptr;
}

static uint16_t* wide_surf_for(int key) {
    if (g_sw.wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_sw.wide_surf[i] && g_sw.wide_base[i] == key) return g_sw.wide_surf[i];
    for (int i = 0; i < 4; ++i) {
        if (g_sw.wide_surf[i]) continue;
        int s = g_sw.scale;
        // Zeroed, so rows not yet drawn read as 0. The size depends on scale and width, and a
        // change of either frees the surfaces first.
        uint16_t* p = (uint16_t*)std::calloc((size_t)(s * g_sw.wide_w) * (size_t)(512 * s), sizeof(uint16_t));
        if (!p) return nullptr;
        g_sw.wide_surf[i] = p;
        g_sw.wide_base[i] = key;
        return p;
    }
    return nullptr;
}

static uint16_t* wide_surf_find(int key) {
    if (g_sw.wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_sw.wide_surf[i] && g_sw.wide_base[i] == key) return g_sw.wide_surf[i];
    return nullptr;
}

void sw_wide_configure(int width, int margin) {
    // The margin is not part of a surface's size, so a new margin alone keeps the pictures; a new
    // width changes the row stride and frees them.
    if (width > 0 && width == g_sw.wide_w) {
        g_sw.wide_off = margin;
        return;
    }
    sw_wide_free_all();
    if (width <= 0) {
        g_sw.wide_w = 0;
        g_sw.wide_off = 0;
        return;
    }
    g_sw.wide_w = width;
    g_sw.wide_off = margin;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // sw_target_wide reads the pads without testing view_enabled, so a disabled view stores zeros
    // to clip at the full width.
    if (!enabled) shift = pad_left = pad_right = 0;
    g_sw.view_enabled = enabled != 0;
    g_sw.view_shift = shift;
    g_sw.view_pad_left = pad_left;
    g_sw.view_pad_right = pad_right;
}

uint16_t* sw_wide_set_target(int key) {
    g_sw.wide_cur = wide_surf_for(key);
    g_sw.wide_cur_base = key;
    return g_sw.wide_cur;
}

void sw_wide_disable_target() { g_sw.wide_cur = nullptr; }

// Clamps the scaled rows to the surface: y = -8, h = 16 at scale 2 gives rows 0 to 15.
static void wide_rows(int y, int h, int* r0, int* r1) {
    int s = g_sw.scale;
    *r0 = y * s < 0 ? 0 : y * s;
    *r1 = (y + h) * s < 512 * s ? (y + h) * s : 512 * s;  // exclusive
}

void sw_wide_clear(int key, int y, int h, uint16_t colour) {
    uint16_t* surf = wide_surf_for(key);
    if (!surf) return;
    int W = g_sw.wide_w * g_sw.scale;
    int r0, r1;
    wide_rows(y, h, &r0, &r1);
    for (int r = r0; r < r1; ++r)
        for (int c = 0; c < W; ++c) surf[(size_t)r * W + c] = colour;
}

void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int flags) {
    uint16_t* surf = wide_surf_for(key);
    if (!surf) return;
    int W = g_sw.wide_w * g_sw.scale;
    int m = g_sw.wide_off * g_sw.scale;
    if (m <= 0 || 2 * m >= W) return;
    int r0, r1;
    wide_rows(y, h, &r0, &r1);
    for (int r = r0; r < r1; ++r) {
        uint16_t* row = surf + (size_t)r * W;
        if (flags & 1)
            for (int c = 0; c < m; ++c) row[c] = colour;
        if (flags & 2)
            for (int c = W - m; c < W; ++c) row[c] = colour;
    }
}

int sw_render_wide_display(uint32_t* destination, int pitch_bytes, int key, int y, int h) {
    const uint16_t* surf = wide_surf_find(key);
    if (!surf || !destination) return 0;
    int s = g_sw.scale;
    int W = g_sw.wide_w * s;
    for (int i = 0; i < h * s; ++i) {
        int src = y * s + i;
        // Rows outside the surface repeat its first or last row instead of wrapping as video
        // memory does.
        if (src < 0) src = 0;
        if (src > 512 * s - 1) src = 512 * s - 1;
        uint32_t* out = out_row(destination, pitch_bytes, i);
        const uint16_t* row = surf + (size_t)src * W;
        for (int c = 0; c < W; ++c) out[c] = sw_pixel_to_argb(row[c]);
    }
    return W * h * s;
}

int sw_wide_dump_full(uint32_t* destination, int capacity, uint32_t* width, uint32_t* height, int key) {
    const uint16_t* surf = wide_surf_find(key);
    if (!surf || !destination || g_sw.wide_w <= 0) return 0;
    int s = g_sw.scale;
    int W = g_sw.wide_w * s, H = 512 * s;
    if ((int64_t)capacity < (int64_t)W * H) return 0;
    for (int64_t i = 0; i < (int64_t)W * H; ++i) destination[i] = sw_pixel_to_argb(surf[i]);
    if (width) *width = (uint32_t)W;
    if (height) *height = (uint32_t)H;
    return W * H;
}

int sw_wide_width() { return g_sw.wide_w; }
