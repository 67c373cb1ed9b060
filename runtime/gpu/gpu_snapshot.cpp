// GPU snapshot record, render-pass checkpoint and state digest.
#include "runtime/gpu/gpu_snapshot.h"

#include <cstdio>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

namespace {

// One walk over the record's fields serves sizing, writing and reading (fields are copied as
// the host holds them: little-endian).
struct Cursor {
    // Only one side of the cursor is live: the reading flag picks the stream or the reader, and
    // the other stays an idle placeholder.
    SnapStream out;  // counting or writing
    SnapReader in;
    bool reading;
};

// Nothing marks where a value starts or what it is; its place in the sequence alone identifies it.
void field(Cursor& c, void* value, uint32_t size) {
    if (c.reading)
        snap_get(&c.in, value, size);
    else
        snap_bytes(&c.out, value, size);
}

// The size comes from the member's own type, so changing a type in GpuState changes the record
// length and shifts what follows.
template <typename T>
void f(Cursor& c, T& v) {
    field(c, &v, sizeof(T));
}

// The order of these calls is the record layout, so adding, dropping or swapping one makes older
// records unreadable or misread. Members are copied one at a time, which keeps struct padding out
// of the record and the digest. When reading, the walk writes straight into g_gpu.
void walk(Cursor& c) {
    GpuState& g = g_gpu;
    f(c, g.texpage_x);
    f(c, g.texpage_y);
    f(c, g.semi_transparency);
    f(c, g.texpage_colors);
    f(c, g.dither_enabled);
    f(c, g.draw_to_display);
    f(c, g.texture_disable);
    f(c, g.texture_window_value);
    f(c, g.set_mask_bit);
    f(c, g.check_mask_bit);
    f(c, g.interlace_field);
    f(c, g.reverse_flag);
    f(c, g.draw_area_left);
    f(c, g.draw_area_top);
    f(c, g.draw_area_right);
    f(c, g.draw_area_bottom);
    f(c, g.draw_offset_x);
    f(c, g.draw_offset_y);
    f(c, g.hres1);
    f(c, g.hres2);
    f(c, g.vres);
    f(c, g.video_mode);
    f(c, g.display_depth);
    f(c, g.vertical_interlace);
    f(c, g.display_disabled);
    f(c, g.irq1_flag);
    f(c, g.dma_direction);
    f(c, g.lcf);
    f(c, g.display_area_x);
    f(c, g.display_area_y);
    f(c, g.h_display_x1);
    f(c, g.h_display_x2);
    f(c, g.v_display_y1);
    f(c, g.v_display_y2);
    f(c, g.gpuread_latch);
    f(c, g.gp0_state);
    // The whole buffer travels, not just the words collected so far, so leftover words also count
    // in the record and in the digest.
    field(c, g.gp0_cmd_buf, sizeof(g.gp0_cmd_buf));
    f(c, g.gp0_words_collected);
    f(c, g.gp0_words_needed);
    f(c, g.gp0_next_source_addr);
    f(c, g.gp0_cmd_source_addr);
    f(c, g.polyline_color);
    f(c, g.polyline_prev_x);
    f(c, g.polyline_prev_y);
    f(c, g.polyline_prev_c);
    f(c, g.polyline_semi_trans);
    f(c, g.polyline_has_prev);
    f(c, g.vram_write_x);
    f(c, g.vram_write_y);
    f(c, g.vram_write_w);
    f(c, g.vram_write_h);
    f(c, g.vram_write_col);
    f(c, g.vram_write_row);
    f(c, g.vram_write_remaining);
    f(c, g.vram_read_active);
    f(c, g.vram_read_x);
    f(c, g.vram_read_y);
    f(c, g.vram_read_w);
    f(c, g.vram_read_h);
    f(c, g.vram_read_col);
    f(c, g.vram_read_row);
    // These three belong to 24-bit presentation. They are kept here so that the upload span and
    // the hold count go back together with the registers.
    f(c, g.s_d24_upload_x1);
    f(c, g.s_d24_present_hold);
    f(c, g.s_d24_prev_disp_h);
}

// Emits the record; with a null buffer only its size is counted.
bool gpu_snap_emit(uint8_t* out, uint32_t capacity, uint32_t* size) {
    Cursor c{out ? snap_stream(out, capacity) : snap_counter(), {}, false};
    walk(c);
    // The size is handed out whether or not the stream stayed valid, so a caller must look at the
    // result before relying on it.
    if (size) *size = c.out.n;
    return c.out.ok;
}

bool within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// A transfer rectangle as GP0 decodes it (1..1024 x 1..512), or the zeros of a GPU that has
// not had one; the position walks at most one past the last row.
bool transfer_ok(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t col, uint16_t row, bool open) {
    if (x > 1023 || y > 511 || w > 1024 || h > 512) return false;
    // An empty rectangle is accepted only with no transfer open and the position at zero.
    if (w == 0 || h == 0) return !open && col == 0 && row == 0;
    // With w = 16 and h = 2, a finished transfer may rest at row 2, while an open one must be at
    // row 0 or 1. The column stays below w in both cases.
    return col < w && (open ? row < h : row <= h);
}

// Values the GPU's own registers can hold. Coordinates, offsets and transfer sizes bound the
// drawing and copy loops, so anything else would write past video memory or overflow.
bool gpu_snap_plausible(const GpuState& g) {
    if (!within(g.texpage_x, 0, 15) || !within(g.texpage_y, 0, 1) || !within(g.semi_transparency, 0, 3) ||
        !within(g.texpage_colors, 0, 3) || !within(g.hres1, 0, 3) || !within(g.hres2, 0, 1) || !within(g.vres, 0, 1) ||
        !within(g.video_mode, 0, 1) || !within(g.display_depth, 0, 1))
        return false;
    // Area edges index video memory columns and rows, so they cannot be negative. Offsets are
    // signed 11-bit values, hence -1024 to 1023.
    if (!within(g.draw_area_left, 0, 1023) || !within(g.draw_area_top, 0, 1023) ||
        !within(g.draw_area_right, 0, 1023) || !within(g.draw_area_bottom, 0, 1023) ||
        !within(g.draw_offset_x, -1024, 1023) || !within(g.draw_offset_y, -1024, 1023))
        return false;
    // The upload edge may reach 1024 because it is exclusive: gpu_depth24_rgb_limit subtracts a
    // column from it to get the width left.
    if (!within(g.display_area_x, 0, 1023) || !within(g.display_area_y, 0, 511) || !within(g.h_display_x1, 0, 4095) ||
        !within(g.h_display_x2, 0, 4095) || !within(g.v_display_y1, 0, 1023) || !within(g.v_display_y2, 0, 1023) ||
        !within(g.s_d24_upload_x1, 0, 1024) || !within(g.s_d24_prev_disp_h, 0, 1023))
        return false;
    if (!within(g.gp0_state, GP0_IDLE, GP0_POLYLINE_SHADED) || g.gp0_words_needed > 16 ||
        g.gp0_words_collected > g.gp0_words_needed)
        return false;
    // While collecting, the command word has arrived and at least one word is still due: a
    // four-word command allows 1 to 3 collected. The length is worked out again from the command
    // byte, so the record cannot claim a different one.
    if (g.gp0_state == GP0_COLLECTING &&
        (g.gp0_words_collected < 1 || g.gp0_words_collected >= g.gp0_words_needed ||
         gp0_command_word_count(g.gp0_cmd_buf[0] >> 24) != (int32_t)g.gp0_words_needed))
        return false;
    // A polyline vertex is an 11-bit coordinate plus the drawing offset.
    if (!within(g.polyline_prev_x, -2048, 2046) || !within(g.polyline_prev_y, -2048, 2046) ||
        !within(g.polyline_has_prev, 0, 3))
        return false;
    const bool writing = g.gp0_state == GP0_CPU_TO_VRAM;
    // Remaining data is counted in 32-bit words of two pixels, rounded up: 3 x 3 is 9 pixels, so
    // at most 5 words. An open write must still expect at least one.
    if (!transfer_ok(g.vram_write_x, g.vram_write_y, g.vram_write_w, g.vram_write_h, g.vram_write_col, g.vram_write_row,
                     writing) ||
        g.vram_write_remaining > ((uint32_t)g.vram_write_w * g.vram_write_h + 1) / 2 ||
        (writing && g.vram_write_remaining == 0))
        return false;
    // Reads have their own active flag and do not depend on gp0_state.
    return transfer_ok(g.vram_read_x, g.vram_read_y, g.vram_read_w, g.vram_read_h, g.vram_read_col, g.vram_read_row,
                       g.vram_read_active != 0);
}

// Parses into a copy first so that a short record (or, from outside, an implausible one)
// leaves the GPU untouched.
bool gpu_snap_parse(const uint8_t* data, uint32_t length, bool from_outside) {
    // The walk overwrites the live state field by field, so this full copy is what undoes a failed
    // parse.
    GpuState saved = g_gpu;
    Cursor c{snap_counter(), snap_reader(data, length), true};
    walk(c);
    // The range test needs the complete state, so it runs after the walk. Checkpoints made by this
    // program skip it.
    if (!c.in.ok || (from_outside && !gpu_snap_plausible(g_gpu))) {
        g_gpu = saved;
        return false;
    }
    return true;
}

uint8_t s_pass_regs[512];
// Zero means that no checkpoint is held.
uint32_t s_pass_regs_len = 0;
// These counters live outside GpuState, so the record does not carry them and the checkpoint keeps
// them separately.
uint32_t s_pass_poll_count = 0;
int32_t s_pass_doff_min = 0, s_pass_doff_max = 0, s_pass_doff_cnt = 0;
SplitTrace s_pass_split_this;

// The digest takes each byte by xor and then multiplies. Changing either constant makes earlier
// digests incomparable.
constexpr uint64_t k_fnv_start = 0x14650FB0739D0383ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;

}  // namespace

// Counted by a dry walk, so the answer follows the field list rather than the constant.
uint32_t gpu_snapshot_bytes() {
    uint32_t n = 0;
    gpu_snap_emit(nullptr, 0, &n);
    return n;
}

// The caller must provide GPU_SNAPSHOT_BYTES of room; a failure is not reported here.
void gpu_snapshot_write(uint8_t* out) { gpu_snap_emit(out, GPU_SNAPSHOT_BYTES, nullptr); }

// Every refusal happens before the follow-up work below, so a rejected record changes neither the
// GPU nor the backend.
int gpu_snapshot_read(const uint8_t* data, uint32_t length) {
    if (!data || length != GPU_SNAPSHOT_BYTES || !gpu_snap_parse(data, length, true)) return 0;
    const GpuState& g = g_gpu;
    // Video timing is kept outside the record and has to follow the loaded mode.
    psx_video_timing_set_pal(g.video_mode);
    // The stamp is put 1000 frames back, so the last 3D frame counts as long past: at frame 5000
    // it becomes 4000, at frame 200 it becomes -800.
    ws_last_3d_stamp = (int32_t)(uint32_t)s_frame_count - 1000;
    gp0_reset_overhang_stats();
    gpu_ws_reset_after_snapshot_load();
    // The backend holds its own copy of the drawing state: bring all of it in line, so that
    // the first draw after loading uses the loaded state rather than what was there before.
    gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
    gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
    gr_set_texture_window(g.texture_window_value);
    gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
    gr_set_semi_transparency(0, g.semi_transparency);
    gr_set_dither(g.dither_enabled);
    // The record may have been taken in the middle of an upload, with words still to come, so the
    // backend must know whether one is open.
    gr_vram_upload_set_open(g.gp0_state == GP0_CPU_TO_VRAM ? 1 : 0);
    ws_nw_sync_target();
    return 1;
}

int gpu_pass_checkpoint_save() {
    uint32_t n = 0;
    gpu_snap_emit(nullptr, 0, &n);
    // Measured first, so that a record too large for the buffer is refused before the previous
    // checkpoint is overwritten.
    if (n > sizeof(s_pass_regs)) return 0;
    if (!gpu_snap_emit(s_pass_regs, sizeof(s_pass_regs), &n)) return 0;
    // Setting the length is what makes the checkpoint usable by the restore.
    s_pass_regs_len = n;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    gpu_ws_pass_save();
    return 1;
}

// Puts back the registers, the counters beside them and the backend's copy, in that order, because
// the backend calls read the restored g_gpu. Without a saved checkpoint it does nothing.
void gpu_pass_checkpoint_restore() {
    if (s_pass_regs_len == 0) return;
    gpu_snap_parse(s_pass_regs, s_pass_regs_len, false);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    gpu_ws_pass_restore();
    const GpuState& g = g_gpu;
    gr_set_texture_window(g.texture_window_value);
    gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
    gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
    gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
    gr_set_dither(g.dither_enabled);
    ws_nw_sync_target();
    // The resynchronisation may touch the scene-detection words; write them again.
    gpu_ws_pass_restore_scene_words();
    // A checkpoint serves once; a second restore needs a new save.
    s_pass_regs_len = 0;
}

// Equal states give equal digests, so two passes can be compared without keeping both records.
// Zero is returned when the record does not fit the buffer.
uint64_t gpu_pass_state_hash() {
    uint8_t buf[512];
    uint32_t n = 0;
    if (!gpu_snap_emit(buf, sizeof(buf), &n)) return 0;
    uint64_t h = k_fnv_start;
    for (uint32_t i = 0; i < n; ++i) h = (h ^ buf[i]) * k_fnv_prime;
    // The poll count is not in the record, so it is mixed in last: passes that differ only in how
    // often they polled the status still get different digests.
    h = (h ^ (uint64_t)gpustat_poll_count) * k_fnv_prime;
    return h;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }

int gpu_cosim_snapshot_write(uint8_t* out) { return gpu_snap_emit(out, GPU_SNAPSHOT_BYTES, nullptr) ? 1 : 0; }

int gpu_cosim_dump(char* buf, uint32_t capacity) {
    if (!buf || capacity == 0) return 0;
    const GpuState& g = g_gpu;
    struct Pair {
        const char* name;
        unsigned long long value;
    };
    // The casts keep negative values to 32 bits, so an offset of -1 prints as ffffffff and not as
    // sixteen digits.
    const Pair pairs[] = {
        {"texpage_x", (uint32_t)g.texpage_x},
        {"texpage_y", (uint32_t)g.texpage_y},
        {"semi_transparency", (uint32_t)g.semi_transparency},
        {"texpage_colors", (uint32_t)g.texpage_colors},
        {"draw_area_left", (uint32_t)g.draw_area_left},
        {"draw_area_top", (uint32_t)g.draw_area_top},
        {"draw_area_right", (uint32_t)g.draw_area_right},
        {"draw_area_bottom", (uint32_t)g.draw_area_bottom},
        {"draw_offset_x", (uint32_t)g.draw_offset_x},
        {"draw_offset_y", (uint32_t)g.draw_offset_y},
        {"display_area_x", (uint32_t)g.display_area_x},
        {"display_area_y", (uint32_t)g.display_area_y},
        {"gp0_state", (uint32_t)g.gp0_state},
        {"lcf", (uint32_t)g.lcf},
        {"gpustat_poll_count", gpustat_poll_count},
    };
    uint32_t used = 0;
    buf[0] = 0;
    for (const Pair& p : pairs) {
        int n = std::snprintf(buf + used, capacity - used, " %s %llx", p.name, p.value);
        // snprintf returns the length it wanted, so a result equal to the space left already means
        // a cut. With capacity 10, " texpage_x 3" needs 12 characters, and the call returns 9 with
        // the text cut there.
        if (n < 0 || (uint32_t)n >= capacity - used) {
            buf[capacity - 1] = 0;
            return (int)(capacity - 1);
        }
        used += (uint32_t)n;
    }
    return (int)used;
}
