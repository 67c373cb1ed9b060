// GP0 command entry, dispatch by opcode, the drawing environment, fills, copies and the
// opening and completion of video-memory transfers.
#include "runtime/gpu/gpu_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/content_links.h"
#include "runtime/links/diag_links.h"

uint32_t gp0_opcode_count[256];
// Totals per command group, raised in gp0_execute_command. An opcode outside these groups shows up
// only in gp0_opcode_count.
uint64_t gp0_nop_count, gp0_fill_count, gp0_copy_count, gp0_env_count, gp0_draw_count;
// Starting at -1 makes frame 0 count as a new frame. s_bg_phase_over is 0 until the frame's first
// command from 0x30 to 0x3F.
int32_t s_bg_phase_frame = -1;
int32_t s_bg_phase_over = 0;
// Stamps hold frame numbers and start 1000 frames in the past, so nothing looks recent at frame 0.
int32_t ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0;
int32_t ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;

// The extremes start at opposite ends of the range, so the first drawing offset replaces both.
int32_t g_doff_min_this = 0x7FFFFFFF;
int32_t g_doff_max_this = (int32_t)0x80000001;
int32_t g_doff_cnt_this = 0;
SplitTrace split_trace_this;

// Large enough for the biggest transfer decode_size can yield, 1024 by 512 pixels. Being static,
// it keeps a megabyte off the stack.
alignas(64) uint16_t vram_write_pixels[1024 * 512];

// This list stops filling at 128 entries and so keeps the first uploads; the c0 list below wraps
// at 256 and keeps the latest reads. A capture slot of -1 means that no record belongs to the
// current transfer.
GpuA0Record a0_history[128];
int32_t a0_history_count = 0;
int32_t a0_capture_slot = -1;
GpuC0Record c0_history_fwd[256];
uint64_t c0_history_count_fwd = 0;
int32_t c0_capture_slot_fwd = -1;

// Flipping the sign bit and subtracting it spreads it upwards. With 11 bits, 0x7FF becomes 0x3FF -
// 0x400 = -1, while 0x3FF becomes 0x7FF - 0x400 = 1023. bits must lie between 1 and 31 for the
// shifts to be defined.
static int32_t sign_extend(uint32_t v, int bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return (int32_t)((v ^ m) - m);
}

void parse_vertex(uint32_t word, int32_t* x, int32_t* y) {
    *y = sign_extend(word >> 16, 11);
    // y keeps its 11 bits, but x is read as 16 bits for host background packets and for tagged
    // world primitives in the wide mode, where it may pass 1023. A low half of 0x0500 then reads
    // as 1280; with 11 bits it would read as -768.
    bool wide_x =
        g_bg2d_host_size != 0 &&
        (ws_bg2d_host_packet() || (ws_mode == 2 && !gpu_ws_present_native_43() && ws_tagged_world_primitive()));
    *x = wide_x ? sign_extend(word, 16) : sign_extend(word, 11);
}

// ---- entry ----

void gp0_reset_overhang_stats() {
    // Backdating by 1000 frames expires both stamps, and a frame of -1 makes the next overhanging
    // polygon start a new count.
    int32_t frame = (int32_t)(uint32_t)s_frame_count;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = frame - 1000;
    ws_ovh_frame = -1;
    ws_ovh_prev = ws_ovh_count = 0;
}

// One census record per drawing command; the ring is made on first use and wraps.
static void census_record(uint32_t op, int32_t frame) {
    if (!ws_census) {
        ws_census = (WsCensusRecord*)std::calloc(WS_CENSUS_RECORDS, sizeof(WsCensusRecord));
        if (!ws_census) {
            // Switching the census off after a failed allocation keeps it from being tried again
            // on each drawing command.
            ws_census_on = 0;
            return;
        }
    }
    const GpuState& g = g_gpu;
    // Masking the running sequence number picks the slot, which works only while WS_CENSUS_RECORDS
    // is a power of two.
    WsCensusRecord& r = ws_census[ws_census_seq & (WS_CENSUS_RECORDS - 1)];
    int32_t x, y, xmin, xmax;
    parse_vertex(g.gp0_cmd_buf[1], &x, &y);
    prim_sx_extent(op, &xmin, &xmax);
    r.frame = (uint32_t)frame;
    r.src_addr = g.gp0_cmd_source_addr;
    r.cam_x = (int16_t)psx_read_half(0x1F800176u);
    r.cam_y = (int16_t)psx_read_half(0x1F800186u);
    r.x = (int16_t)x;
    r.y = (int16_t)y;
    r.xmin = (int16_t)xmin;
    r.xmax = (int16_t)xmax;
    r.base_x = (int16_t)g.draw_area_left;
    r.opcode = (uint8_t)op;
    r.tagged = (uint8_t)(psx_ws_prim_is_tagged() != 0);
    // Advanced last, so the sequence number counts only records that are completely filled.
    ws_census_seq++;
}

// Counts untagged polygons reaching well past either screen edge; four or more in a frame
// stamp it, and two such frames in a row stamp the sustained overhang.
static void overhang_note(uint32_t op, int32_t frame) {
    int32_t xmin, xmax;
    prim_sx_extent(op, &xmin, &xmax);
    int32_t vx = 0, w = 0;
    if (!ws_local_viewport_layout(&vx, &w, nullptr, nullptr) || w <= 0) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        w = info.width ? (int32_t)info.width : 320;
    }
    // The margin is 24 pixels on each side: at a width of 320, a polygon within -24 to 344 is not
    // counted.
    if (xmin >= -24 && xmax <= w + 24) return;
    if (frame == ws_ovh_frame) {
        if (++ws_ovh_count >= 4) {
            // Compared before ws_last_ovh_stamp moves to this frame, or the previous frame's stamp
            // would be lost. If frame 100 reached four and frame 101 does too, the stamp reads 100
            // here and the sustained stamp becomes 101.
            if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
            ws_last_ovh_stamp = frame;
        }
    } else {
        // The old count is carried over only from the frame directly before; after a gap it
        // becomes 0.
        ws_ovh_prev = ws_ovh_frame == frame - 1 ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    }
}

// Width of the local viewport, else of the display, else 320.
static int32_t viewport_width() {
    int32_t vx = 0, w = 0;
    if (ws_local_viewport_layout(&vx, &w, nullptr, nullptr) && w > 0) return w;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? (int32_t)info.width : 320;
}

// Frame (plus one) and host generation of the last margin clear, per draw-area top row.
static uint32_t clear_frame[512], clear_generation[512];

// The widescreen view of this command goes to the backend; a native-wide frame drawn under a
// view anchor or a host background first clears the margins once per frame buffer.
static void packet_view(uint32_t op, int32_t frame) {
    const GpuState& g = g_gpu;
    const bool wide = ws_mode == 2 && !gpu_ws_present_native_43();
    // The view counts as anchored only when all four addresses are set.
    const bool anchors = ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
    const int32_t width = viewport_width();
    int32_t view[5];
    ws_view_current(view);
    // Only drawing commands clear margins, and only up to a viewport width of 384. The top row is
    // ten bits wide and can reach 1023, so the last test also guards the 512-entry arrays.
    if (op >= 0x20 && op <= 0x7F && wide && (anchors || g_bg2d_host_size) && width <= 384 &&
        (g_bg2d_host_size || view[3] || view[4]) && g.draw_area_top < 512) {
        int row = g.draw_area_top;
        // A host background is cleared once per generation, otherwise once per frame. Storing
        // frame plus one keeps the zeroed array from claiming that frame 0 was already cleared.
        bool pending = g_bg2d_host_size ? clear_generation[row] != g_bg2d_host_generation
                                        : clear_frame[row] != (uint32_t)frame + 1;
        bool base = false;
        for (int i = 0; i < g.ws_fb_n && i < 4; ++i)
            if ((int32_t)g.ws_fb_base[i] == g.draw_area_left) base = true;
        // A drawing area that does not start at a known frame buffer base leaves the row pending,
        // so a side draw does not use up the frame's clear.
        if (pending && base) {
            clear_frame[row] = (uint32_t)frame + 1;
            clear_generation[row] = g_bg2d_host_generation;
            // The bottom row is inclusive: top 0 and bottom 239 clear 240 lines.
            gr_wide_clear_margins(g.draw_area_left, g.draw_area_top, g.draw_area_bottom - g.draw_area_top + 1, 0, 3);
        }
    }
    // The clear above was decided on the current view; from here on the array holds this packet's
    // own view, whose entries 2 to 4 become the shift and the left and right padding.
    ws_view_packet(view);
    // HUD commands lose their shift and padding. With a host background, a tagged world primitive
    // skips the explicit anchor test and so keeps its view unless it falls in the left HUD range.
    if (wide && ws_in_left_hud_range()) {
        view[2] = view[3] = view[4] = 0;
    } else if (!(g_bg2d_host_size && ws_tagged_world_primitive()) && wide && ws_explicit_hud_anchor(nullptr)) {
        view[2] = view[3] = view[4] = 0;
    }
    // Sent with enabled at 0 too, so a view left by an earlier command does not stay on.
    gr_wide_set_view(anchors && wide && width <= 384, view[2], view[3], view[4]);
}

// Textured rectangles at the start of a frame feed the backdrop detector; the first polygon
// or line ends the sequence.
static void backdrop_extent(uint32_t op, uint32_t frame) {
    ws_bdx_begin_frame(frame);
    const uint32_t* c = g_gpu.gp0_cmd_buf;
    if (op >= 0x60) {
        // Bit 2 marks a textured rectangle; untextured, tagged, backdrop and host packets are
        // ignored without ending the sequence.
        if (!(op & 0x04) || psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
        int32_t x, y, w, h;
        parse_vertex(c[1], &x, &y);
        // Bits 3 and 4 of the opcode select the size. 0x64 gives 0, a size taken from the fourth
        // word, after position and texture coordinates; 0x74 gives 2, or 8 by 8; 0x7C gives 3, or
        // 16 by 16.
        switch ((op >> 3) & 3) {
        case 0:
            w = (int32_t)(c[3] & 0x3FF), h = (int32_t)((c[3] >> 16) & 0x1FF);
            break;
        case 1:
            w = h = 1;
            break;
        case 2:
            w = h = 8;
            break;
        default:
            w = h = 16;
            break;
        }
        ws_bdx_rect(x, y, x + w, y + h);
        return;
    }
    // Clearing armed before evaluating makes the evaluation run once per arming, however many
    // polygons and lines follow.
    if (ws_bdx.armed) {
        ws_bdx.armed = 0;
        ws_bdx_evaluate();
    }
}

// Expects the whole command in gp0_cmd_buf. The statistics and the widescreen view are settled
// first, because the draw at the end depends on the view already sent to the backend.
void gp0_execute_command() {
    const GpuState& g = g_gpu;
    uint32_t op = g.gp0_cmd_buf[0] >> 24;
    gp0_opcode_count[op]++;

    int32_t frame = (int32_t)(uint32_t)s_frame_count;
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    if (op >= 0x30 && op <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = frame;
    }

    if (g_bg2d_host_size || ws_view_camera_addr) packet_view(op, frame);

    if (op >= 0x20 && op <= 0x7F) {
        if (ws_census_on) census_record(op, frame);
        if (op <= 0x3F && !psx_ws_prim_is_tagged()) overhang_note(op, frame);
        if (ws_mode == 2 && ws_nw_configured_offset() > 0) backdrop_extent(op, (uint32_t)frame);
        gp0_draw_count++;
    } else if (op <= 0x01) {
        gp0_nop_count++;
    } else if (op == 0x02) {
        gp0_fill_count++;
    } else if (op >= 0x80 && op <= 0xDF) {
        gp0_copy_count++;
    } else if (op >= 0xE1 && op <= 0xE6) {
        gp0_env_count++;
    }
    // When the shared UI path reports that it took the command, the normal dispatch is skipped so
    // it is not drawn twice; it has already been counted above.
    if (ws_local_viewport_cfg && ws_shared_ui_dispatch(op)) return;
    gp0_dispatch_command(op);
}

// ---- dispatch ----

static void decode_position(uint32_t w, uint16_t* x, uint16_t* y) {
    *x = (uint16_t)(w & 0x3FF);
    *y = (uint16_t)((w >> 16) & 0x1FF);
}

static void decode_size(uint32_t w, uint16_t* width, uint16_t* height) {
    *width = (uint16_t)(w & 0x3FF);
    *height = (uint16_t)((w >> 16) & 0x1FF);
    // Zero stands for the full extent. A raw width of 1024 also masks to 0 and so comes back as
    // 1024, as a height of 512 comes back as 512.
    if (*width == 0) *width = 1024;
    if (*height == 0) *height = 512;
}

// Opens the transfer without moving pixels: it sets the rectangle and cursor, and
// gp0_commit_cpu_to_vram finishes the job once the data is in.
static void open_cpu_to_vram() {
    GpuState& g = g_gpu;
    decode_position(g.gp0_cmd_buf[1], &g.vram_write_x, &g.vram_write_y);
    decode_size(g.gp0_cmd_buf[2], &g.vram_write_w, &g.vram_write_h);
    gr_vram_upload_begin(g.vram_write_x, g.vram_write_y, g.vram_write_w, g.vram_write_h);
    // Reset first, so that with a full history this upload is not tied to an older record.
    a0_capture_slot = -1;
    if (a0_history_count < 128) {
        GpuA0Record& r = a0_history[a0_history_count];
        r = GpuA0Record{};
        r.x = g.vram_write_x;
        r.y = g.vram_write_y;
        r.w = g.vram_write_w;
        r.h = g.vram_write_h;
        r.frame = (uint32_t)s_frame_count;
        r.func_addr = g_debug_current_func_addr;
        if (debug_cpu_ptr) {
            const uint32_t* gpr = debug_cpu_ptr->gpr;
            r.sp = gpr[29];
            r.ra = gpr[31];
            r.r17_r18 = (uint64_t)gpr[17] | ((uint64_t)gpr[18] << 32);
            r.r4_r5 = (uint64_t)gpr[4] | ((uint64_t)gpr[5] << 32);
            uint32_t off = gpr[29] & g_psx_ram_mask & 0x7FFFFF;
            for (uint32_t i = 0; i < 10 && g_psx_ram; ++i) {
                // Copies up to ten stack words and stops before one that would pass the end of
                // RAM; the remaining words stay zero from the record's reset.
                if (off + 4 * (i + 1) > g_psx_ram_size) break;
                std::memcpy(&r.stack[i], g_psx_ram + off + 4 * i, 4);
            }
        }
        a0_capture_slot = a0_history_count++;
    }
    g.vram_write_col = 0;
    g.vram_write_row = 0;
    // Each data word carries two pixels, and an odd total is rounded up: 3 by 3 is 9 pixels, or 5
    // words.
    g.vram_write_remaining = ((uint32_t)g.vram_write_w * g.vram_write_h + 1) / 2;
    // While this state lasts, incoming words are pixel data, not commands; the commit puts it back
    // to GP0_IDLE.
    g.gp0_state = GP0_CPU_TO_VRAM;
}

static void open_vram_to_cpu() {
    GpuState& g = g_gpu;
    decode_position(g.gp0_cmd_buf[1], &g.vram_read_x, &g.vram_read_y);
    decode_size(g.gp0_cmd_buf[2], &g.vram_read_w, &g.vram_read_h);
    // The counter keeps growing and its low eight bits choose the slot, so read 256 overwrites
    // read 0.
    GpuC0Record& r = c0_history_fwd[c0_history_count_fwd & 255];
    r = GpuC0Record{};
    r.x = g.vram_read_x;
    r.y = g.vram_read_y;
    r.w = g.vram_read_w;
    r.h = g.vram_read_h;
    r.frame = (uint32_t)s_frame_count;
    r.func_addr = g_debug_current_func_addr;
    if (debug_cpu_ptr) {
        r.sp = debug_cpu_ptr->gpr[29];
        r.r17 = debug_cpu_ptr->gpr[17];
    }
    c0_capture_slot_fwd = (int32_t)(c0_history_count_fwd & 255);
    c0_history_count_fwd++;
    g.vram_read_col = 0;
    g.vram_read_row = 0;
    // Set after the rectangle and cursor are ready, since it marks the read as in progress.
    g.vram_read_active = 1;
}

static void copy_rect() {
    const GpuState& g = g_gpu;
    uint16_t sx, sy, dx, dy, w, h;
    decode_position(g.gp0_cmd_buf[1], &sx, &sy);
    decode_position(g.gp0_cmd_buf[2], &dx, &dy);
    decode_size(g.gp0_cmd_buf[3], &w, &h);
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void gp0_dispatch_command(uint32_t opcode) {
    GpuState& g = g_gpu;
    uint32_t op = opcode & 0xFF;
    // These opcodes have no effect and return quietly, so they never reach the halt at the end.
    if (op <= 0x01 || (op >= 0x03 && op <= 0x1E) || op == 0xE0 || (op >= 0xE7 && op <= 0xEF) || op == 0xFF) return;
    if (op == 0x02) {
        gp0_exec_fill_rect();
        return;
    }
    if (op >= 0x20 && op <= 0x3F) {
        gp0_draw_polygon(op);
        return;
    }
    if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) {
        gp0_draw_line(op);
        return;
    }
    if (op >= 0x60 && op <= 0x7F) {
        gp0_draw_rect(op);
        return;
    }
    if (op >= 0x80 && op <= 0x9F) {
        copy_rect();
        return;
    }
    if (op >= 0xA0 && op <= 0xBF) {
        open_cpu_to_vram();
        return;
    }
    if (op >= 0xC0 && op <= 0xDF) {
        open_vram_to_cpu();
        return;
    }
    switch (op) {
    case 0xE1:
        gp0_exec_draw_mode();
        return;
    case 0xE2:
        // Keeps the 20 parameter bits and drops the opcode byte, so the backend receives only the
        // window fields.
        g.texture_window_value = g.gp0_cmd_buf[0] & 0xFFFFF;
        gr_set_texture_window(g.texture_window_value);
        return;
    case 0xE3:
        gp0_exec_draw_area_tl();
        return;
    case 0xE4:
        gp0_exec_draw_area_br();
        return;
    case 0xE5:
        gp0_exec_draw_offset();
        return;
    case 0xE6:
        g.set_mask_bit = (int32_t)(g.gp0_cmd_buf[0] & 1);
        g.check_mask_bit = (int32_t)((g.gp0_cmd_buf[0] >> 1) & 1);
        gr_set_mask_bits(g.set_mask_bit, g.check_mask_bit);
        return;
    default:
        break;
    }
    // An opcode claimed by no branch, such as 0x1F or 0x48, arrives here and is handed to the halt
    // link with its raw word.
    char buf[96];
    std::snprintf(buf, sizeof(buf), "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, g.gp0_cmd_buf[0]);
    g_gpu_links.halt(buf);
}

// ---- drawing environment ----

void gp0_exec_draw_mode() {
    GpuState& g = g_gpu;
    uint32_t w = g.gp0_cmd_buf[0];
    g.texpage_x = (int32_t)(w & 0xF);
    g.texpage_y = (int32_t)((w >> 4) & 1);
    g.semi_transparency = (int32_t)((w >> 5) & 3);
    g.texpage_colors = (int32_t)((w >> 7) & 3);
    g.dither_enabled = (int32_t)((w >> 9) & 1);
    g.draw_to_display = (int32_t)((w >> 10) & 1);
    g.texture_disable = (int32_t)((w >> 11) & 1);
    // Dithering is the one setting pushed to the backend here; the texture page, blend mode and
    // colour depth stay in the GPU state.
    gr_set_dither(g.dither_enabled);
}

void gp0_exec_draw_area_tl() {
    GpuState& g = g_gpu;
    uint32_t w = g.gp0_cmd_buf[0];
    g.draw_area_left = (int32_t)(w & 0x3FF);
    g.draw_area_top = (int32_t)((w >> 10) & 0x3FF);
    split_trace_note_draw_area();
    // The corners arrive in separate commands, so the backend briefly holds the new top left with
    // the old bottom right. The area is sent whole both times, and the wide target is synchronised
    // after it.
    gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
    ws_nw_sync_target();
    g_diag_links.gpu_timeline_note(3, (uint32_t)g.draw_area_left, (uint32_t)g.draw_area_top);
}

void gp0_exec_draw_area_br() {
    GpuState& g = g_gpu;
    uint32_t w = g.gp0_cmd_buf[0];
    g.draw_area_right = (int32_t)(w & 0x3FF);
    g.draw_area_bottom = (int32_t)((w >> 10) & 0x3FF);
    split_trace_note_draw_area();
    gr_set_draw_area(g.draw_area_left, g.draw_area_top, g.draw_area_right, g.draw_area_bottom);
    ws_nw_sync_target();
}

void gp0_exec_draw_offset() {
    GpuState& g = g_gpu;
    uint32_t w = g.gp0_cmd_buf[0];
    // Two signed 11-bit fields, x in bits 0 to 10 and y in bits 11 to 21, each from -1024 to 1023.
    g.draw_offset_x = sign_extend(w, 11);
    g.draw_offset_y = sign_extend(w >> 11, 11);
    if (g.draw_offset_y < g_doff_min_this) g_doff_min_this = g.draw_offset_y;
    if (g.draw_offset_y > g_doff_max_this) g_doff_max_this = g.draw_offset_y;
    g_doff_cnt_this++;
    gr_set_draw_offset(g.draw_offset_x, g.draw_offset_y);
}

// Notes a drawing area that covers the left or the right half of the displayed picture, the
// mark of a split-screen frame.
void split_trace_note_draw_area() {
    const GpuState& g = g_gpu;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    int32_t x = (int32_t)d.display_x, y = (int32_t)d.display_y;
    int32_t w = (int32_t)d.width, h = (int32_t)d.height;
    // Ignores odd or small pictures, 24-bit or disabled displays and pictures past the edge of
    // video memory. An empty area is dropped too, which covers the moment when only one corner has
    // been updated.
    if ((w & 1) || w < 256 || h < 128 || d.depth24 || d.disabled || x + w > 1024 || y + h > 512 ||
        g.draw_area_left >= g.draw_area_right || g.draw_area_top >= g.draw_area_bottom)
        return;
    SplitTrace& t = split_trace_this;
    // Halves seen at another picture size do not belong together, so a size change forgets them.
    if (t.width && t.height && (t.width != w || t.height != h)) {
        t.left_seen = 0;
        t.right_seen = 0;
    }
    t.width = (uint16_t)w;
    t.height = (uint16_t)h;
    // For a 320-wide picture at x = 0 the tolerance is 10 and the centre 160. The left half must
    // start by 10 and end between 149 and 169; the right half must start between 150 and 170 and
    // end at 309 or later.
    int32_t tol = w < 288 ? 8 : w / 32, c = x + w / 2;
    if (g.draw_area_left <= x + tol && g.draw_area_right >= c - tol - 1 && g.draw_area_right <= c + tol - 1)
        t.left_seen = 1;
    if (g.draw_area_left >= c - tol && g.draw_area_left <= c + tol && g.draw_area_right >= x + w - tol - 1)
        t.right_seen = 1;
}

void gp0_exec_fill_rect() {
    const GpuState& g = g_gpu;
    uint32_t pos = g.gp0_cmd_buf[1], size = g.gp0_cmd_buf[2];
    // x is cut down to a multiple of 16 and the width rounded up to one: x = 53 becomes 48, width
    // 1 becomes 16 and 1023 becomes 1024. Unlike decode_size, a zero size stays zero.
    int x = (int)((pos >> 4) & 0x3F) * 16;
    int y = (int)((pos >> 16) & 0x1FF);
    int w = (int)(((size & 0x3FF) + 15) & ~15u);
    int h = (int)((size >> 16) & 0x1FF);
    uint16_t c = gpu_color24_to_15(g.gp0_cmd_buf[0]);
    gr_fill_rect(x, y, w, h, c);
    g_diag_links.gpu_timeline_note(9, ((uint32_t)y << 16) | (uint32_t)x, ((uint32_t)h << 16) | (uint32_t)w);
    // In native-wide mode, a fill starting at a frame buffer base, or at the left edge of a local
    // viewport that the drawing area overlaps, must clear the wide picture too, or its old
    // contents would remain.
    if (ws_mode != 2 || gpu_ws_present_native_43()) return;
    bool hit = false;
    for (int i = 0; i < g.ws_fb_n; ++i)
        if ((int)g.ws_fb_base[i] == x) hit = true;
    int32_t vx = 0, vw = 0;
    if (!hit && ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 && g.draw_area_right >= vx &&
        g.draw_area_left < vx + vw && g.draw_area_bottom >= g.draw_area_top && x == vx)
        hit = true;
    if (hit) gr_wide_clear(x, y, h, c);
}

void gp0_commit_cpu_to_vram() {
    GpuState& g = g_gpu;
    int x = g.vram_write_x, y = g.vram_write_y, w = g.vram_write_w, h = g.vram_write_h;
    uint16_t* out = vram_write_pixels;
    for (int i = 0; i < h; ++i) {
        // Gathers the uploaded pixels from video memory into one packed block, wrapping at both
        // edges: x = 1020 with w = 8 reads columns 1020 to 1023 and then 0 to 3.
        const uint16_t* row = vram + ((y + i) & 511) * 1024;
        for (int j = 0; j < w; ++j) *out++ = row[(x + j) & 1023];
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    // While the display is in 24-bit mode, remembers the furthest right edge of wide uploads,
    // capped at 1024; uploads narrower than 256 are left out.
    if ((g.display_depth & 1) && w >= 256 && g.s_d24_present_hold <= 0) {
        int end = x + w < 1024 ? x + w : 1024;
        if (end > g.s_d24_upload_x1) g.s_d24_upload_x1 = end;
    }
    g.gp0_state = GP0_IDLE;
    g.vram_write_remaining = 0;
    g_content_links.text_xlate_vram_upload(x, y, w, h);
}

// Answers true only when the vertices' bounding box misses the drawing area entirely. count must
// be at least 1, because the first vertex seeds the box.
bool draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int count) {
    const GpuState& g = g_gpu;
    int32_t minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int i = 1; i < count; ++i) {
        if (xs[i] < minx) minx = xs[i];
        if (xs[i] > maxx) maxx = xs[i];
        if (ys[i] < miny) miny = ys[i];
        if (ys[i] > maxy) maxy = ys[i];
    }
    int32_t left = g.draw_area_left, right = g.draw_area_right;
    int32_t m = draw_area_wide_x_margin();
    if (m > 0) {
        int32_t view[5];
        ws_view_packet(view);
        int32_t s = view[2];
        int32_t vx = 0, vw = 0;
        int32_t width = 320;
        if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0) width = vw;
        // The margin widens both sides, and the shift extends just one. With left 0, width 320,
        // margin 53 and shift 10, the limits are -63 and 372; with shift -10 they are -53 and 382.
        int32_t l2 = g.draw_area_left - m - (s > 0 ? s : 0);
        int32_t r2 = g.draw_area_left + width + m - 1 - (s < 0 ? s : 0);
        // Taking the outer of the two limits means the wide view can only enlarge the area, never
        // cut it.
        left = left < l2 ? left : l2;
        right = right > r2 ? right : r2;
    }
    // Strict comparisons on inclusive edges: a box that only touches the border still counts as
    // inside.
    return g.draw_area_bottom < miny || right < minx || maxy < g.draw_area_top || maxx < left;
}
