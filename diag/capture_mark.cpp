/*
 * Saves the wide picture of the displayed frame as a PNG and, for a mark, stops the diagnostic
 * rings around that moment. A mark notes the frame, writes the picture and only then freezes the
 * rings, keeping the outcome in one static state that the query functions read. The picture goes
 * from the renderer's ARGB words through a packed RGB copy to the encoder. A failed picture does
 * not prevent the freeze. A new mark needs a release first.
 */
#include "diag/capture_mark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "diag/gpu_timeline.h"
#include "diag/png_write.h"
#include "diag/present_image_ring.h"
#include "platform/file_replace.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {

CaptureMarkState s_mark;

}  // namespace

extern "C" {

const char* write_wide_png(const char* path, uint32_t* width, uint32_t* height) {
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return "active backend has no wide compositor";
    const int extra = ws_nw_extra();
    if (extra < 1) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.disabled || d.width == 0 || d.height == 0) return "display disabled";
    int s = gr_scale();
    // A scale below 1 would make the picture size zero or negative.
    if (s < 1) s = 1;
    const int32_t split = gpu_ws_netplay_local_viewport_width();
    // With a local netplay viewport only that part is captured. Otherwise, at scale 2, a 320 pixel
    // display with 106 extra columns gives 2 * 426 = 852.
    const int w = split > 0 ? s * split : s * ((int)d.width + extra);
    const int base_x = split > 0 ? gpu_ws_netplay_local_viewport_base_x() : (int)d.display_x;
    const int h = s * (int)d.height;
    uint32_t* argb = static_cast<uint32_t*>(std::malloc((size_t)w * (size_t)h * 4));
    if (!argb) return "alloc failed";
    if (gr_render_wide_display(argb, w * 4, base_x, (int)d.display_y, (int)d.height) < 1) {
        std::free(argb);
        return "no wide surface for displayed buffer";
    }
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc((size_t)w * (size_t)h * 3));
    if (!rgb) {
        std::free(argb);
        return "alloc failed";
    }
    // Drops alpha and fixes the byte order: 0xFF102030 becomes 10 20 30.
    for (size_t i = 0; i < (size_t)w * (size_t)h; ++i) {
        rgb[i * 3 + 0] = (uint8_t)(argb[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(argb[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)argb[i];
    }
    std::free(argb);
    std::FILE* f = path ? psx_file_create_new(path) : nullptr;
    if (!f) {
        std::free(rgb);
        return "cannot open file";
    }
    bool ok = png_write_rgb(f, rgb, (uint32_t)w, (uint32_t)h) == 1;
    // Closing flushes what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0) ok = false;
    std::free(rgb);
    if (!ok) {
        // This call created the file itself, so no earlier picture is lost.
        std::remove(path);
        return "png encode failed";
    }
    if (width) *width = (uint32_t)w;
    if (height) *height = (uint32_t)h;
    return nullptr;
}

void debug_server_capture_mark(void) {
    if (s_mark.frozen) return;
    s_mark.frame = lv.frame_count;
    s_mark.count += 1;
    std::snprintf(s_mark.wide_path, sizeof s_mark.wide_path, "capture_mark_%llu_wide.png",
                  (unsigned long long)s_mark.frame);
    s_mark.wide_ok = write_wide_png(s_mark.wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
    s_mark.frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
}

void debug_server_capture_release(void) {
    // Frame, count and path of the last mark stay readable after the release.
    s_mark.frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

int debug_server_capture_frozen(void) { return s_mark.frozen ? 1 : 0; }

void debug_server_capture_state(CaptureMarkState* out) {
    if (out) *out = s_mark;
}

void capture_mark_reset(void) {
    // Released first, because clearing the state alone would leave the rings stopped.
    debug_server_capture_release();
    s_mark = CaptureMarkState{};
}

}  // extern "C"
