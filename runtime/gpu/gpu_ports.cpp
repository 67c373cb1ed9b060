// GPU ports and register state: GP0 word collection (commands, polylines, CPU pixel data),
// GP1 display control, GPUSTAT and GPUREAD, reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/host_share.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_dirty.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"

// Holds 512 rows of 1024 16-bit pixels, so pixel (x, y) sits at y * 1024 + x. Code here that
// stores into it directly also marks the touched rows dirty.
alignas(64) uint16_t vram[1024 * 512];
GpuState g_gpu;

// Counts GP0 words, not commands. It is raised both in write_gp0 and in the short path of
// gpu_write_gp0_words, so a new path that takes words must raise it too.
uint64_t gp0_write_count = 0;
uint32_t gpustat_poll_count = 0;
uint64_t g_pollhack_vblank_count = 0;
// Kept outside GpuState because gpu_reset_state replaces that whole struct; gpu_init copies it
// back in afterwards.
int32_t s_power_on_video_mode = 0;

// -1 means the environment switch has not been read yet; the first batch of 1000 status polls
// turns it into 0 or 1 for the rest of the run.
static int s_pollhack = -1;
static uint64_t s_gp1_ignored_logged;  // one bit per GP1 command number already logged

// ---- word counts ----

int32_t gp0_command_word_count(uint32_t opcode) {
    // Results above 0 are the full length including the command word, -1 marks a polyline whose
    // length is open, and 0 marks an unknown opcode. The tests run in rising order, so each one
    // relies on the smaller opcodes having already returned.
    uint32_t op = opcode & 0xFF;
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x24) return 4;
    if (op < 0x28) return 7;
    if (op < 0x2C) return 5;
    // Example: 0x2C is a textured quad, one colour word plus four vertices of two words each, 1 +
    // 4 * 2 = 9.
    if (op < 0x30) return 9;
    if (op < 0x34) return 6;
    if (op < 0x38) return 9;
    if (op < 0x3C) return 8;
    if (op < 0x40) return 12;
    if (op < 0x48) return 3;
    if (op < 0x50) return -1;
    if (op < 0x58) return 4;
    if (op < 0x60) return -1;
    if (op < 0x64) return 3;
    if (op < 0x68) return 4;
    if (op < 0x6C) return 2;
    if (op < 0x70) return 3;
    if (op < 0x74) return 2;
    if (op < 0x78) return 3;
    if (op < 0x7C) return 2;
    if (op < 0x80) return 3;
    if (op < 0xA0) return 4;
    // For the transfers from 0xA0 up to 0xDF this counts just the header: command, position and
    // size. Pixel words of a CPU upload are not part of the length; they arrive later in the
    // GP0_CPU_TO_VRAM state.
    if (op < 0xE0) return 3;
    if (op < 0xF0) return 1;
    if (op == 0xFF) return 1;
    // Reached by 0xF0 to 0xFE. gp0_start_word treats 0 as fatal.
    return 0;
}

int32_t gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode); }

uint16_t* gpu_get_vram() { return vram; }

// ---- life cycle ----

void gpu_init() {
    // The reset forces the video mode to 0, so the power-on mode has to be written after it, and
    // the video timing told again.
    gpu_reset_state(1);
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(g_gpu.video_mode);
}

// Takes effect at once and is also remembered for later gpu_init calls. A nonzero argument is
// stored as 1, since GPUSTAT reports the mode as a single bit.
void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal != 0;
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(g_gpu.video_mode);
}

// A full reset repeats the power-on path, so VRAM is cleared and the power-on video mode returns.
// GP1 command 0x00 calls gpu_reset_state(0) instead and keeps the pixels.
void gpu_reset() { gpu_init(); }
void gpu_shutdown() {}

void gpu_reset_state(int clear_vram) {
    gpu_ws_reset_scene_state();
    if (clear_vram) {
        std::memset(vram, 0, sizeof(vram));
        // The memset bypasses the per-row marking done for single pixels, so every row is marked
        // here.
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);

    GpuState& g = g_gpu;
    // The widescreen frame-buffer list survives a reset.
    int32_t fb_n = g.ws_fb_n;
    // The list is copied to locals first because the assignment of a fresh GpuState below wipes
    // the struct, these fields included.
    uint32_t fb_base[4];
    std::memcpy(fb_base, g.ws_fb_base, sizeof(fb_base));
    g = GpuState{};
    g.ws_fb_n = fb_n;
    std::memcpy(g.ws_fb_base, fb_base, sizeof(fb_base));

    // Until a source address is supplied, commands count as having no guest address, and the
    // precise vertex lookups that need one are skipped or fall back.
    g.gp0_next_source_addr = GPU_SOURCE_NONE;
    g.gp0_cmd_source_addr = GPU_SOURCE_NONE;
    // Backdates the stamp by 1000 frames, so that right after a reset the last 3D drawing looks
    // long past. At frame 0 the stamp becomes -1000.
    ws_last_3d_stamp = (int32_t)(uint32_t)s_frame_count - 1000;
    gp0_reset_overhang_stats();
    split_trace_this = SplitTrace{};
    gr_set_dither(0);
    g.video_mode = 0;
    psx_video_timing_set_pal(0);
    g.display_disabled = 1;
    // The starting window is 3072 - 512 = 2560 units wide and 256 - 16 = 240 lines high, with the
    // display switched off until GP1 command 0x03 enables it.
    g.h_display_x1 = 512;
    g.h_display_x2 = 3072;
    g.v_display_y1 = 16;
    g.v_display_y2 = 256;
    gpustat_poll_count = 0;
}

// ---- GP0 ----

void gpu_set_gp0_source(uint32_t guest_address) { g_gpu.gp0_next_source_addr = guest_address; }

// Both format strings take the opcode first and the whole word second, as unsigned hex. snprintf
// cuts a longer text at 95 characters, and the message goes to the halt link.
static void fatal_command(const char* fmt, uint32_t op, uint32_t word) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), fmt, op, word);
    g_gpu_links.halt(buf);
}

// Adds the drawing offset while decoding, so the stored previous vertex is already in drawing
// coordinates. A later change of offset does not move it.
static void polyline_vertex(uint32_t w, int32_t* x, int32_t* y) {
    parse_vertex(w, x, y);
    *x += g_gpu.draw_offset_x;
    *y += g_gpu.draw_offset_y;
}

// Applies the console's size limit for one line segment, both limits inclusive: a run from x = 0
// to 1023 passes, 0 to 1024 is dropped.
static bool segment_in_range(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int32_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    return dx <= 1023 && dy <= 511;
}

// Just the top four bits of each half count, so 0x55555555 and 0x50005000 both end a line.
static bool polyline_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

static void polyline_mono_word(uint32_t w) {
    GpuState& g = g_gpu;
    // The end mark is honoured once two vertices have arrived. Before that a word with the same
    // pattern is taken as a vertex. Here polyline_has_prev is 0 before the first vertex, 1 after
    // it and 2 from the second on.
    if (polyline_terminator(w) && g.polyline_has_prev >= 2) {
        g.gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(w, &x, &y);
    if (g.polyline_has_prev == 0) {
        g.polyline_has_prev = 1;
    } else {
        // A segment that is too long is left undrawn, yet its end still becomes the start of the
        // next segment, so the rest of the line keeps its shape.
        if (segment_in_range(g.polyline_prev_x, g.polyline_prev_y, x, y))
            gr_draw_line(g.polyline_prev_x, g.polyline_prev_y, x, y, g.polyline_color);
        g.polyline_has_prev = 2;
    }
    g.polyline_prev_x = x;
    g.polyline_prev_y = y;
}

static void polyline_shaded_word(uint32_t w) {
    GpuState& g = g_gpu;
    // polyline_has_prev says which word comes next: 0 first vertex, 1 second colour, 2 vertex, 3
    // colour or end mark. For v0, c1, v1, c2, v2, end it runs 0, 1, 2, 3, 2, 3, idle, and draws v0
    // to v1 and v1 to v2.
    switch (g.polyline_has_prev) {
    case 0: {
        polyline_vertex(w, &g.polyline_prev_x, &g.polyline_prev_y);
        // The first vertex takes its colour from the command word, which gp0_start_word left in
        // polyline_color.
        g.polyline_prev_c = g.polyline_color;
        g.polyline_has_prev = 1;
        break;
    }
    case 1:
        // No end mark is looked for here, because a line needs a second vertex; whatever arrives
        // is taken as its colour.
        g.polyline_color = gpu_color24_to_15(w);
        g.polyline_has_prev = 2;
        break;
    case 2: {
        int32_t x, y;
        polyline_vertex(w, &x, &y);
        if (segment_in_range(g.polyline_prev_x, g.polyline_prev_y, x, y))
            gr_draw_shaded_line(g.polyline_prev_x, g.polyline_prev_y, g.polyline_prev_c, x, y, g.polyline_color);
        g.polyline_prev_x = x;
        g.polyline_prev_y = y;
        // Position and colour move on together, even when the segment was skipped for its size, so
        // the next segment blends from the right end.
        g.polyline_prev_c = g.polyline_color;
        g.polyline_has_prev = 3;
        break;
    }
    default:
        // The mark is tested just where a colour is due, so a vertex word that happens to match
        // the pattern does not end the line.
        if (polyline_terminator(w)) {
            g.gp0_state = GP0_IDLE;
        } else {
            g.polyline_color = gpu_color24_to_15(w);
            g.polyline_has_prev = 2;
        }
        break;
    }
}

// Stores one pixel of a CPU transfer; true when the rectangle is complete.
static bool cpu_pixel(uint16_t p) {
    GpuState& g = g_gpu;
    // Coordinates wrap at the VRAM edges: start 1020 with column 6 gives 1026 & 0x3FF = 2, on the
    // same row.
    int x = (g.vram_write_x + g.vram_write_col) & 0x3FF;
    int y = (g.vram_write_y + g.vram_write_row) & 0x1FF;
    // With mask checking on, a target pixel whose bit 15 is set stays as it is. The column and row
    // counters below still advance, so the remaining data keeps its place.
    if (!(g.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        vram[y * 1024 + x] = g.set_mask_bit ? (uint16_t)(p | 0x8000) : p;
        gpu_vram_dirty_mark_row((uint32_t)y);
    }
    if (++g.vram_write_col >= g.vram_write_w) {
        g.vram_write_col = 0;
        if (++g.vram_write_row >= g.vram_write_h) {
            gp0_commit_cpu_to_vram();
            return true;
        }
    }
    return false;
}

static void cpu_data_word(uint32_t w) {
    GpuState& g = g_gpu;
    // The capture keeps the first four data words, while data_words goes on counting the whole
    // transfer.
    if (a0_capture_slot >= 0) {
        GpuA0Record& r = a0_history[a0_capture_slot];
        if (r.data_words < 4) r.data[r.data_words] = w;
        r.data_words++;
    }
    // The low half is the left pixel. Returning on completion leaves a padding half unused: for a
    // 3 by 1 upload the second word gives pixel 2 and its high half is ignored. It also avoids
    // reaching the second commit below.
    if (cpu_pixel((uint16_t)(w & 0xFFFF))) return;
    if (cpu_pixel((uint16_t)(w >> 16))) return;
    // Second way to finish: the word budget runs out before the rectangle counters do.
    if (g.vram_write_remaining > 0 && --g.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

static void gp0_start_word(uint32_t w) {
    GpuState& g = g_gpu;
    uint32_t op = w >> 24;
    int32_t n = gp0_command_word_count(op);
    if (n == 0) fatal_command("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, w);
    // Polylines are drawn word by word as they arrive, without using gp0_cmd_buf, so their set-up
    // and statistics happen here and gp0_execute_command is not involved.
    if (n < 0) {
        g.polyline_semi_trans = (w >> 25) & 1;
        g.polyline_color = gpu_color24_to_15(w);
        g.polyline_prev_c = g.polyline_color;
        g.polyline_has_prev = 0;
        gr_set_semi_transparency((int)((w >> 25) & 1), g.semi_transparency);
        // Bit 28 of the word is bit 4 of the opcode: 0x48 clears it and gives a mono line, 0x58
        // sets it and gives a shaded one.
        g.gp0_state = (w & (1u << 28)) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_MONO;
        gp0_draw_count++;
        gp0_opcode_count[op]++;
        return;
    }
    g.gp0_cmd_buf[0] = w;
    // Latched from the first word, because gp0_next_source_addr moves on with each later word.
    // Word i of the command is then looked up at this address + 4 * i.
    g.gp0_cmd_source_addr = g.gp0_next_source_addr;
    if (n == 1) {
        g.gp0_words_collected = 1;
        g.gp0_words_needed = 1;
        gp0_execute_command();
    } else {
        g.gp0_state = GP0_COLLECTING;
        g.gp0_words_collected = 1;
        g.gp0_words_needed = (uint32_t)n;
    }
}

namespace {

void write_gp0(uint32_t w) {
    GpuState& g = g_gpu;
    gp0_write_count++;
    // The previous phase is saved and put back at the end, so a caller that was already in another
    // phase gets it back.
    int32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    switch (g.gp0_state) {
    case GP0_COLLECTING:
        // The mask keeps the index within 16 entries. The longest fixed command is 12 words, so it
        // does not wrap in normal collection.
        g.gp0_cmd_buf[g.gp0_words_collected++ & 15] = w;
        if (g.gp0_words_collected >= g.gp0_words_needed) {
            // Idle is set before the command runs, so that a state the command itself selects,
            // such as waiting for pixel data, is not overwritten afterwards.
            g.gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        break;
    case GP0_CPU_TO_VRAM:
        cpu_data_word(w);
        break;
    case GP0_POLYLINE_MONO:
        polyline_mono_word(w);
        break;
    case GP0_POLYLINE_SHADED:
        polyline_shaded_word(w);
        break;
    default:
        gp0_start_word(w);
        break;
    }
    g_exec_phase = saved_phase;
}

}  // namespace

void gpu_write_gp0(uint32_t w) {
    // The value returned by host_share_enter must go back to host_share_leave, so the two calls
    // stay paired around the work.
    const uint8_t back = host_share_enter(HOST_PART_GPU);
    write_gp0(w);
    host_share_leave(back);
}

// Takes a block of words from consecutive guest addresses. Before each word is handled, *madr is
// set to that word's address, so it ends on the last word and is left alone when n is 0.
void gpu_write_gp0_words(const uint32_t* words, uint32_t address, uint32_t n, uint32_t* madr) {
    const uint8_t back = host_share_enter(HOST_PART_GPU);
    GpuState& g = g_gpu;
    for (uint32_t k = 0; k < n; ++k, address += 4) {
        *madr = address;
        g.gp0_next_source_addr = address;
        // A word before a command's last only joins the command.
        if (g.gp0_state == GP0_COLLECTING && g.gp0_words_collected + 1 < g.gp0_words_needed) {
            // Must match what write_gp0 does for a collected word: count it and store it. In a
            // 4-word command the first word starts it through write_gp0, words 1 and 2 are stored
            // here, and word 3 goes through write_gp0 again, which executes.
            gp0_write_count++;
            g.gp0_cmd_buf[g.gp0_words_collected++ & 15] = words[k];
            continue;
        }
        write_gp0(words[k]);
    }
    host_share_leave(back);
}

// ---- GP1 ----

static void gp1_display_mode(uint32_t w) {
    GpuState& g = g_gpu;
    g.hres1 = (int32_t)(w & 3);
    g.vres = (int32_t)((w >> 2) & 1);
    int32_t mode = (int32_t)((w >> 3) & 1);
    g.video_mode = mode;
    psx_video_timing_set_pal(mode);
    int32_t depth = (int32_t)((w >> 4) & 1);
    // A switch between 15-bit and 24-bit display drops the recorded 24-bit upload extent, which
    // belonged to the old depth.
    if (depth != g.display_depth) g.s_d24_upload_x1 = 0;
    g.display_depth = depth;
    g.vertical_interlace = (int32_t)((w >> 5) & 1);
    // Without interlace the field is held at 0, which GPUSTAT shows in bit 13.
    if (!g.vertical_interlace) g.interlace_field = 0;
    g.hres2 = (int32_t)((w >> 6) & 1);
    g.reverse_flag = (int32_t)((w >> 7) & 1);
}

static void gp1_display_start(uint32_t w) {
    GpuState& g = g_gpu;
    uint32_t x = w & 0x3FF, y = (w >> 10) & 0x1FF;
    g.display_area_x = (int32_t)x;
    g.display_area_y = (int32_t)y;
    bool known = false;
    // Buffers are told apart by x alone, so a pair stacked at (0, 0) and (0, 240) takes one entry.
    for (int i = 0; i < g.ws_fb_n; ++i)
        if (g.ws_fb_base[i] == x) known = true;
    if (!known) {
        // The list holds four entries, oldest first. When full, the oldest is dropped: 0, 320,
        // 640, 512 followed by 256 becomes 320, 640, 512, 256.
        if (g.ws_fb_n >= 4) {
            for (int i = 0; i < 3; ++i) g.ws_fb_base[i] = g.ws_fb_base[i + 1];
            g.ws_fb_base[3] = x;
        } else {
            g.ws_fb_base[g.ws_fb_n++] = x;
        }
    }
    g_diag_links.gpu_timeline_note(2, x, y);
}

static void gp1_vertical_range(uint32_t w) {
    GpuState& g = g_gpu;
    int32_t y1 = (int32_t)(w & 0x3FF), y2 = (int32_t)((w >> 10) & 0x3FF);
    // A range whose end lies before its start counts as height 0 instead of going negative.
    int32_t h = y2 >= y1 ? y2 - y1 : 0;
    // In 24-bit mode a height that differs from the last non-empty one discards the upload extent
    // and starts the present hold at 3.
    if (g.display_depth && g.s_d24_prev_disp_h != 0 && g.s_d24_prev_disp_h != h) {
        g.s_d24_upload_x1 = 0;
        g.s_d24_present_hold = 3;
    }
    g.v_display_y1 = y1;
    g.v_display_y2 = y2;
    // An empty range is not remembered, so going from 240 lines to none and back to 240 compares
    // equal on the return.
    if (y2 > y1) g.s_d24_prev_disp_h = h;
}

static void gp1_info(uint32_t w) {
    GpuState& g = g_gpu;
    // Answers are placed in gpuread_latch, which gpu_read_gpuread returns while no VRAM read is
    // running. Selectors without a case leave the previous value there.
    switch (w & 0xF) {
    case 2:
        g.gpuread_latch = g.texture_window_value;
        break;
    case 3:
        g.gpuread_latch = ((uint32_t)g.draw_area_top << 10) | (uint32_t)g.draw_area_left;
        break;
    case 4:
        g.gpuread_latch = ((uint32_t)g.draw_area_bottom << 10) | (uint32_t)g.draw_area_right;
        break;
    case 5:
        // The offsets are signed, so each is cut to 11 bits before packing: x = -1 becomes 0x7FF
        // and cannot spill into the y field.
        g.gpuread_latch = (((uint32_t)g.draw_offset_y << 11) & 0x3FF800u) | ((uint32_t)g.draw_offset_x & 0x7FFu);
        break;
    case 7:
        g.gpuread_latch = 2;
        break;
    case 8:
        g.gpuread_latch = 0;
        break;
    default:
        break;
    }
}

void gpu_write_gp1(uint32_t w) {
    GpuState& g = g_gpu;
    // Six bits are decoded, so higher command numbers repeat the lower ones: 0x45 acts as 0x05.
    uint32_t cmd = (w >> 24) & 0x3F;
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        return;
    case 0x01:
        // Aborts whatever GP0 was collecting. An upload in progress is also closed in the backend,
        // and this test has to come before the state is set to idle.
        if (g.gp0_state == GP0_CPU_TO_VRAM) gr_vram_upload_set_open(0);
        g.gp0_state = GP0_IDLE;
        g.gp0_words_collected = 0;
        g.gp0_words_needed = 0;
        g.vram_write_remaining = 0;
        return;
    case 0x02:
        g.irq1_flag = 0;
        return;
    case 0x03: {
        int32_t off = (int32_t)(w & 1);
        // Acts on the change from shown to hidden, so display_disabled must still hold its old
        // value here. The margins of each listed frame buffer are then cleared over 512 lines.
        if (off && !g.display_disabled && ws_clear_reveal && ws_mode == 2 && g.ws_fb_n > 0) {
            for (int i = 0; i < g.ws_fb_n; ++i) gr_wide_clear_margins((int)g.ws_fb_base[i], 0, 512, 0, 3);
        }
        g.display_disabled = off;
        ws_nw_sync_target();
        return;
    }
    case 0x04:
        g.dma_direction = (int32_t)(w & 3);
        return;
    case 0x05:
        gp1_display_start(w);
        ws_nw_sync_target();
        return;
    case 0x06:
        g.h_display_x1 = (int32_t)(w & 0xFFF);
        g.h_display_x2 = (int32_t)((w >> 12) & 0xFFF);
        ws_nw_sync_target();
        return;
    case 0x07:
        gp1_vertical_range(w);
        ws_nw_sync_target();
        return;
    case 0x08:
        gp1_display_mode(w);
        ws_nw_sync_target();
        return;
    default:
        break;
    }
    if (cmd >= 0x10 && cmd <= 0x1F) {
        gp1_info(w);
        return;
    }
    if (cmd >= 0x09 && cmd <= 0x0F) {
        // Harmless on the console: noted once per command number and ignored.
        if (!(s_gp1_ignored_logged & (1ull << cmd))) {
            s_gp1_ignored_logged |= 1ull << cmd;
            std::fprintf(stderr, "morvex: GPU GP1 command 0x%02X ignored (word 0x%08X)\n", cmd, w);
        }
        return;
    }
    // Commands 0x20 to 0x3F end up here.
    fatal_command("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, w);
}

// ---- read ports ----

uint32_t gpu_read_gpustat() {
    GpuState& g = g_gpu;
    // Each 1000th status read may stand in for a vertical blank: if the switch is on, the field
    // bit flips and interrupt 0 is raised. A guest loop waiting for bit 31 to change then sees it
    // change.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (s_pollhack < 0) {
            s_pollhack = env_switch_is_one("PSX_POLLHACK_VBLANK") ? 1 : 0;
        }
        if (s_pollhack) {
            g_pollhack_vblank_count++;
            g.lcf ^= 1;
            psx_irq_raise(0, 0);
            g_diag_links.event_ring_record_aux(10, 16, 0xFFFFFFFFu);
        }
    }
    uint32_t s = 0;
    s |= (uint32_t)(g.texpage_x & 0xF);
    s |= (uint32_t)(g.texpage_y & 1) << 4;
    s |= (uint32_t)(g.semi_transparency & 3) << 5;
    s |= (uint32_t)(g.texpage_colors & 3) << 7;
    s |= (uint32_t)(g.dither_enabled & 1) << 9;
    s |= (uint32_t)(g.draw_to_display & 1) << 10;
    s |= (uint32_t)(g.set_mask_bit & 1) << 11;
    s |= (uint32_t)(g.check_mask_bit & 1) << 12;
    s |= (uint32_t)(g.interlace_field & 1) << 13;
    s |= (uint32_t)(g.reverse_flag & 1) << 14;
    s |= (uint32_t)(g.texture_disable & 1) << 15;
    s |= (uint32_t)(g.hres2 & 1) << 16;
    s |= (uint32_t)(g.hres1 & 3) << 17;
    s |= (uint32_t)(g.vres & 1) << 19;
    s |= (uint32_t)(g.video_mode & 1) << 20;
    s |= (uint32_t)(g.display_depth & 1) << 21;
    s |= (uint32_t)(g.vertical_interlace & 1) << 22;
    s |= (uint32_t)(g.display_disabled & 1) << 23;
    s |= (uint32_t)(g.irq1_flag & 1) << 24;
    // Bit 25 is the DMA request. It is set for the three active directions and clear for direction
    // 0.
    if (g.dma_direction >= 1 && g.dma_direction <= 3) s |= 1u << 25;
    // Bits 26 and 28 report ready for a command word and for a DMA block. They are constant
    // because GP0 words are consumed during the write itself, with no queue to fill.
    s |= 1u << 26;
    s |= (uint32_t)(g.vram_read_active & 1) << 27;
    s |= 1u << 28;
    s |= (uint32_t)(g.dma_direction & 3) << 29;
    s |= (uint32_t)(g.lcf & 1) << 31;
    return s;
}

// Reads the next pixel of a running read; false when the read has ended with it.
static uint16_t read_next_pixel(bool* ended) {
    GpuState& g = g_gpu;
    uint16_t p = gr_vram_read((g.vram_read_x + g.vram_read_col) & 0x3FF, (g.vram_read_y + g.vram_read_row) & 0x1FF);
    *ended = false;
    // Advances after the pixel was fetched, so the last pixel is returned together with ended =
    // true.
    if (++g.vram_read_col >= g.vram_read_w) {
        g.vram_read_col = 0;
        if (++g.vram_read_row >= g.vram_read_h) {
            g.vram_read_active = 0;
            *ended = true;
        }
    }
    return p;
}

uint32_t gpu_read_gpuread() {
    GpuState& g = g_gpu;
    if (!g.vram_read_active) return g.gpuread_latch;
    bool ended = false;
    uint32_t result = read_next_pixel(&ended);
    // Two pixels per word, the left one in the low half. In a 3 by 1 read the second word holds
    // pixel 2 and a zero high half.
    if (!ended) result |= (uint32_t)read_next_pixel(&ended) << 16;
    if (c0_capture_slot_fwd >= 0) {
        GpuC0Record& r = c0_history_fwd[c0_capture_slot_fwd & 255];
        if (r.words < 4) std::memcpy(r.data + 4 * r.words, &result, 4);
        r.words++;
        // The finished read gives up its capture slot, so the next one is not added to the same
        // record.
        if (ended) c0_capture_slot_fwd = -1;
    }
    // The last word stays latched, and reads after the end repeat it.
    g.gpuread_latch = result;
    return result;
}
