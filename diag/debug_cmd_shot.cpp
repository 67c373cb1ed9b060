// Screenshots and the display ring: the displayed area at 1x and at the internal scale, the
// native-wide surface, a shot the presenter takes at its next present, the host OSD image, and
// frames kept in the display ring. Every file goes under morvex-diag/ by the client's relative
// name (an existing one only with "overwrite":1) and is replaced in one step, so a failed shot
// leaves no file and the earlier one intact.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/capture_mark.h"
#include "diag/debug_commands.h"
#include "diag/debug_files.h"
#include "diag/debug_server.h"
#include "diag/debug_shared.h"
#include "diag/frame_history.h"
#include "diag/frontend_links.h"
#include "diag/png_write.h"
#include "platform/file_replace.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"

namespace {

// Characters in a client's file name, without the terminator; the buffers below add it.
constexpr size_t kPathMax = 511;
// One whole copy of video memory, 524288 words of 16 bits.
constexpr size_t kVramPixels = 1024 * 512;

// The file a shot writes: the client's "path" (or `fallback`) placed under morvex-diag/, and
// the name as the reply echoes it.
struct ShotPath {
    // As the client wrote it; used for placing the file, not for opening it.
    char name[kPathMax + 1];
    // Holds nothing until shot_place has accepted the name, so nothing may read it before that.
    char file[1024];
    char echo[(kPathMax + 1) * 6];
};

// Fills the name and its echo but not the file path. It has to run before shot_place, which reads
// the name.
void shot_name(const char* line, const char* fallback, ShotPath* p) {
    if (!json_get_str(line, "path", p->name, sizeof p->name)) std::snprintf(p->name, sizeof p->name, "%s", fallback);
    debug_json_escape(p->name, p->echo, sizeof p->echo);
}

// False (after the "bad path" reply) when the name is refused.
bool shot_place(int32_t id, const char* line, ShotPath* p) {
    if (debug_files_path(p->name, json_get_num_or(line, "overwrite", 0) != 0, p->file, sizeof p->file)) return true;
    debug_server_send_error(id, "bad path");
    return false;
}

// The encoded picture replaces the file in one step. Null, or the error text.
const char* save_png(const char* file, const uint8_t* rgb, uint32_t w, uint32_t h) {
    // The picture goes through an unnamed temporary file because the encoder writes to a stream
    // while the replacing call wants bytes in memory.
    std::FILE* tmp = std::tmpfile();
    if (!tmp) return "cannot open file";
    // The flush brings out write errors, such as a full disk, that would otherwise show up only
    // after the picture had been accepted.
    const bool encoded = png_write_rgb(tmp, rgb, w, h) == 1 && std::fflush(tmp) == 0;
    std::vector<uint8_t> bytes;
    if (encoded) {
        // The position after the last write is the size of the picture.
        const long n = std::ftell(tmp);
        if (n > 0) {
            bytes.resize(static_cast<size_t>(n));
            // A stream that was just written has to be repositioned before it is read, and reading
            // has to start at the first byte.
            std::rewind(tmp);
            // A short read empties the vector, so it ends in the same error as a failed encode and
            // a cut-off picture is not stored.
            if (std::fread(bytes.data(), 1, bytes.size(), tmp) != bytes.size()) bytes.clear();
        }
    }
    // Closing also deletes the temporary file, so neither outcome leaves anything to clean up.
    std::fclose(tmp);
    if (!encoded || bytes.empty()) return "png encode failed";
    // The target is touched only here, with the complete picture in memory.
    return psx_file_replace(file, bytes.data(), bytes.size(), nullptr, 0) == 0 ? nullptr : "cannot open file";
}

// 0x00RRGGBB pixels as RGB bytes; null when memory ran out.
uint8_t* argb_to_rgb(const uint32_t* px, size_t count) {
    // The extra byte keeps the size above 0, as malloc(0) may return null and would look like a
    // lack of memory. The caller frees the result.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(count * 3 + 1));
    if (!rgb) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        // The casts keep the low 8 bits, so 0x00FF8040 becomes FF, 80, 40 and the top byte is
        // dropped.
        rgb[i * 3 + 0] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
    return rgb;
}

// Sends the error of a failed save, or nothing; answers whether it saved.
bool saved(int32_t id, const char* file, const uint8_t* rgb, uint32_t w, uint32_t h) {
    // On false the client already has its answer, so callers send their own reply only on true and
    // each request gets one.
    const char* e = save_png(file, rgb, w, h);
    if (e) debug_server_send_error(id, e);
    return e == nullptr;
}

// A size of 0 counts as off, so the callers have no empty picture to encode.
bool display_off(const GpuDisplayInfo& d) { return d.disabled || d.width == 0 || d.height == 0; }

// The smaller of the two; the handlers use it to hold a picture to 640 x 512 whatever the display
// registers say.
uint32_t clamp_u(uint32_t v, uint32_t hi) { return v < hi ? v : hi; }

// The 1x picture of `d` in `image` (null: live video memory) as RGB; null when memory ran out.
uint8_t* display_rgb(const uint16_t* image, const GpuDisplayInfo& d, uint32_t w, uint32_t h) {
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * 3 + 1));
    if (!rgb) return nullptr;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows follow each other without padding, three bytes a pixel, which is the layout
            // save_png is given.
            uint8_t* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
            // A stored image and live memory go through the same loop, so a frame from the ring
            // and a live shot are laid out alike.
            if (image)
                gpu_display_pixel_rgb_in(image, &d, x, y, &p[0], &p[1], &p[2]);
            else
                gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
        }
    return rgb;
}

// Declared ahead because handle_present_screenshot, further up than its body, chooses between it
// and handle_screenshot_file.
void handle_wide_shot(int32_t id, const char* line);

void handle_screenshot_file(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_screenshot.png", &p);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (display_off(d)) {
        debug_server_send_error(id, "display disabled");
        return;
    }
    // Has to come before display_rgb, which reads the emulated video memory, so that what the
    // renderer drew is in it. A 24-bit picture is read without the sync.
    if (!d.depth24) gl_renderer_sync_cpu();
    // The name is judged only once there is something to show, so with the display off the client
    // hears about the display and not about its path.
    if (!shot_place(id, line, &p)) return;
    const uint32_t w = clamp_u(d.width, 640), h = clamp_u(d.height, 512);
    uint8_t* rgb = display_rgb(nullptr, d, w, h);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    if (saved(id, p.file, rgb, w, h))
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, p.echo, w, h);
    std::free(rgb);
}

void handle_present_screenshot(int32_t id, const char* line) {
    // Wide only when the backend can do it and there is extra width at this moment, so the same
    // command may change picture size between calls. The default name changes with it:
    // psx_wide.png or psx_screenshot.png.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, line);
    else
        handle_screenshot_file(id, line);
}

// Tries three sources in turn: the OpenGL renderer's own surface, the backend's scaled render, and
// last a 1x render. The reply's size and scale tell which size came out.
void handle_screenshot_hires(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_screenshot_hires.png", &p);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (display_off(d)) {
        debug_server_send_error(id, "display disabled");
        return;
    }
    if (d.depth24) {
        debug_server_send_error(id, "24bpp scanout (unsupported)");
        return;
    }
    int scale = gr_scale();
    // A scale of 0 or less would make the pixel count 0 or meaningless.
    if (scale < 1) scale = 1;
    const int w = static_cast<int>(clamp_u(d.width, 640)), h = static_cast<int>(clamp_u(d.height, 512));
    // At scale 4 a 320 x 240 display needs 1280 x 960, or 1228800 pixels. The cast on the first
    // factor makes the whole product size_t.
    const size_t count = static_cast<size_t>(scale) * w * scale * h;
    // Zeroed, so pixels a source leaves unwritten come out black instead of as old memory.
    uint32_t* px = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (!px) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    const int x0 = static_cast<int>(d.display_x), y0 = static_cast<int>(d.display_y);
    int out_w = 0, out_h = 0;
    bool have = false;
    // The result counts only when its size is exactly the scaled display; any other size falls
    // through to the next source.
    if (debug_backend_kind() == 1 && scale > 1)
        have = gl_renderer_read_display_hires(x0, y0, w, h, px, static_cast<int>(count), &out_w, &out_h) >= 1 &&
               out_w == scale * w && out_h == scale * h;
    // The row length is in bytes, hence the 4. Fewer pixels than asked for count as a failure.
    if (!have && gr_render_display_hires(px, scale * w * 4, x0, y0, w, h) >= static_cast<int>(count)) {
        out_w = scale * w;
        out_h = scale * h;
        have = true;
    }
    if (!have) {
        // The buffer is large enough for this, since the scale is at least 1. Setting the scale to
        // 1 below tells the client that it got the small picture.
        if (gr_render_display(px, w * 4, x0, y0, w, h) < w * h) {
            std::free(px);
            debug_server_send_error(id, "no display surface");
            return;
        }
        out_w = w;
        out_h = h;
        scale = 1;
    }
    uint8_t* rgb = argb_to_rgb(px, static_cast<size_t>(out_w) * out_h);
    std::free(px);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // Each of the two sends its own error, and a refused name stops the save, so exactly one reply
    // goes out.
    if (shot_place(id, line, &p) && saved(id, p.file, rgb, static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h)))
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}", id,
                              p.echo, static_cast<unsigned>(out_w), static_cast<unsigned>(out_h), scale);
    std::free(rgb);
}

// Only stages the shot: the reply comes before the picture exists, and the client asks
// present_shot_seq for the outcome.
void handle_present_shot(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_present_shot.png", &p);
    if (!shot_place(id, line, &p)) return;
    const DiagFrontendLinks* fe = diag_frontend_links();
    // Read before the request, so a shot taken straight away is not already counted in it. The
    // client compares this number with later ones.
    const unsigned seq = fe->present_shot_seq();
    // The path lives in this handler's own frame, which is gone before the next present takes the
    // shot.
    if (!fe->present_shot_request(p.file)) {
        debug_server_send_error(
            id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, p.echo,
                          static_cast<int>(seq));
}

// Made for polling after present_shot: the sequence number to compare, and whether a file was
// written.
void handle_present_shot_seq(int32_t id, const char*) {
    const DiagFrontendLinks* fe = diag_frontend_links();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                          static_cast<int>(fe->present_shot_seq()), static_cast<int>(fe->present_shot_ok()));
}

void handle_host_osd_shot(int32_t id, const char* line) {
    ShotPath p;
    // The one PNG shot without a default name besides display_ring_get. The echo is not filled
    // because this reply leaves the path out.
    if (!json_get_str(line, "path", p.name, sizeof p.name)) {
        debug_server_send_error(id, "need path");
        return;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // The pointer and sizes are tested as well as the result, since negative sizes would become
    // huge in the casts below.
    if (!diag_frontend_links()->host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0) {
        debug_server_send_error(id, "no host OSD text image");
        return;
    }
    uint8_t* rgb = argb_to_rgb(px, static_cast<size_t>(w) * h);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    if (shot_place(id, line, &p)) {
        // Calls save_png rather than saved, as every failure here gets the same text.
        if (save_png(p.file, rgb, static_cast<uint32_t>(w), static_cast<uint32_t>(h)))
            debug_server_send_error(id, "png write failed");
        else
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
    }
    std::free(rgb);
}

// The display-ring slot a request names; null after the error reply.
const DisplayRingSlot* ring_slot(int32_t id, const char* line, long* frame, ShotPath* p) {
    // Comes before the first look at a slot, so the render thread is not still filling the one
    // that is read.
    gl_renderer_render_thread_sync("display_ring");
    if (!json_get_num(line, "frame", frame) || *frame < 0) {
        debug_server_send_error(id, "missing frame");
        return nullptr;
    }
    if (!json_get_str(line, "path", p->name, sizeof p->name)) {
        debug_server_send_error(id, "missing path");
        return nullptr;
    }
    debug_json_escape(p->name, p->echo, sizeof p->echo);
    // Slot 0 stands for the whole ring: while it has no pixels, the ring has no storage to read.
    if (!display_ring_slot(0)->pixels) {
        debug_server_send_error(id, "display ring not started");
        return nullptr;
    }
    // A frame has one possible place, its number modulo the slot count. With 8 slots, frame 19
    // would sit in slot 3, which frame 27 later takes over.
    const DisplayRingSlot* s = display_ring_slot(static_cast<uint32_t>(*frame % DISPLAY_RING_SLOTS));
    // The slot may hold a later frame or none yet, so its own number decides, not its position.
    if (!s->valid || s->frame != static_cast<uint32_t>(*frame)) {
        debug_server_send_error(id, "frame not in display ring");
        return nullptr;
    }
    return s;
}

void handle_display_ring_get(int32_t id, const char* line) {
    long frame = -1;
    ShotPath p;
    const DisplayRingSlot* s = ring_slot(id, line, &frame, &p);
    if (!s) return;
    const uint32_t w = clamp_u(s->info.width, 640), h = clamp_u(s->info.height, 512);
    // Uses the display settings stored with the frame, so the picture looks as it did then even if
    // the mode has changed since. They are clamped like the live ones but not tested for a
    // disabled display.
    uint8_t* rgb = display_rgb(s->pixels, s->info, w, h);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    if (shot_place(id, line, &p) && saved(id, p.file, rgb, w, h))
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}", id,
            frame, p.echo, w, h, s->info.depth24 ? 1 : 0);
    std::free(rgb);
}

// Writes the slot's whole video memory as raw words instead of a picture, for looking at what lay
// outside the displayed area.
void handle_display_ring_aux(int32_t id, const char* line) {
    long frame = -1;
    ShotPath p;
    const DisplayRingSlot* s = ring_slot(id, line, &frame, &p);
    if (!s || !shot_place(id, line, &p)) return;
    // Host byte order, which is the file's little-endian order on every host this builds for.
    if (psx_file_replace(p.file, s->pixels, kVramPixels * 2, nullptr, 0) != 0) {
        debug_server_send_error(id, "cannot open file");
        return;
    }
    // The count is in words: 524288 of them make a file of 1048576 bytes.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%ld,\"path\":\"%s\",\"vram_words\":%u}", id, frame, p.echo,
                          static_cast<unsigned>(kVramPixels));
}

void handle_display_ring_stats(int32_t id, const char*) {
    gl_renderer_render_thread_sync("display_ring");
    uint32_t valid = 0, oldest = 0, newest = 0;
    // Before the ring has started nothing is scanned and all the numbers stay 0.
    if (display_ring_slot(0)->pixels)
        for (uint32_t i = 0; i < DISPLAY_RING_SLOTS; ++i) {
            const DisplayRingSlot* s = display_ring_slot(i);
            if (!s->valid) continue;
            // The first valid slot sets both ends. Without the test on the count, the starting 0
            // would stand as the oldest frame for good.
            if (valid == 0 || s->frame < oldest) oldest = s->frame;
            if (valid == 0 || s->frame > newest) newest = s->frame;
            ++valid;
        }
    // With "valid":0 the two frame numbers are placeholders, not frame 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%u,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        static_cast<int>(DISPLAY_RING_SLOTS), valid, oldest, newest);
}

// Shows a fixed 512 x 240 piece of video memory from row y, whatever the game displays, by handing
// display_rgb a display description made up here.
void handle_dump_buffer(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_buffer.png", &p);
    const long y = json_get_num_or(line, "y", 0);
    gl_renderer_sync_cpu();
    if (!shot_place(id, line, &p)) return;
    // Zeroed, so the piece starts at column 0, is read as 16-bit pixels and counts as enabled.
    GpuDisplayInfo d{};
    // Wraps any row into 0 to 511: 600 becomes 88 and -16 becomes 496. The added 512 is needed
    // because % keeps the sign in C++.
    d.display_y = static_cast<uint32_t>(((y % 512) + 512) % 512);
    d.width = 512;
    d.height = d.frame_height = 240;
    uint8_t* rgb = display_rgb(nullptr, d, 512, 240);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    // The reply gives y as the client sent it, not the wrapped row.
    if (saved(id, p.file, rgb, 512, 240))
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%ld}", id, p.echo, y);
    std::free(rgb);
}

// `count` 0x00RRGGBB pixels of `w` x `h` written as the shot's PNG; replies either way.
void save_argb(int32_t id, const char* line, ShotPath* p, const uint32_t* px, uint32_t w, uint32_t h, int scale) {
    // Works on a copy; the pixels stay the caller's to free, whichever way this ends.
    uint8_t* rgb = argb_to_rgb(px, static_cast<size_t>(w) * h);
    if (!rgb) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    if (shot_place(id, line, p) && saved(id, p->file, rgb, w, h)) {
        // A scale of 0 means the picture has none to report, and the key is left out.
        if (scale > 0)
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                                  p->echo, static_cast<int>(w), static_cast<int>(h), scale);
        else
            debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, p->echo,
                                  static_cast<int>(w), static_cast<int>(h));
    }
    std::free(rgb);
}

void handle_wide_full(int32_t id, const char* line) {
    // In pixels of 4 bytes, so the buffer takes 16 MiB.
    constexpr int kCapacity = 4194304;
    ShotPath p;
    shot_name(line, "psx_wide_full.png", &p);
    const long base_x = json_get_num_or(line, "base_x", 0);
    gl_renderer_sync_cpu();
    uint32_t* px = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(kCapacity) * 4));
    if (!px) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    uint32_t w = 0, h = 0;
    // The product is checked in 64 bits before anything reads the pixels, because a size beyond
    // the buffer would make save_argb read past its end.
    if (gr_wide_dump_full(px, kCapacity, &w, &h, static_cast<int>(base_x)) <= 0 ||
        static_cast<uint64_t>(w) * h > static_cast<uint64_t>(kCapacity)) {
        std::free(px);
        debug_server_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
        return;
    }
    save_argb(id, line, &p, px, w, h, 0);
    std::free(px);
}

// Has the whole wide surface dumped, then keeps only the rows the display shows.
void handle_screenshot_wide_hires(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_screenshot_wide_hires.png", &p);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const long base_x = json_get_num_or(line, "base_x", static_cast<long>(d.display_x));
    // The display width is not tested, because the picture takes its width from the surface.
    if (d.disabled || d.height == 0) {
        debug_server_send_error(id, "display disabled");
        return;
    }
    int scale = gr_scale();
    if (scale < 1) scale = 1;
    // The surface is dumped from its first row, so the rows above the display count too. At scale
    // 4 with width 428, top row 0 and height 240 this is 1643520 pixels.
    const uint64_t need = static_cast<uint64_t>(scale) * scale *
                          static_cast<uint64_t>(ws_nw_present_width() > 0 ? ws_nw_present_width() : 0) *
                          (d.display_y + d.height);
    // The buffer has at least 67108864 pixels and grows to the exact need only between that and
    // 268435455. A greater need falls back to the minimum, and a surface that does not fit ends in
    // the error below. Either value fits the int the dump takes.
    const uint64_t cap = need >= 67108865ull && need <= 268435455ull ? need : 67108864ull;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(cap * 4));
    if (!px) {
        debug_server_send_error(id, "alloc failed");
        return;
    }
    uint32_t sw = 0, sh = 0;
    if (gr_wide_dump_full(px, static_cast<int>(cap), &sw, &sh, static_cast<int>(base_x)) <= 0 ||
        static_cast<uint64_t>(sw) * sh > cap) {
        std::free(px);
        debug_server_send_error(id, "no wide surface (native-wide not engaged?)");
        return;
    }
    // At scale 4 a display at row 16 with height 240 starts at surface row 64 and has 960 rows.
    const int64_t top = static_cast<int64_t>(scale) * d.display_y;
    int64_t rows = static_cast<int64_t>(scale) * d.height;
    // Cut at the bottom of the surface: if it had 1000 rows, the 960 from row 64 would become 936.
    // A start below the surface gives 0 or less and is refused next.
    if (top + rows > static_cast<int64_t>(sh)) rows = static_cast<int64_t>(sh) - top;
    if (rows <= 0) {
        std::free(px);
        debug_server_send_error(id, "display band outside the surface");
        return;
    }
    // Moves past the rows above the band. The moved pointer is passed on without changing px,
    // which still has to be the start of the block when it is freed.
    save_argb(id, line, &p, px + static_cast<size_t>(top) * sw, sw, static_cast<uint32_t>(rows), scale);
    std::free(px);
}

void handle_wide_shot(int32_t id, const char* line) {
    ShotPath p;
    shot_name(line, "psx_wide.png", &p);
    // Goes first here, because the name of the partial file is built from the placed path.
    if (!shot_place(id, line, &p)) return;
    // The picture is made beside the target and takes its name only once it is whole.
    char part[sizeof p.file + 8];
    // The 8 extra characters hold ".part", so the longest path still fits uncut.
    std::snprintf(part, sizeof part, "%s.part", p.file);
    // Clears a partial file left from an earlier run before the new one is written.
    std::remove(part);
    uint32_t w = 0, h = 0;
    const char* e = write_wide_png(part, &w, &h);
    // Skipped after a failed write, so an incomplete picture does not reach the final name.
    if (!e && std::rename(part, p.file) != 0) e = "cannot open file";
    if (e) {
        // Covers both failures, in writing and in renaming; removing a file that was not created
        // does no harm.
        std::remove(part);
        char text[512];
        // Escaped because the message comes from the writer and ends up inside a JSON string.
        debug_json_escape(e, text, sizeof text);
        debug_server_send_error(id, text);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, p.echo,
                          static_cast<int>(w), static_cast<int>(h));
}

// "screenshot" is the command that chooses between the wide and the plain picture;
// "screenshot_file" and "wide_shot" reach the two directly.
const DebugCommand kCommands[] = {
    {"screenshot", handle_present_screenshot},
    {"screenshot_file", handle_screenshot_file},
    {"screenshot_hires", handle_screenshot_hires},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"host_osd_shot", handle_host_osd_shot},
    {"display_ring_get", handle_display_ring_get},
    {"display_ring_aux", handle_display_ring_aux},
    {"display_ring_stats", handle_display_ring_stats},
    {"dump_buffer", handle_dump_buffer},
    {"wide_full", handle_wide_full},
    {"screenshot_wide_hires", handle_screenshot_wide_hires},
    {"wide_shot", handle_wide_shot},
};

}  // namespace

// Each command file has its own kCommands in an unnamed namespace, so the same name does not
// clash, and this object is what ties the table to its title.
const DebugCommandFamily kDebugShotCommands = {"screenshots and the display ring", kCommands,
                                               sizeof kCommands / sizeof kCommands[0]};
