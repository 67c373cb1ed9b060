// GP0 command execution: per-command bookkeeping, dispatch by opcode, the drawing
// environment, fills, copies and video-memory transfers.
#pragma once

#include <cstdint>

// Entry for every complete GP0 command standing in g_gpu.gp0_cmd_buf.
void gp0_execute_command();
void gp0_dispatch_command(uint32_t opcode);

// Decodes a vertex word (x bits 0-10, y bits 16-26, both signed 11-bit).
void parse_vertex(uint32_t word, int32_t* x, int32_t* y);

// Drawing environment and fill (commands E1, E3, E4, E5 and 02).
void gp0_exec_draw_mode();
void gp0_exec_draw_area_tl();
void gp0_exec_draw_area_br();
void gp0_exec_draw_offset();
void gp0_exec_fill_rect();
// Completes a CPU-to-video-memory transfer.
void gp0_commit_cpu_to_vram();
// True when the bounding box of the first count points lies wholly outside the
// (widened) drawing area.
bool draw_area_out_bbox(const int32_t* xs, const int32_t* ys, int count);
void split_trace_note_draw_area();

// The drawing pipelines (polygons and lines 0x20-0x5F, rectangles 0x60-0x7F).
void gp0_draw_polygon(uint32_t opcode);
void gp0_draw_line(uint32_t opcode);
void gp0_draw_rect(uint32_t opcode);

// Per-command counters.
extern uint32_t gp0_opcode_count[256];
extern uint64_t gp0_nop_count, gp0_fill_count, gp0_copy_count, gp0_env_count, gp0_draw_count;
extern int32_t s_bg_phase_frame, s_bg_phase_over, ws_last_3d_stamp;

// Overhang statistics: untagged polygons reaching more than 24 pixels past a screen edge.
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
// Overhang stamps 1,000 frames old, no current count (GPU reset and state load).
void gp0_reset_overhang_stats();

// Draw-offset statistics of the current frame (read and reset by the vertical blank).
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this;

// Split-screen trace of the current frame.
struct SplitTrace {
    uint8_t left_seen, right_seen;
    uint16_t width, height;
};
extern SplitTrace split_trace_this;

// Upload staging buffer of a finished CPU-to-video-memory transfer.
extern uint16_t vram_write_pixels[1024 * 512];

// Transfer histories (diagnostics).
struct GpuA0Record {
    uint16_t x, y, w, h;
    uint32_t data[4];
    uint32_t data_words;
    uint32_t func_addr;
    uint32_t sp, ra;
    uint64_t r17_r18, r4_r5;
    uint32_t frame;
    uint32_t stack[10];
};
struct GpuC0Record {
    uint16_t x, y, w, h;
    uint32_t func_addr;
    uint32_t sp, r17;
    uint8_t data[16];
    uint32_t words;
    uint32_t frame;
};
extern GpuA0Record a0_history[128];
extern int32_t a0_history_count;
extern int32_t a0_capture_slot;
extern GpuC0Record c0_history_fwd[256];
extern uint64_t c0_history_count_fwd;
extern int32_t c0_capture_slot_fwd;
