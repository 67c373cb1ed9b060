// Displayed picture geometry from the display registers.
#include "runtime/gpu/gpu_display.h"

#include "runtime/gpu/gpu.h"

void gpu_get_display_info(GpuDisplayInfo* out) {
    const GpuState& g = g_gpu;
    GpuDisplayInfo d{};
    d.display_x = (uint32_t)g.display_area_x;
    d.display_y = (uint32_t)g.display_area_y;
    d.disabled = (uint32_t)g.display_disabled;
    d.depth24 = (uint32_t)(g.display_depth & 1);

    // Width from the horizontal range in video clocks and the dot clock divider.
    static const uint32_t k_div[4] = {10, 8, 5, 4};
    static const uint32_t k_nominal[4] = {256, 320, 512, 640};
    // A set hres2 wins over hres1, so the tables are indexed only when it is clear.
    uint32_t div = g.hres2 ? 7 : k_div[g.hres1 & 3];
    uint32_t nominal = g.hres2 ? 368 : k_nominal[g.hres1 & 3];
    uint32_t x1 = (uint32_t)g.h_display_x1, x2 = (uint32_t)g.h_display_x2;
    uint32_t w = nominal;
    if (x2 > x1) {
        // Rounds the pixel count to a multiple of 4: clocks 608 to 3168 at divider 8 give 320,
        // plus 2 is 322, masked back to 320. A quotient below 2 would give 0, hence the floor of
        // 4.
        w = ((x2 - x1) / div + 2) & ~3u;
        if (w == 0) w = 4;
    }
    d.width = w < 640 ? w : 640;

    // Vertical range against the visible lines of the field.
    bool pal = g.video_mode != 0;
    int32_t f = pal ? 20 : 16, l = pal ? 308 : 256, fh = pal ? 288 : 240;
    int32_t height = 0, top_off = 0, cut = 0, centre = 0;
    int32_t y1 = g.v_display_y1, y2 = g.v_display_y2;
    // An empty or reversed range takes the 240-line fallback, while a range wholly outside the
    // visible lines leaves the height at 0.
    if ((uint32_t)y2 > (uint32_t)y1) {
        int32_t top = y1 > f ? y1 : f;
        int32_t bottom = y2 < f ? f : y2;
        if (bottom > l) bottom = l;
        if (bottom > top) {
            height = bottom - top;
            top_off = top - f;
            cut = y1 <= f ? f - y1 : 0;
            int16_t sum = (int16_t)(top + bottom - (pal ? 326 : 272));
            centre = sum / 2;
        }
    } else {
        height = 240;
        fh = 240;
    }
    if (g.vres) {
        height *= 2;
        fh *= 2;
        top_off *= 2;
        cut *= 2;
    }
    if (!d.depth24) {
        d.height = (uint32_t)(height < 512 ? height : 512);
        d.frame_height = d.height;
        d.top_offset = 0;
        d.cut_lines = 0;
    } else {
        d.frame_height = (uint32_t)fh;
        d.top_offset = (uint32_t)(top_off < fh ? top_off : fh);
        // Keeps top_offset plus height within frame_height; a picture starting at or past the end
        // gets no rows.
        d.height = top_off < fh ? (uint32_t)(height < fh - top_off ? height : fh - top_off) : 0;
        d.cut_lines = cut;
    }
    d.screen_offset_y = g.vres ? centre * 2 : centre;
    *out = d;
}
