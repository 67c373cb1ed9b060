// Software backend: state and setters, targets, pixel access, transfers, fills, copies,
// the bilinear texel filter and the backend table.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gpu/sw/sw_internal.h"

// Holds g_sw, the state that the software renderer's drawing, transfers and scan-out share, and
// the functions that set it and work on it. Setters store modes, clip and per-triangle hints; the
// drawing code then takes a RasterTarget for each surface it draws to. Fills, copies and uploads
// change native video memory and, where one exists, the scaled copy hr, and mark the rows they
// touch as dirty. Filtered drawing needs the uv limits set for its primitive before
// texel_fetch_bilinear reads them. SW_BACKEND offers the functions to callers as a table of
// pointers.
static constexpr SwState sw_initial_state() {
    SwState s{};
    s.clip_x2 = 1023;
    s.clip_y2 = 511;
    s.mod_r = s.mod_g = s.mod_b = 16;
    s.scale = 1;
    s.hr_w = 1024;
    s.hr_h = 512;
    s.uv_lim[2] = 255;
    s.uv_lim[3] = 255;
    for (int i = 0; i < 4; ++i) s.wide_base[i] = -1;
    return s;
}

// constinit has the value computed at compile time, so code that runs during static initialisation
// already finds valid clip bounds and a scale of 1.
constinit SwState g_sw = sw_initial_state();

// ---- set-up ----

void sw_renderer_init(uint16_t* vram) {
    // The memory is borrowed: nothing in this backend frees it. Scale, scaled copy and wide
    // surfaces are left as they are.
    g_sw.vram = vram;
    g_sw.clip_x1 = 0;
    g_sw.clip_y1 = 0;
    g_sw.clip_x2 = 1023;
    g_sw.clip_y2 = 511;
    g_sw.semi_trans_enabled = 0;
    g_sw.semi_trans_mode = 0;
    g_sw.mask_set_bit = 0;
    g_sw.mask_check_bit = 0;
    g_sw.tw_mask_x = g_sw.tw_mask_y = g_sw.tw_off_x = g_sw.tw_off_y = 0;
    // 16 is the neutral factor, since modulation multiplies a channel by it and shifts down by 4:
    // 20 * 16 >> 4 is 20 again.
    g_sw.mod_r = g_sw.mod_g = g_sw.mod_b = 16;
    g_sw.raw_texture = 0;
    g_sw.texture_filter_req = 0;
    g_sw.texture_filter = 0;
}

// Swaps the pointer alone and keeps the drawing state that sw_renderer_init would reset.
void sw_renderer_rebind_vram(uint16_t* vram) { g_sw.vram = vram; }

// Answers the scale in force, which may differ from the one asked for: below 2 gives 1, above 4
// gives 4, and a failed allocation gives 1.
int sw_renderer_set_scale(int scale) {
    std::free(g_sw.hr);
    g_sw.hr = nullptr;
    // The wide surfaces are sized by the scale, so they have to go before it changes; their row
    // stride would no longer match otherwise.
    sw_wide_free_all();
    int s = scale < 2 ? 1 : (scale > 4 ? 4 : scale);
    g_sw.scale = s;
    g_sw.hr_w = 1024;
    g_sw.hr_h = 512;
    if (scale >= 2) {
        // Starts zeroed rather than filled from video memory. At scale 4 it holds 4096 by 2048
        // pixels, 16 MiB.
        g_sw.hr = (uint16_t*)std::calloc((size_t)(512 * s) * (size_t)(1024 * s), sizeof(uint16_t));
        if (g_sw.hr) {
            g_sw.hr_w = 1024 * s;
            g_sw.hr_h = 512 * s;
        } else {
            // hr_w and hr_h still have their native values here, so with scale 1 the fields agree
            // with the null hr.
            g_sw.scale = 1;
        }
    }
    return g_sw.scale;
}

int sw_renderer_scale() { return g_sw.scale; }

void sw_set_faithful_authority(int on) {
    g_sw.faithful_authority = on;
    // The request is kept apart from the filter in force, so switching authority off brings the
    // requested filter back.
    g_sw.texture_filter = on ? 0 : g_sw.texture_filter_req;
    if (on) {
        // Hints already stored for the next triangle are dropped too, so it is drawn from its
        // integer coordinates.
        g_sw.precise_valid = 0;
        g_sw.perspective_valid = 0;
    }
}

int sw_faithful_authority() { return g_sw.faithful_authority; }

int sw_set_texture_filter(int on) {
    g_sw.texture_filter_req = on != 0;
    g_sw.texture_filter = g_sw.texture_filter_req && !g_sw.faithful_authority;
    // Answers the request, not the effect: under faithful authority this can be 1 while
    // texture_filter stays 0.
    return g_sw.texture_filter_req;
}

int sw_texture_filter() { return g_sw.texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_sw.semi_trans_enabled = enabled;
    g_sw.semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
    g_sw.mask_set_bit = set_mask;
    g_sw.mask_check_bit = check_mask;
}

void sw_set_texture_window(uint32_t word) {
    // Four 5-bit fields from the low end: mask x, mask y, offset x, offset y. The word 0x803 gives
    // mask x 3 and offset x 2, the others 0.
    g_sw.tw_mask_x = (uint8_t)(word & 31);
    g_sw.tw_mask_y = (uint8_t)((word >> 5) & 31);
    g_sw.tw_off_x = (uint8_t)((word >> 10) & 31);
    g_sw.tw_off_y = (uint8_t)((word >> 15) & 31);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    // Reduces 8-bit factors to 5 bits, so 128 becomes the neutral 16 and 255 becomes 31, almost
    // double brightness.
    g_sw.mod_r = (uint8_t)((r & 255) >> 3);
    g_sw.mod_g = (uint8_t)((g & 255) >> 3);
    g_sw.mod_b = (uint8_t)((b & 255) >> 3);
    g_sw.raw_texture = raw;
}

// Holds 16.16 fixed-point positions for one triangle. Drawing a triangle clears precise_valid at
// its end, so the call has to come before each triangle that is to use them.
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    g_sw.precise_x16[0] = x0;
    g_sw.precise_y16[0] = y0;
    g_sw.precise_x16[1] = x1;
    g_sw.precise_y16[1] = y1;
    g_sw.precise_x16[2] = x2;
    g_sw.precise_y16[2] = y2;
    g_sw.precise_valid = valid && !g_sw.faithful_authority;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_sw.perspective_q[0] = q0;
    g_sw.perspective_q[1] = q1;
    g_sw.perspective_q[2] = q2;
    // The span code interpolates q and divides by it, so each must be above zero; a NaN fails
    // these comparisons as well.
    bool positive = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    g_sw.perspective_valid = positive && !g_sw.faithful_authority;
    // Counts usable hints even while faithful authority keeps them from being applied.
    if (positive) g_sw.perspective_triangles++;
}

int sw_perspective_triangle_count() { return g_sw.perspective_triangles; }

static int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    // Both corners are inclusive and are not swapped: x1 = 200 with x2 = 100 leaves triangle spans
    // empty. The clamp keeps the clip inside video memory.
    g_sw.clip_x1 = clampi(x1, 0, 1023);
    g_sw.clip_y1 = clampi(y1, 0, 511);
    g_sw.clip_x2 = clampi(x2, 0, 1023);
    g_sw.clip_y2 = clampi(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_sw.clip_x1;
    if (y1) *y1 = g_sw.clip_y1;
    if (x2) *x2 = g_sw.clip_x2;
    if (y2) *y2 = g_sw.clip_y2;
}

// The GP0 execution adds the drawing offset to every vertex before calling the backend.
void sw_set_draw_offset(int x, int y) {
    (void)x;
    (void)y;
}

// ---- targets ----

RasterTarget sw_target_1x() {
    return RasterTarget{g_sw.vram, 1024, 512, 1, g_sw.clip_x1, g_sw.clip_y1, g_sw.clip_x2, g_sw.clip_y2};
}

RasterTarget sw_target_hr() {
    int s = g_sw.scale;
    // The last native pixel covers a whole block, hence s - 1 on the inclusive far edges: clip_x2
    // = 319 at scale 2 ends at 639.
    return RasterTarget{g_sw.hr,
                        g_sw.hr_w,
                        g_sw.hr_h,
                        s,
                        s * g_sw.clip_x1,
                        s * g_sw.clip_y1,
                        s * g_sw.clip_x2 + s - 1,
                        s * g_sw.clip_y2 + s - 1};
}

RasterTarget sw_target_wide() {
    int s = g_sw.scale;
    // Across, the clip comes from the view's pads and not from the draw area, which bounds the
    // rows alone. Width 428 with a right pad of 10 at scale 2 ends at 2 * 418 - 1 = 835.
    return RasterTarget{g_sw.wide_cur,
                        s * g_sw.wide_w,
                        512 * s,
                        s,
                        s * g_sw.view_pad_left,
                        s * g_sw.clip_y1,
                        s * (g_sw.wide_w - g_sw.view_pad_right) - 1,
                        s * g_sw.clip_y2 + s - 1};
}

// Rounds halves away from zero on both sides: at s = 1, 0x18000 (1.5) gives 2 and -0x18000 gives
// -2. Negative products are negated first because a plain shift would round them downwards. The
// product needs 64 bits.
int32_t sw_round_fixed(int32_t v16, int32_t s) {
    int64_t p = (int64_t)v16 * s;
    if (p >= 0) return (int32_t)((p + 0x8000) >> 16);
    return (int32_t)(-((0x8000 - p) >> 16));
}

int sw_backdrop_stretch_active() {
    // The last test keeps the width between the margins positive; sw_backdrop_stretch_x divides by
    // it, so call that only after this answers true.
    return g_ws_bd_stretch_on && g_sw.wide_w >= 1 && psx_ws_prim_in_backdrop() && g_sw.wide_w - 2 * g_sw.wide_off > 0;
}

// Scales x about the centre of the area between the margins. With wide_w 400, margin 40, base 0
// and no percentage set, the centre is 160 and the factor 400 / 320 = 1.25, so 0 goes to -40 and
// 320 to 360. A percentage of 1 or more replaces that factor.
int32_t sw_backdrop_stretch_x(int32_t x) {
    int g = g_sw.wide_w - 2 * g_sw.wide_off;
    float c = (float)g_sw.wide_cur_base + (float)g * 0.5f;
    float f = g_ws_bd_stretch_pct >= 1 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_sw.wide_w / (float)g;
    float r = ((float)x - c) * f + c;
    return (int32_t)(r >= 0.0f ? r + 0.5f : r - 0.5f);
}

// ---- pixel access and transfers ----

void sw_vram_write(int x, int y, uint16_t value) {
    x &= 1023;
    y &= 511;
    g_sw.vram[y * 1024 + x] = value;
    // The scaled copy takes the value as a block of s by s pixels. x and y are wrapped already, so
    // the block cannot leave the surface.
    if (g_sw.hr) {
        int s = g_sw.scale;
        for (int k = 0; k < s; ++k)
            for (int l = 0; l < s; ++l) g_sw.hr[(size_t)(s * y + k) * g_sw.hr_w + s * x + l] = value;
    }
    gpu_vram_dirty_mark_row((uint32_t)y);
}

uint16_t sw_vram_read(int x, int y) { return g_sw.vram[(y & 511) * 1024 + (x & 1023)]; }

static void hr_put_block(int x, int y, uint16_t value) {
    int s = g_sw.scale;
    for (int k = 0; k < s; ++k) {
        uint16_t* row = g_sw.hr + (size_t)((s * y + k) % g_sw.hr_h) * g_sw.hr_w;
        for (int l = 0; l < s; ++l) row[(s * x + l) % g_sw.hr_w] = value;
    }
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* source) {
    // Source rows are packed, w pixels apart, with no padding between them.
    if (w <= 0 || h <= 0 || !source || !g_sw.vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_sw.vram, source, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        // The scaled copy is rebuilt from video memory, so this has to follow the memcpy.
        if (g_sw.hr && g_sw.scale >= 2) {
            for (int yy = 0; yy < 512; ++yy)
                for (int xx = 0; xx < 1024; ++xx) hr_put_block(xx, yy, g_sw.vram[yy * 1024 + xx]);
        }
        return;
    }
    int x0 = x & 1023, y0 = y & 511;
    // Whole rows can be copied only if nothing wraps and no scaled copy needs each pixel repeated.
    if (y0 + h <= 512 && x0 + w <= 1024 && !g_sw.hr) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_sw.vram + (y0 + i) * 1024 + x0, source + (size_t)i * w, (size_t)w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    // The general form wraps each pixel on its own: x = 1020 with w = 8 fills columns 1020 to
    // 1023, then 0 to 3.
    for (int i = 0; i < h; ++i) {
        int row = (y + i) & 511;
        for (int j = 0; j < w; ++j) {
            int col = (x + j) & 1023;
            uint16_t p = source[(size_t)i * w + j];
            g_sw.vram[row * 1024 + col] = p;
            if (g_sw.hr) hr_put_block(col, row, p);
        }
        gpu_vram_dirty_mark_row((uint32_t)row);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* destination) {
    if (w <= 0 || h <= 0 || !destination || !g_sw.vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(destination, g_sw.vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    // Pixels are taken from native memory at any scale; the scaled copy is not read back.
    int x0 = x & 1023, y0 = y & 511;
    if (y0 + h <= 512 && x0 + w <= 1024) {
        for (int i = 0; i < h; ++i)
            std::memcpy(destination + (size_t)i * w, g_sw.vram + (y0 + i) * 1024 + x0, (size_t)w * sizeof(uint16_t));
        return;
    }
    for (int i = 0; i < h; ++i) {
        int row = (y + i) & 511;
        for (int j = 0; j < w; ++j) destination[(size_t)i * w + j] = g_sw.vram[row * 1024 + ((x + j) & 1023)];
    }
}

// Stores colour over n pixels from p: 32 a pass, then 8, the last eight overlapping the ones before.
static void fill_run(uint16_t* p, int n, uint16_t colour) {
    int j = 0;
#if SW_SSE2
    if (n >= 8) {
        const __m128i c = _mm_set1_epi16((int16_t)colour);
        for (; j + 32 <= n; j += 32) {
            __m128i* q = reinterpret_cast<__m128i*>(p + j);
            _mm_storeu_si128(q, c), _mm_storeu_si128(q + 1, c), _mm_storeu_si128(q + 2, c), _mm_storeu_si128(q + 3, c);
        }
        for (; j + 8 <= n; j += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), c);
        // For n = 45 the loops stop at j = 40 and this store covers pixels 37 to 44. The n >= 8
        // test above keeps it from starting before p.
        if (j < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 8), c);
        return;
    }
#endif
    for (; j < n; ++j) p[j] = colour;
}

// Stores the colour as given: draw area, mask bits and blending have no effect on a fill.
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    for (int i = 0; i < h; ++i) {
        uint16_t* row = g_sw.vram + ((y + i) & 511) * 1024;
        int x0 = x & 1023;
        if (x0 + w <= 1024) {
            fill_run(row + x0, w, colour);
        } else {
            for (int j = 0; j < w; ++j) row[(x + j) & 1023] = colour;
        }
    }
    gpu_vram_dirty_mark_rect(x & 1023, y & 511, w, h);
    if (g_sw.hr) {
        int s = g_sw.scale;
        int hx = s * (x & 1023), hy = s * (y & 511);
        for (int i = 0; i < h * s; ++i) {
            uint16_t* row = g_sw.hr + (size_t)((hy + i) % g_sw.hr_h) * g_sw.hr_w;
            for (int j = 0; j < w * s; ++j) row[(hx + j) % g_sw.hr_w] = colour;
        }
    }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // rowbuf holds one full row of 1024 pixels, so the width must not exceed that.
    if (w > 1024) w = 1024;
    const int sx0 = sx & 1023, dx0 = dx & 1023;
    if (!g_sw.hr && !g_sw.mask_check_bit && sx0 + w <= 1024 && dx0 + w <= 1024) {
        // Rows that wrap neither side, every pixel written: a row moves as one block, read whole
        // before it is written as the general form reads it.
        const uint16_t set = g_sw.mask_set_bit ? 0x8000 : 0;
        for (int i = 0; i < h; ++i) {
            const int drow = (dy + i) & 511;
            const uint16_t* src = g_sw.vram + ((sy + i) & 511) * 1024 + sx0;
            uint16_t* dst = g_sw.vram + drow * 1024 + dx0;
            // Source and destination may overlap within a row, which memcpy does not allow. Rows
            // still go top to bottom: with dy = sy + 1 and the same columns, each row copies the
            // one just written and the first row repeats downwards.
            std::memmove(dst, src, (size_t)w * sizeof(uint16_t));
            if (set)
                for (int j = 0; j < w; ++j) dst[j] |= set;
            gpu_vram_dirty_mark_row((uint32_t)drow);
        }
        return;
    }
    uint16_t rowbuf[1024];
    int s = g_sw.scale;
    uint16_t* hrbuf = nullptr;
    // Room for the scaled blocks of one native row, s lines of w * s pixels. As with rowbuf, the
    // row is read whole before any of it is written, so overlapping columns do not feed back.
    if (g_sw.hr) hrbuf = (uint16_t*)std::malloc((size_t)s * s * w * sizeof(uint16_t));
    for (int i = 0; i < h; ++i) {
        int srow = (sy + i) & 511;
        for (int j = 0; j < w; ++j) rowbuf[j] = g_sw.vram[srow * 1024 + ((sx + j) & 1023)];
        if (hrbuf) {
            for (int k = 0; k < s; ++k) {
                const uint16_t* hrow = g_sw.hr + (size_t)((s * srow + k) % g_sw.hr_h) * g_sw.hr_w;
                for (int j = 0; j < w; ++j) {
                    int col = s * ((sx + j) & 1023);
                    for (int l = 0; l < s; ++l)
                        hrbuf[(size_t)k * w * s + (size_t)j * s + l] = hrow[(col + l) % g_sw.hr_w];
                }
            }
        }
        int drow = (dy + i) & 511;
        uint16_t set = g_sw.mask_set_bit ? 0x8000 : 0;
        for (int j = 0; j < w; ++j) {
            int dcol = (dx + j) & 1023;
            uint16_t* p = g_sw.vram + drow * 1024 + dcol;
            // Only the native pixel's bit 15 is tested, so a pixel and its scaled block are kept
            // or replaced together.
            if (g_sw.mask_check_bit && (*p & 0x8000)) continue;
            *p = rowbuf[j] | set;
            if (hrbuf) {
                for (int k = 0; k < s; ++k) {
                    uint16_t* hrow = g_sw.hr + (size_t)((s * drow + k) % g_sw.hr_h) * g_sw.hr_w;
                    for (int l = 0; l < s; ++l)
                        hrow[(s * dcol + l) % g_sw.hr_w] = hrbuf[(size_t)k * w * s + (size_t)j * s + l] | set;
                }
            }
        }
        gpu_vram_dirty_mark_row((uint32_t)drow);
    }
    std::free(hrbuf);
}

// ---- texel filter ----

float sw_filter_offset(int scale) {
    if (scale <= 0) return 0.484375f;
    // Half a target pixel less 1/64 of a texel: 0.484375 at scale 1, 0.234375 at scale 2. An
    // integer coordinate at scale 1 thus lands just below the texel's centre.
    return 0.5f / (float)scale - 0.015625f;
}

// Without a texture window, a neighbour outside the primitive's own texels is replaced by the edge
// one: with limits 16 to 31, u = 32 reads 31. This keeps adjoining images on the page from
// bleeding in.
static int clamp_u(int u, bool window) {
    if (window) return u;
    return clampi(u, g_sw.uv_lim[0], g_sw.uv_lim[2]);
}

static int clamp_v(int v, bool window) {
    if (window) return v;
    return clampi(v, g_sw.uv_lim[1], g_sw.uv_lim[3]);
}

// Tells whether the inclusive rectangle touches the texture page or the palette. The whole page
// counts, not just the texels used, so true may be answered for a primitive that never reads what
// it draws.
bool sw_source_meets(const SwTexelSource& s, int x0, int y0, int x1, int y1) {
    // Columns of a page: 256 texels of 15 bits, 128 words of two 8-bit or 64 of four 4-bit ones.
    const int words = s.depth >= 2 ? 256 : (s.depth == 1 ? 128 : 64);
    if (sw_ring_meets(s.xbase, words, 1024, x0, x1) && sw_ring_meets(s.page_y, 256, 512, y0, y1)) return true;
    if (s.depth >= 2) return false;
    // The palette's row is recovered from its pointer's distance into video memory, at 1024 words
    // a row.
    const int clut_y = (int)((s.clut_row - s.vram) / 1024);
    return clut_y >= y0 && clut_y <= y1 && sw_ring_meets(s.clut_x, s.depth == 1 ? 256 : 16, 1024, x0, x1);
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    bool window = g_sw.tw_mask_x != 0 || g_sw.tw_mask_y != 0;
    // floor, unlike a cast, keeps the fraction positive: -0.25 becomes texel -1, wrapped to 255,
    // with fraction 0.75.
    float fu_floor = std::floor(u), fv_floor = std::floor(v);
    int ub = (int)fu_floor & 255, vb = (int)fv_floor & 255;
    int fu = (int)((u - fu_floor) * 256.0f), fv = (int)((v - fv_floor) * 256.0f);
    // Texel centres lie at 128, so the neighbour is the previous texel below that and the next one
    // above. The weight is the distance from the centre: fu = 64 takes 64/256 from the texel
    // before and 192/256 from its own.
    int du = fu < 128 ? -1 : 1, dv = fv < 128 ? -1 : 1;
    int wu = std::abs(fu - 128), wv = std::abs(fv - 128);
    if (wu > 128) wu = 128;
    if (wv > 128) wv = 128;
    uint16_t t00 = texel_fetch(clamp_u(ub, window), clamp_v(vb, window), texpage, clut_x, clut_y);
    // The nearest texel alone decides transparency, so filtering does not widen or shrink an
    // image's outline.
    if (t00 == 0) return 0;
    int u1 = (ub + du) & 255, v1 = (vb + dv) & 255;
    uint16_t t10 = texel_fetch(clamp_u(u1, window), clamp_v(vb, window), texpage, clut_x, clut_y);
    uint16_t t01 = texel_fetch(clamp_u(ub, window), clamp_v(v1, window), texpage, clut_x, clut_y);
    uint16_t t11 = texel_fetch(clamp_u(u1, window), clamp_v(v1, window), texpage, clut_x, clut_y);
    // Transparent neighbours get no weight and the sum is divided by what remains, so edges do not
    // darken. wu and wv are at most 128, which keeps w00 at 16384 or more and W above zero.
    int w00 = (256 - wu) * (256 - wv);
    int w10 = t10 ? wu * (256 - wv) : 0;
    int w01 = t01 ? (256 - wu) * wv : 0;
    int w11 = t11 ? wu * wv : 0;
    int W = w00 + w10 + w01 + w11;
    const uint16_t t[4] = {t00, t10, t01, t11};
    const int wt[4] = {w00, w10, w01, w11};
    int r = 0, g = 0, b = 0, m = 0;
    for (int i = 0; i < 4; ++i) {
        r += wt[i] * (t[i] & 31);
        g += wt[i] * ((t[i] >> 5) & 31);
        b += wt[i] * ((t[i] >> 10) & 31);
        if (t[i] & 0x8000) m += wt[i];
    }
    uint16_t out = (uint16_t)((r / W) | ((g / W) << 5) | ((b / W) << 10));
    // Bit 15 cannot be averaged: it is set when texels holding at least half the weight have it.
    if (2 * m >= W) out |= 0x8000;
    return out;
}

static void limits_finish(int* lo, int* hi) {
    // Limits in different blocks of 256 would come out reversed once wrapped, so the full range is
    // used: 250 to 260 gives 0 to 255, while 256 to 270 gives 0 to 14.
    if ((*lo ^ *hi) > 255) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

static void tri_axis_limits(const int x[3], const int y[3], const int t[3], int* lo, int* hi) {
    *lo = t[0];
    *hi = t[0];
    for (int i = 1; i < 3; ++i) {
        if (t[i] < *lo) *lo = t[i];
        if (t[i] > *hi) *hi = t[i];
    }
    // With perspective the coordinate does not change evenly over the triangle, so its limits stay
    // untrimmed.
    if (!g_sw.perspective_valid) {
        // a is twice the signed area; nx and ny are the coordinate's slopes across and down, times
        // a. Only their signs matter, so nothing is divided.
        int64_t a = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
        int64_t nx = (int64_t)t[0] * (y[1] - y[2]) + (int64_t)t[1] * (y[2] - y[0]) + (int64_t)t[2] * (y[0] - y[1]);
        int64_t ny = (int64_t)t[0] * (x[2] - x[1]) + (int64_t)t[1] * (x[0] - x[2]) + (int64_t)t[2] * (x[1] - x[0]);
        // Trims only where the coordinate follows a single axis; a slope on both, or on neither,
        // gives g = 0.
        int64_t g = nx == 0 ? ny : (ny == 0 ? nx : 0);
        if (a < 0) g = -g;
        // The right and bottom edges are not drawn, so the value there is never reached. Vertices
        // (0,0), (16,0), (0,16) with u 0, 16, 0 give g = 256 and limits 0 to 15; mirrored u of 16,
        // 0, 16 gives 1 to 16.
        if (g > 0 && *lo < *hi) {
            *hi -= 1;
        } else if (g < 0 && *lo < *hi) {
            *lo += 1;
        }
    }
    limits_finish(lo, hi);
}

// Call this before the triangle is drawn, as drawing clears the perspective_valid it depends on.
// uv_lim holds low u, low v, high u, high v.
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    tri_axis_limits(x, y, u, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
    tri_axis_limits(x, y, v, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
}

// b is the exclusive end and may lie below a for a flipped image: 0 to 16 gives 0 to 15, 16 to 0
// gives 1 to 16, and equal ends keep their one value.
static void rect_axis_limits(int a, int b, int* lo, int* hi) {
    *hi = a > b ? a : b;
    if (b > a) *hi -= 1;
    *lo = a < b ? a : b;
    if (*lo < *hi && b < a) *lo += 1;
    limits_finish(lo, hi);
}

void sw_rect_uv_limits(int u0, int u1, int v0, int v1) {
    rect_axis_limits(u0, u1, &g_sw.uv_lim[0], &g_sw.uv_lim[2]);
    rect_axis_limits(v0, v1, &g_sw.uv_lim[1], &g_sw.uv_lim[3]);
}

// ---- backend table ----

static void sw_wide_set_target_slot(int key) { (void)sw_wide_set_target(key); }

// Slots left out have no software form: dithering, depth, high-definition notes and the
// upload window.
const GpuBackend SW_BACKEND = {
    .name = "software",
    .init = sw_renderer_init,
    .set_scale = sw_renderer_set_scale,
    .scale = sw_renderer_scale,
    .set_texture_filter = sw_set_texture_filter,
    .texture_filter = sw_texture_filter,
    .set_semi_transparency = sw_set_semi_transparency,
    .set_mask_bits = sw_set_mask_bits,
    .set_texture_window = sw_set_texture_window,
    .set_color_modulation = sw_set_color_modulation,
    .set_precise_triangle = sw_set_precise_triangle,
    .set_perspective_triangle = sw_set_perspective_triangle,
    .fill_rect = sw_fill_rect,
    .copy_rect = sw_copy_rect,
    .draw_flat_triangle = sw_draw_flat_triangle,
    .draw_gouraud_triangle = sw_draw_gouraud_triangle,
    .draw_textured_triangle = sw_draw_textured_triangle,
    .draw_shaded_textured_triangle = sw_draw_shaded_textured_triangle,
    .draw_flat_rect = sw_draw_flat_rect,
    .draw_textured_rect = sw_draw_textured_rect,
    .draw_textured_rect_scaled = sw_draw_textured_rect_scaled,
    .draw_line = sw_draw_line,
    .draw_shaded_line = sw_draw_shaded_line,
    .render_display = sw_render_display,
    .render_display_hires = sw_render_display_hires,
    .vram_write = sw_vram_write,
    .vram_read = sw_vram_read,
    .vram_transfer_in = sw_vram_transfer_in,
    .vram_transfer_out = sw_vram_transfer_out,
    .set_draw_area = sw_set_draw_area,
    .get_draw_area = sw_get_draw_area,
    .set_draw_offset = sw_set_draw_offset,
    .wide_configure = sw_wide_configure,
    .wide_set_view = sw_wide_set_view,
    .wide_set_target = sw_wide_set_target_slot,
    .wide_disable_target = sw_wide_disable_target,
    .wide_clear = sw_wide_clear,
    .wide_clear_margins = sw_wide_clear_margins,
    .render_wide_display = sw_render_wide_display,
    .wide_dump_full = sw_wide_dump_full,
};
