// Window geometry, the software presentation path and 24-bit staging.
#include "main/frontend/present_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag.h"
#include "diag/latency_ring.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_events.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/pad_claims.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/savestate_menu.h"
#include "main/frontend/widescreen_projection.h"
#include "render/gl/gl_renderer.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"

PsxWindowFullscreen s_window_fullscreen;
SDL_Window* sdl_window = nullptr;
SDL_Window* s_headless_gl_window = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
// Counted in pixels, not bytes.
uint64_t sdl_pixel_buf_capacity = 0;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int sdl_texture_width = 0, sdl_texture_height = 0;
// Width of the logical canvas, whose height is 480 times the video scale; sw_present_destination
// uses it when the output size is unknown.
int g_logical_w = 640;
int g_present_slow_count = 0;

namespace {

// The filter last set on the texture, or -1 before the first one, so that sw_present_frame changes
// it only when the wanted filter differs.
int s_sw_scale_nearest = -1;
PsxSdlRect s_sw_hold_src, s_sw_hold_dst;
uint8_t s_sw_hold_valid;
std::vector<uint32_t> s_black_row;
std::vector<uint32_t> s_blend_prev;
uint64_t s_blend_prev_px;
// For these three switches -1 means the environment has not been read yet; the first use stores
// the answer.
int s_frame_blend = -1;
int s_fill_screen = -1;
int s_output_aspect = -1;  // 0 the frame's own, 1 16:9, 2 21:9

// How many of the next staged 24-bit frames are still to be shown black.
uint32_t s_d24_cutover_blank;
uint8_t s_d24_saw_gap;
int s_d24_prev_mdec;

// This is 327680 pixels, so a 640x480 frame (307200) is blended and a 1280x960 one passes
// unblended.
constexpr uint32_t BLEND_MAX_PIXELS = 0x50000;

int fill_screen_on() {
    if (s_fill_screen < 0) {
        s_fill_screen = env_switch_is_one("PS1_BRINDLE_FILL_SCREEN") ? 1 : 0;
    }
    return s_fill_screen;
}

int output_aspect_override() {
    if (s_output_aspect < 0) {
        const char* v = env_get("PS1_BRINDLE_OUTPUT_ASPECT");
        // Set before the comparisons, so a missing or unknown text means no override and is not
        // looked up again.
        s_output_aspect = 0;
        if (v && std::strcmp(v, "16:9") == 0) s_output_aspect = 1;
        if (v && std::strcmp(v, "21:9") == 0) s_output_aspect = 2;
    }
    return s_output_aspect;
}

// Never returns less than 1, because the caller divides by the result.
int gcd(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a < 2 ? 1 : a;
}

constexpr PresentSdlLinks kSdlPresent = {.render_present = psx_sdl_render_present};
PresentSdlLinks s_present_links = kSdlPresent;

}  // namespace

void present_sdl_set_links(const PresentSdlLinks* links) {
    s_present_links = links ? *links : kSdlPresent;
    if (!s_present_links.render_present) s_present_links.render_present = kSdlPresent.render_present;
}

void present_sdl_render_present(SDL_Renderer* renderer) { s_present_links.render_present(renderer); }

// Settles the width first and derives the height from it at the end, so the aspect holds up to
// integer rounding. A width of zero or less asks for an automatic size; null or empty bounds mean
// no display limit.
void clamp_window_aspect_in(int* width, int* height, int num, int den, const PsxSdlRect* usable) {
    int w = *width;
    const auto no_bounds = [&] {
        if (w >= 641) return;
        if (w > 0) {
            w = 640;
            return;
        }
        // For 16:9 this gives 853 wide, which is 480 lines high; narrower shapes are raised to
        // 640.
        const int auto_w = num * 480 / den;
        w = auto_w > 640 ? auto_w : 640;
    };
    if (!usable || usable->w <= 0) {
        no_bounds();
    } else if (w > 0) {
        // The minimum comes first and the display limits after it, so a small screen can still
        // push the width below 640. For 16:9 at 1920 in 1920x1040 usable, the height would be
        // 1080, so the width drops to 1848.
        if (w < 641) w = 640;
        if (usable->h > 0) {
            if (w > usable->w) w = usable->w;
            if (den * w / num > usable->h) w = num * usable->h / den;
        }
    } else if (usable->h <= 0) {
        no_bounds();
    } else {
        // Picks a whole multiple of 240 lines, about two thirds of the usable height and at least
        // 2. With 1400 usable lines k is 3, which gives 1280x720 at 16:9.
        int k = usable->h / 360;
        if (k < 3) k = 2;
        w = num * k * 240 / den;
        if (w <= 640) w = 640;
        if (w > usable->w) w = usable->w;
        if (den * w / num > usable->h) w = num * usable->h / den;
    }
    *width = w;
    *height = den * w / num;
}

void clamp_window_aspect(int* width, int* height, int num, int den) {
    PsxSdlRect r;
    const bool ok = psx_sdl_display_usable_bounds(psx_sdl_primary_display(), &r) == 0;
    clamp_window_aspect_in(width, height, num, den, ok ? &r : nullptr);
}

// Modes are 0 windowed, 1 borderless over the display and 2 fullscreen with a display mode.
// Returns 0 on success or when the mode is already set, -1 on bad arguments or a failed step.
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* record, int mode) {
    if (!window || !record || mode < 0 || mode >= 3) return -1;
    if (mode == record->mode) return 0;
    // Saved only when leaving windowed mode. Going from 1 to 2 must not save, or the borderless
    // geometry would replace the user's window.
    if (record->mode == 0) {
        const uint32_t f = psx_sdl_window_flags(window);
        record->was_bordered = (f & PSX_SDL_WIN_BORDERLESS) ? 0 : 1;
        record->was_maximized = (f & PSX_SDL_WIN_MAXIMIZED) ? 1 : 0;
        record->was_resizable = (f & PSX_SDL_WIN_RESIZABLE) ? 1 : 0;
        // The window is restored and synchronised before it is measured; otherwise the maximized
        // size would be stored as the normal one.
        if (record->was_maximized) {
            psx_sdl_restore_window(window);
            psx_sdl_sync_window(window);
        }
        psx_sdl_window_position(window, &record->x, &record->y);
        psx_sdl_window_size(window, &record->width, &record->height);
        record->cursor_was_visible = (uint8_t)psx_sdl_cursor_visible();
    }
    const uint32_t d = psx_sdl_display_for_window(window);
    PsxSdlRect bounds{};
    PsxSdlMode chosen{};
    // The display lookups that can fail are done before the border, mode or size is changed.
    if (mode == 1) {
        if (d == 0 || psx_sdl_display_bounds(d, &bounds) != 0) return -1;
    } else if (mode == 2) {
        PsxSdlMode desktop;
        if (psx_sdl_desktop_display_mode(d, &desktop) != 0) return -1;
        if (psx_sdl_closest_fullscreen_mode(d, desktop.w, desktop.h, desktop.refresh_hz, &chosen) != 0) return -1;
        const char* want = env_get("PS1_BRINDLE_REFRESH_HZ");
        const int r = want ? std::atoi(want) : 0;
        if (r > 0) {
            PsxSdlMode alt;
            // The closest mode may be far from the request, so its rate is checked: asking for 60
            // accepts 59.94, while asking for 144 and getting 120 keeps the desktop mode.
            if (psx_sdl_closest_fullscreen_mode(d, desktop.w, desktop.h, (float)r, &alt) == 0 &&
                alt.refresh_hz >= r - 0.6f && alt.refresh_hz <= r + 0.6f) {
                chosen = alt;
                std::printf("Corvale: requested refresh %d Hz accepted at %dx%d\n", r, alt.w, alt.h);
            } else {
                std::printf("Corvale: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", r, desktop.w,
                            desktop.h, (double)desktop.refresh_hz);
            }
        }
    }
    // Leaves fullscreen first, so each target mode is built up from the same windowed starting
    // point.
    if (psx_sdl_set_window_fullscreen(window, 0) != 0) return -1;
    if (psx_sdl_set_window_fullscreen_mode(window, mode == 2 ? &chosen : nullptr) != 0) return -1;
    psx_sdl_restore_window(window);
    psx_sdl_sync_window(window);
    // Borderless returns early because the code below puts back the saved border and geometry,
    // which would undo the covering size.
    if (mode == 1) {
        psx_sdl_set_window_bordered(window, 0);
        psx_sdl_set_window_resizable(window, 0);
        psx_sdl_set_window_position(window, bounds.x, bounds.y);
        psx_sdl_set_window_size(window, bounds.w, bounds.h);
        psx_sdl_sync_window(window);
        record->mode = 1;
        psx_sdl_show_cursor(0);
        return 0;
    }
    // Shared by modes 0 and 2: a window going fullscreen also gets its saved geometry back
    // underneath.
    psx_sdl_set_window_bordered(window, record->was_bordered);
    psx_sdl_set_window_resizable(window, record->was_resizable);
    psx_sdl_set_window_size(window, record->width, record->height);
    psx_sdl_set_window_position(window, record->x, record->y);
    if (mode == 2) {
        if (psx_sdl_set_window_fullscreen(window, 1) != 0) return -1;
    } else if (record->was_maximized) {
        psx_sdl_maximize_window(window);
    }
    psx_sdl_sync_window(window);
    // Recorded after the last step that can fail, so a failed call can be tried again instead of
    // being taken for "already in this mode".
    record->mode = mode;
    psx_sdl_show_cursor(mode == 0 && record->cursor_was_visible);
    return 0;
}

// Returns 0 when no display or mode is known. The height is scaled by the pixel density and
// rounded: 1080 at 1.5 gives 1620.
unsigned psx_sdl_display_pixel_height(SDL_Window* window) {
    uint32_t d = window ? psx_sdl_display_for_window(window) : 0;
    if (d == 0) d = psx_sdl_primary_display();
    PsxSdlMode m;
    if (d == 0 || psx_sdl_current_display_mode(d, &m) != 0 || m.h <= 0) return 0;
    float density = psx_sdl_display_pixel_density(d);
    if (density <= 0.0f) density = 1.0f;
    return (unsigned)((float)m.h * density + 0.5f);
}

void configure_core_gl_context_attributes(void) { psx_sdl_gl_core_attributes(); }

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, unsigned vsync_request, unsigned) {
    SDL_Renderer* r = psx_sdl_renderer_create(window);
    if (r && vsync_request >= 2) psx_sdl_set_render_vsync(r, 1);
    return r;
}

bool ensure_sdl_pixel_buf_capacity(uint64_t pixels) {
    if (sdl_pixel_buf_capacity >= pixels) return true;
    // On failure realloc leaves the old block valid, and neither pointer nor capacity changes. On
    // success the block may have moved, so pointers kept from before the call are stale.
    void* grown = std::realloc(sdl_pixel_buf, (size_t)pixels * sizeof(uint32_t));
    if (!grown) {
        std::fprintf(stderr, "morvex: failed to allocate %zu present pixels\n", (size_t)pixels);
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t*>(grown);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

int ensure_sdl_present_texture(int w, int h) {
    if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
    // Each side only grows: a 640x240 texture asked for 320x480 becomes 640x480, so alternating
    // display modes stop recreating it.
    const int nw = w > sdl_texture_width ? w : sdl_texture_width;
    const int nh = h > sdl_texture_height ? h : sdl_texture_height;
    SDL_Texture* t = psx_sdl_texture_create(sdl_renderer, nw, nh);
    if (!t) {
        std::fprintf(stderr, "morvex: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, psx_sdl_error());
        return -1;
    }
    psx_sdl_texture_scale_linear(t, g_settings.video_aa ? 1 : 0);
    // The old texture goes only after the new one exists, so a failed creation leaves the previous
    // one usable.
    psx_sdl_texture_destroy(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = nw;
    sdl_texture_height = nh;
    s_sw_scale_nearest = g_settings.video_aa ? 0 : 1;
    return 0;
}

// Arms a short blanking when movie decoding starts in 24-bit mode. Any tick outside 24-bit mode
// clears the countdown and counts as a gap.
void depth24_cutover_tick(int depth24) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int recent = mdec_recently_active(3) ? 1 : 0;
    bool trigger;
    if (!mdec_recently_active(30)) {
        s_d24_saw_gap = 1;
        trigger = recent;
    } else {
        // With decoding seen in the last 30, a new start counts only if a gap was noted before, so
        // a movie that merely stutters is not blanked again.
        trigger = recent && s_d24_saw_gap;
    }
    // Requires the previous tick to have been idle, so it fires on the start of decoding; the next
    // two staged frames then come out black.
    if (trigger && s_d24_prev_mdec == 0) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = recent;
}

void depth24_stage_scanout(const GpuDisplayInfo* display, uint32_t* buffer, uint32_t width) {
    if (!buffer || width == 0 || display->frame_height == 0) return;
    const uint64_t total = (uint64_t)width * display->frame_height;
    // The whole frame is cleared first, so the borders above and below the picture hold no pixels
    // from an earlier frame.
    for (uint64_t i = 0; i < total; i++) buffer[i] = 0xFF000000u;
    uint32_t n = 0;
    const uint32_t top = display->top_offset;
    if (top < display->frame_height) {
        // Rows are clipped to the frame: height 240 at offset 16 in a 240-line frame copies 224.
        n = display->height < display->frame_height - top ? display->height : display->frame_height - top;
        for (uint32_t j = 0; j < n; j++)
            gpu_depth24_present_row(display, (uint32_t)(display->cut_lines + (int32_t)j),
                                    buffer + (uint64_t)(top + j) * width, width);
    }
    if (width < 8) return;
    uint32_t* rows = buffer + (uint64_t)top * width;
    if (s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        for (uint64_t i = 0; i < (uint64_t)n * width; i++) rows[i] = 0xFF000000u;
        return;
    }
    const uint32_t m = (uint32_t)g_settings.video_depth24_trailing_margin;
    if (m == 0 || width <= m) return;
    const uint32_t limit = gpu_depth24_rgb_limit(display->display_x, width);
    // Takes the smaller of the valid RGB width and the width less the margin; a limit of 0 means
    // the margin alone decides. For width 320 and margin 8, a limit of 300 keeps 300 columns and a
    // limit of 0 keeps 312.
    const uint32_t keep = (limit != 0 && limit < width) ? (limit < width - m ? limit : width - m) : width - m;
    if (keep >= width) return;
    for (uint32_t j = 0; j < n; j++)
        for (uint32_t x = keep; x < width; x++) rows[(uint64_t)j * width + x] = 0xFF000000u;
}

void adaptive_display_aspect_tick(void) {
    if (!sdl_window || !g_ws_adaptive_view) return;
    int w = 0, h = 0;
    psx_sdl_window_size(sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int num, den;
    // The w - 1 allows one pixel of slack, so a 641x480 window still counts as 4:3. Narrower
    // windows are held at 4:3 as well.
    if (3 * (w - 1) <= 4 * h) {
        num = 4;
        den = 3;
    } else if (g_ws_adaptive_max_num > 0 && g_ws_adaptive_max_den > 0 &&
               (int64_t)g_ws_adaptive_max_den * w >= (int64_t)g_ws_adaptive_max_num * h) {
        num = g_ws_adaptive_max_num;
        den = g_ws_adaptive_max_den;
    } else {
        const int g = gcd(w, h);
        num = w / g;
        den = h / g;
    }
    if (g_ws_native_wide && 3 * num > 4 * den) gl_renderer_fit_wide_aspect(&num, &den, gpu_ws_display_width());
    // Most ticks end here; the renderer, logical size and projection are updated only when the
    // aspect really changed.
    if (num == g_settings.video_aspect_num && den == g_settings.video_aspect_den) return;
    g_settings.video_aspect_num = num;
    g_settings.video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) {
        g_logical_w = num * g_settings.video_scale * 480 / den;
        psx_sdl_set_logical_presentation(sdl_renderer, g_logical_w, 480 * g_settings.video_scale);
    }
    refresh_widescreen_projection();
}

// Centres the picture in the output at the chosen aspect. Without a known output size it works in
// logical coordinates instead, and the aspect and fill overrides do not apply.
PsxSdlRect sw_present_destination(int present_lines, int aspect43, int scale, int output_w, int output_h) {
    PsxSdlRect d;
    const int p = present_lines;
    if (output_w <= 0 || output_h <= 0) {
        d.h = 480 * scale;
        d.w = aspect43 ? 640 * scale : g_logical_w;
        d.x = (g_logical_w - d.w) / 2;
        d.y = 0;
        if (aspect43 && p >= 1 && p <= 239) {
            // A short picture keeps its line height: 200 lines at scale 1 become 400 high, placed
            // at y = 40.
            d.h = 480 * scale * p / 240;
            if (d.h < 1) d.h = 1;
            d.y = (480 * scale - d.h) / 2;
        }
        return d;
    }
    int a = aspect43 ? 4 : g_settings.video_aspect_num;
    int b = aspect43 ? 3 : g_settings.video_aspect_den;
    // The override replaces the 4:3 choice too, not just the configured aspect.
    if (output_aspect_override() == 1) {
        a = 16;
        b = 9;
    } else if (output_aspect_override() == 2) {
        a = 21;
        b = 9;
    }
    if (fill_screen_on() || a <= 0 || b <= 0) return PsxSdlRect{0, 0, output_w, output_h};
    // Tries the full width first and falls back to the full height if that is too tall: 4:3 in
    // 1920x1080 would need 1440 lines, so it becomes 1440x1080 at x = 240.
    int height = (int)((int64_t)output_w * b / a);
    int width;
    if (output_h < height) {
        height = output_h;
        width = (int)((int64_t)output_h * a / b);
    } else {
        width = output_w;
    }
    d = PsxSdlRect{(output_w - width) / 2, (output_h - height) / 2, width, height};
    if (aspect43 && p >= 1 && p <= 191) {
        // With 160 lines in a 1080-high area the picture is 720 high and moves down by 180; the
        // floor of 1 keeps the rectangle from being empty.
        int nh = p * height / 240;
        if (nh < 1) nh = 1;
        d.y += (height - nh) / 2;
        d.h = nh;
    }
    return d;
}

// Turns vsync off after three presents in a row that took over 250 ms. One quick present starts
// the count again, and an unknown frequency counts as quick.
void present_note_duration(uint64_t ticks, uint64_t frequency) {
    const uint64_t ms = frequency ? ticks * 1000 / frequency : 0;
    if (ms <= 250) {
        g_present_slow_count = 0;
        return;
    }
    if (g_present_vsync_disabled) return;
    if (++g_present_slow_count < 3) return;
    g_present_slow_count = 0;
    // The flag is set only if SDL accepted the change; otherwise three more slow presents lead to
    // another try.
    if (sdl_renderer && psx_sdl_set_render_vsync(sdl_renderer, 0) == 0) g_present_vsync_disabled = 1;
}

void sw_present_frame(const uint32_t* pixels, int w, int h, int present_lines, int aspect43, int depth24,
                      const GpuDisplayInfo* display) {
    // The renderer is created on first use; if that fails, the frame is dropped.
    if (!sdl_renderer && (ensure_sw_sdl_present() != 0 || !sdl_renderer)) return;
    if (ensure_sdl_present_texture(w > 1 ? w : 1, h > 1 ? h : 1) != 0) return;
    const PsxSdlRect src{0, 0, w, h};
    psx_sdl_texture_update(sdl_texture, &src, pixels, w * 4);
    gpu_timeline_note(6, 3, display->display_y * 65536u + display->display_x);
    const int s = g_settings.video_scale;
    // The texture can be taller than the frame and hold older rows below it. One black row under
    // the picture keeps linear filtering from mixing those into the bottom edge.
    if (w > 0 && h > 0 && h < 576 * s && h < sdl_texture_height) {
        if ((int)s_black_row.size() < w) s_black_row.assign((size_t)w, 0xFF000000u);
        const PsxSdlRect pad{0, h, w, 1};
        psx_sdl_texture_update(sdl_texture, &pad, s_black_row.data(), w * 4);
    }
    int ow = 0, oh = 0;
    PsxSdlRect dst;
    if (psx_sdl_render_output_size(sdl_renderer, &ow, &oh) == 0 && ow > 0 && oh > 0) {
        // Logical scaling is switched off because the destination is already in output pixels and
        // would otherwise be scaled twice.
        psx_sdl_set_logical_presentation(sdl_renderer, 0, 0);
        dst = sw_present_destination(present_lines, aspect43, s, ow, oh);
    } else {
        dst = sw_present_destination(present_lines, aspect43, s, 0, 0);
    }
    const int nearest = (depth24 || !g_settings.video_aa) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        psx_sdl_texture_scale_linear(sdl_texture, !nearest);
        s_sw_scale_nearest = nearest;
    }
    psx_sdl_render_draw_color(sdl_renderer, 0, 0, 0, 255);
    psx_sdl_render_clear(sdl_renderer);
    psx_sdl_render_copy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    // Taken after the overlay is drawn, so messages appear in the picture, and before the present,
    // after which the target's contents can no longer be relied on.
    present_shot_take_from_renderer(sdl_renderer);
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = 1;
    latency_ring_mark(2);
    // The clock covers the present call alone, so uploads and screenshot writing do not count
    // towards a slow present.
    const uint64_t t0 = present_counter();
    present_sdl_render_present(sdl_renderer);
    const uint64_t t1 = present_counter();
    latency_ring_mark(3);
    present_note_duration(t1 - t0, present_frequency());
}

bool sw_present_held_rects(PsxSdlRect* src, PsxSdlRect* dst) {
    if (!s_sw_hold_valid) return false;
    *src = s_sw_hold_src;
    *dst = s_sw_hold_dst;
    return true;
}

void frame_blend_apply(uint32_t* pixels, uint64_t count) {
    if (s_frame_blend < 0) {
        s_frame_blend = env_switch_is_one("PSX_FRAME_BLEND") ? 1 : 0;
    }
    if (!s_frame_blend || count > BLEND_MAX_PIXELS) return;
    // After a size change the old frame cannot be matched pixel by pixel, so this one is stored as
    // history and shown unblended.
    if (count != s_blend_prev_px) {
        s_blend_prev.assign(pixels, pixels + count);
        s_blend_prev_px = count;
        return;
    }
    for (uint64_t i = 0; i < count; i++) {
        const uint32_t now = pixels[i];
        // Halves both pixels and adds them. The mask drops the bit each channel would shift into
        // its neighbour, and alpha is set to opaque: channel values 200 and 100 give 150.
        pixels[i] = ((now >> 1) & 0x7F7F7F) + ((s_blend_prev[i] >> 1) & 0x7F7F7F) + 0xFF000000u;
        // Keeps the unblended pixel, so each output mixes exactly two frames and trails do not
        // build up.
        s_blend_prev[i] = now;
    }
}

void present_window_reset_switches_for_tests(void) {
    s_frame_blend = s_fill_screen = s_output_aspect = -1;
    s_blend_prev.clear();
    s_blend_prev_px = 0;
}

// Cancels a pending blanking. A negative argument leaves that part of the state unchanged.
void depth24_cutover_restart(int saw_gap, int prev_mdec) {
    s_d24_cutover_blank = 0;
    if (saw_gap >= 0) s_d24_saw_gap = (uint8_t)saw_gap;
    if (prev_mdec >= 0) s_d24_prev_mdec = prev_mdec;
}

// Forgets what belongs to the running session, such as held rectangles, pacing and the movie
// cutover, but keeps the renderer, texture, pixel buffer and cached environment switches.
void present_session_reset(void) {
    present_driver_reset_flags();
    s_sw_hold_valid = 0;
    present_reports_reset_readout();
    s_frame_pacer.deadline = 0;
    present_speed_reset();
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = 0;
    gpu_vblank_clear_deferred_present();
    smooth_60_reset();
}
