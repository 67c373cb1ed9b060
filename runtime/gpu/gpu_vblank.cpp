// Vertical blank, deferred presentation and the displayed-pixel read-out.
#include "runtime/gpu/gpu_vblank.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/exec/env_table.h"
#include "runtime/exec/host_share.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"

// Set to 1 when a presentation is owed; gpu_vblank_flush_present pays it.
uint8_t s_present_pending = 0;
// Nonzero while a flush is running, so that a callback which reaches the flush again returns at
// once.
uint8_t s_flushing_present = 0;
int32_t g_doff_cnt_last = 0, g_doff_min_last = 0, g_doff_max_last = 0;
// Frames since each side was last seen; 255 stands for long ago or never.
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
uint16_t split_recent_display_w = 0, split_recent_display_h = 0;

static void (*vblank_callback)() = nullptr;
static uint32_t s_screen_kind_cfg = 0;
// Zero makes the next 15-bit pixel read rebuild the table.
static uint8_t s_screen_lut_init = 0;
// Null means that pixels are expanded by plain shifts.
static uint8_t* s_screen_lut = nullptr;

// ---- vertical blank ----

static uint8_t age_step(uint8_t age, uint8_t seen) {
    if (seen) return 0;
    // The age sticks at 255, since wrapping to 0 would read as seen just now.
    return age < 255 ? (uint8_t)(age + 1) : 255;
}

// Closes the frame's statistics first, then raises the interrupt, then presents or defers, so the
// mod hook, the interrupt and the callback find the finished frame's figures in the "last" and
// "recent" variables.
extern "C" void gpu_vblank_tick(void) {
    GpuState& g = g_gpu;
    g.lcf ^= 1;
    g_gpu_links.timeline_note(1, (uint32_t)g.lcf, 0);
    if (g.vertical_interlace) g.interlace_field = (~g.lcf) & 1;

    // A frame without any drawing offset keeps the figures of the last frame that had one.
    if (g_doff_cnt_this != 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    // The range starts inverted, with the minimum very high and the maximum very low, so the first
    // offset can replace both.
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = (int32_t)0x80000001u;
    g_doff_cnt_this = 0;

    SplitTrace& t = split_trace_this;
    // Ages measured at another display size say nothing about this one, so they restart. A width
    // of zero means no size was noted this frame, and the known size stays.
    if (t.width != 0 && (t.width != split_recent_display_w || t.height != split_recent_display_h)) {
        split_recent_left_age = 255;
        split_recent_right_age = 255;
        split_recent_display_w = t.width;
        split_recent_display_h = t.height;
    }
    split_recent_left_age = age_step(split_recent_left_age, t.left_seen);
    split_recent_right_age = age_step(split_recent_right_age, t.right_seen);
    t = SplitTrace{};

    gpustat_poll_count = 0;
    g_gpu_links.mod_on_vblank();
    g_gpu_links.irq_raise(0, 0);
    if (vblank_callback) {
        if (!g_gpu_links.netplay_active()) {
            // The value returned on entry goes back on leaving, so the two calls must enclose the
            // callback as a pair.
            const uint8_t back = host_share_enter(HOST_PART_PRESENT);
            vblank_callback();
            host_share_leave(back);
        } else {
            // In netplay the callback is not run here; the request waits for
            // gpu_vblank_flush_present.
            s_present_pending = 1;
        }
    }
}

void gpu_set_vblank_callback(void (*callback)()) { vblank_callback = callback; }

void gpu_vblank_flush_present() {
    // Early returns leave the request pending, so a later call can still present it.
    if (s_flushing_present || !(s_present_pending & 1) || g_gpu_links.in_exception()) return;
    bool netplay = g_gpu_links.netplay_active() != 0;
    if (netplay && g_gpu_links.hold_present_for_card()) return;
    if (netplay) {
        // Two places in the game's code where a presentation would tear its frame.
        uint32_t pc = g_gpu_links.compiled_irq_resume_pc();
        // The resume address has priority and the last check address stands in when it is zero.
        // The sticky block address is asked only if both are zero.
        if (pc == 0) pc = g_gpu_links.last_irq_check_pc();
        auto unsafe = [](uint32_t a) { return a == 0x8006CD54u || a == 0x800768C8u; };
        if (unsafe(pc)) return;
        if (pc == 0 && unsafe(g_gpu_links.rb_sticky_bb_pc())) return;
    }
    s_flushing_present = 1;
    if (s_present_pending == 1) {
        while (s_present_pending == 1) {
            // Cleared before the callback, so a request made during it survives and the loop
            // presents once more.
            s_present_pending = 0;
            if (vblank_callback) vblank_callback();
        }
    }
    s_flushing_present = 0;
}

void gpu_vblank_arm_deferred_present() {
    if (s_present_pending == 0) s_present_pending = 1;
}

uint8_t gpu_vblank_present_pending() { return s_present_pending; }

// Drops both the request and the guard, unlike the release function below, which leaves a request
// pending.
extern "C" void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

// ---- screen colour table ----

namespace {

struct Mat3 {
    double m[3][3];
};

Mat3 mul(const Mat3& a, const Mat3& b) {
    // The result must start at zero because the loops add into it.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// Adjugate divided by the determinant. The determinant must not be zero, which holds for three
// primaries that do not lie on one line.
Mat3 inverse(const Mat3& a) {
    const double(*m)[3] = a.m;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// RGB to XYZ for primaries (x, y) pairs {r, g, b}, white D65 at Y = 1.
Mat3 rgb_to_xyz(const double p[3][2]) {
    Mat3 prim{};
    for (int c = 0; c < 3; ++c) {
        double x = p[c][0], y = p[c][1];
        // Each column is one primary scaled to Y = 1. For red at (0.64, 0.33), X is about 1.939
        // and Z about 0.091.
        prim.m[0][c] = x / y;
        prim.m[1][c] = 1.0;
        prim.m[2][c] = (1.0 - x - y) / y;
    }
    const double wx = 0.3127, wy = 0.329;
    double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    Mat3 inv = inverse(prim);
    double s[3];
    // Solves for how much of each primary adds up to white; scaling the columns by it makes RGB
    // (1, 1, 1) land exactly on the white point.
    for (int i = 0; i < 3; ++i) s[i] = inv.m[i][0] * white[0] + inv.m[i][1] * white[1] + inv.m[i][2] * white[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) prim.m[r][c] *= s[c];
    return prim;
}

double srgb_encode(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

double clamp01(double c) { return c < 0.0 ? 0.0 : (c > 1.0 ? 1.0 : c); }

}  // namespace

// The caller owns the table and releases it with color_lut_destroy. Null is returned when memory
// runs out.
uint8_t* color_lut_create(const ScreenLutParams* params) {
    // Zeroed memory leaves the marker at byte 98304, just after the 32768 three-byte entries, at 0
    // for the real screen kinds.
    uint8_t* t = (uint8_t*)std::calloc(SCREEN_LUT_BYTES, 1);
    if (!t) return nullptr;
    uint32_t kind = params ? params->kind : 0;
    // Null parameters count as kind 0 and end here, so the code below can read params freely.
    if (kind < 1 || kind > 3) {
        for (uint32_t v = 0; v < 32768; ++v) {
            uint32_t c5[3] = {v & 31, (v >> 5) & 31, (v >> 10) & 31};
            // The top bits are repeated at the bottom to fill the full range: 31 becomes 255 and
            // 16 becomes 132.
            for (int i = 0; i < 3; ++i) t[3 * v + i] = (uint8_t)((c5[i] << 3) | (c5[i] >> 2));
        }
        t[98304] = 1;
        return t;
    }
    static const double k_ntsc[3][2] = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}};
    static const double k_trinitron[3][2] = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}};
    static const double k_srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    static const double k_p3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
    // A negative strength selects the kind's default: 0 for kind 1 and 0.25 for kind 2, which
    // gives a gamma of 2.5. Values above 1 act as 1, and kind 3 ignores strength.
    double s = params->strength;
    double gamma, gain, lift;
    const double(*prim)[2] = k_ntsc;
    if (kind == 1) {
        if (s < 0) s = 0.0;
        gamma = 2.4 + 0.4 * (s < 1.0 ? s : 1.0);
        gain = 0.92;
        lift = 0.004;
    } else if (kind == 2) {
        if (s < 0) s = 0.25;
        gamma = 2.4 + 0.4 * (s < 1.0 ? s : 1.0);
        gain = 0.9;
        lift = 0.012;
    } else {
        prim = k_trinitron;
        gamma = 2.35;
        gain = 0.95;
        lift = 0.002;
    }
    // Applied from right to left: screen RGB to XYZ, then XYZ to the target's RGB. Both sides
    // share one white point, so greys stay neutral.
    Mat3 conv = mul(inverse(rgb_to_xyz(params->target == 1 ? k_p3 : k_srgb)), rgb_to_xyz(prim));
    // A channel has only 32 levels, so the power is computed 32 times here and not for every table
    // entry.
    double lin[32];
    for (int c = 0; c < 32; ++c) {
        double l = std::pow(c / 31.0, gamma) * gain;
        lin[c] = l < 1.0 ? l : 1.0;
    }
    for (uint32_t v = 0; v < 32768; ++v) {
        double in[3] = {lin[v & 31], lin[(v >> 5) & 31], lin[(v >> 10) & 31]};
        for (int i = 0; i < 3; ++i) {
            double c = conv.m[i][0] * in[0] + conv.m[i][1] * in[1] + conv.m[i][2] * in[2];
            // Colours outside the target's range are cut before the lift, so that no channel ends
            // up darker than the lifted black.
            c = clamp01(c);
            // Raises black and leaves 1.0 where it is. With a lift of 0.004, black comes out as 13
            // of 255 after encoding.
            c = c * (1.0 - lift) + lift;
            c = srgb_encode(c);
            t[3 * v + i] = (uint8_t)(clamp01(c) * 255.0 + 0.5);
        }
    }
    return t;
}

void color_lut_destroy(uint8_t* table) { std::free(table); }

int color_lut_is_passthrough(const uint8_t* table) { return table ? table[98304] : 0; }

void color_lut_map555(const uint8_t* table, uint32_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
    // Bit 15 is not part of the colour and is masked off, which also keeps the index inside the
    // table.
    uint32_t o = 3 * (pixel & 0x7FFF);
    *r = table[o];
    *g = table[o + 1];
    *b = table[o + 2];
}

// The position in the list is the kind number. Matching is exact, including case, and the output
// is written only on a match.
int screen_kind_from_name(const char* name, int* kind) {
    static const char* const k_names[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name) return 0;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(name, k_names[i]) == 0) {
            if (kind) *kind = i;
            return 1;
        }
    return 0;
}

// An unknown kind falls back to 0. The table is only marked stale here and is rebuilt when a
// 15-bit pixel is next read.
void gpu_set_screen_kind(uint32_t kind) {
    if (kind >= 4) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

// Returns the configured kind, even when PSX_SCREEN overrides it for the table.
uint32_t gpu_screen_kind() { return s_screen_kind_cfg; }

static void rebuild_screen_lut() {
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int kind = (int)s_screen_kind_cfg;
    int env_kind = 0;
    if (screen_kind_from_name(env_get("PSX_SCREEN"), &env_kind)) kind = env_kind;
    if (kind != 0) {
        // Strength -1 asks for the kind's default, and target 0 selects the sRGB primaries.
        ScreenLutParams p{(uint32_t)kind, -1.0, 0};
        s_screen_lut = color_lut_create(&p);
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
    // Set even when no table could be made, so that a failed allocation is not tried again for
    // every pixel.
    s_screen_lut_init = 1;
}

// ---- displayed pixels ----

static uint8_t line_byte(const uint16_t* image, uint32_t line, uint32_t c) {
    // Here c counts bytes along a line of 1024 16-bit words, low byte first; lines wrap after 512.
    uint16_t p = image[(line & 511) * 1024 + (c >> 1)];
    return (uint8_t)((c & 1) ? p >> 8 : p);
}

void gpu_display_pixel_rgb_in(const uint16_t* image, const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                              uint8_t* g, uint8_t* b) {
    if (info->depth24) {
        // Three bytes per pixel, while display_x counts 16-bit units and is therefore doubled.
        uint32_t c = 3 * x + 2 * (info->display_x & 0x3FF);
        uint32_t line = y + info->display_y;
        // A line has 2048 bytes, so 2045 is the last start with room for three. From display_x 0,
        // pixel 681 starts at 2043 and is read; pixel 682 would start at 2046 and is black.
        if (c <= 2045) {
            *r = line_byte(image, line, c);
            *g = line_byte(image, line, c + 1);
            *b = line_byte(image, line, c + 2);
        } else {
            *r = *g = *b = 0;
        }
        return;
    }
    // Unlike the 24-bit path, 15-bit pixels wrap round at the right and bottom edges of video
    // memory.
    uint16_t p = image[((y + info->display_y) & 0x1FF) * 1024 + ((x + info->display_x) & 0x3FF)];
    if (!s_screen_lut_init) rebuild_screen_lut();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = (uint8_t)((p << 3) & 0xF8);
    *g = (uint8_t)((p >> 2) & 0xF8);
    *b = (uint8_t)((p >> 7) & 0xF8);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
    gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb_in(vram, info, x, y, &r, &g, &b);
    return 0xFF000000u | ((uint32_t)r << 16) | ((uint32_t)g << 8) | b;
}

int gpu_display_is_depth24() { return g_gpu.display_depth & 1; }

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count) {
    uint32_t s = (2 * info->display_x) & 0x7FE;
    uint32_t line = y + info->display_y;
    uint32_t k = 0;
    // The start is always even, so 2046 is the only one without room for a pixel, and there the
    // unsigned subtraction below would wrap.
    if (s != 2046) {
        // Whole pixels that fit on the line: 682 from byte 0, and 1 from byte 2044. The rest of
        // the row is filled with opaque black.
        uint32_t n = (2045 - s) / 3 + 1;
        if (n > count) n = count;
        for (; k < n; ++k) {
            uint32_t c = s + 3 * k;
            out[k] = 0xFF000000u | ((uint32_t)line_byte(vram, line, c) << 16) |
                     ((uint32_t)line_byte(vram, line, c + 1) << 8) | line_byte(vram, line, c + 2);
        }
    }
    for (; k < count; ++k) out[k] = 0xFF000000u;
}

// Tells how many pixels from column x the uploaded data covers. With the edge at 480 and x at 0,
// 960 bytes give 320 pixels. Outside 24-bit mode the count comes back unchanged.
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t count) {
    const GpuState& g = g_gpu;
    if (count == 0 || !(g.display_depth & 1)) return count;
    uint32_t x1 = (uint32_t)g.s_d24_upload_x1;
    if (x1 == 0) return 0;
    uint32_t xs = x & 0x3FF;
    if (xs >= x1) return 0;
    uint32_t d = 2 * (x1 - xs);
    if (d <= 3) return 0;
    return d / 3 < count ? d / 3 : count;
}

void gpu_depth24_upload_span_reset() { g_gpu.s_d24_upload_x1 = 0; }

// Each call uses up one held frame: a hold of 2 answers 1, 1 and then 0.
int gpu_depth24_present_hold_tick() {
    if (g_gpu.s_d24_present_hold > 0) {
        g_gpu.s_d24_present_hold--;
        return 1;
    }
    return 0;
}

// The hold count travels in the snapshot record, so it is dropped here to keep a loaded state from
// holding back its first frames.
void gpu_depth24_on_savestate_loaded() { g_gpu.s_d24_present_hold = 0; }

// Any pointer may be null when that value is not wanted.
void gpu_get_crtc_debug(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2) {
    const GpuState& g = g_gpu;
    if (h_x1) *h_x1 = g.h_display_x1;
    if (h_x2) *h_x2 = g.h_display_x2;
    if (v_y1) *v_y1 = g.v_display_y1;
    if (v_y2) *v_y2 = g.v_display_y2;
    if (hres1) *hres1 = g.hres1;
    if (hres2) *hres2 = g.hres2;
}
