// The GPU as the guest sees it: the GP0 and GP1 write ports, GPUSTAT and GPUREAD, the
// register file and the 1,024 x 512 video memory.
#pragma once

#include <cstdint>

// Video memory: pixel (x, y) at y * 1024 + x; red 0-4, green 5-9, blue 10-14, mask bit 15.
extern uint16_t vram[1024 * 512];

// GP0 collector states.
enum {
    GP0_IDLE = 0,
    GP0_COLLECTING = 1,
    GP0_CPU_TO_VRAM = 2,
    GP0_POLYLINE_MONO = 3,
    GP0_POLYLINE_SHADED = 4,
};

// The guest address that means "this word did not come from guest memory".
constexpr uint32_t GPU_SOURCE_NONE = 0xFFFFFFFFu;

// The GPU's register file and port state; one instance, g_gpu.
struct GpuState {
    // Draw mode and display registers (one-bit registers hold 0 or 1).
    int32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    int32_t dither_enabled, draw_to_display, set_mask_bit, check_mask_bit;
    int32_t interlace_field, reverse_flag, texture_disable;
    int32_t hres2, hres1, vres, video_mode, display_depth, vertical_interlace;
    int32_t display_disabled, irq1_flag, dma_direction, lcf;
    int32_t display_area_x, display_area_y;
    int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t texture_window_value;
    uint32_t gpuread_latch;

    // GP0 collector.
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr, gp0_cmd_source_addr;

    // Polyline.
    uint16_t polyline_color, polyline_prev_c;
    int32_t polyline_prev_x, polyline_prev_y;
    int32_t polyline_semi_trans, polyline_has_prev;

    // CPU-to-video-memory transfer.
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h;
    uint16_t vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;

    // Video-memory-to-CPU transfer.
    int32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h;
    uint16_t vram_read_col, vram_read_row;

    // Distinct display-start X values of GP1 05, oldest first (read by the widescreen layer).
    int32_t ws_fb_n;
    uint32_t ws_fb_base[4];

    // 24-bit display state shared with the display read-out.
    int32_t s_d24_prev_disp_h, s_d24_upload_x1, s_d24_present_hold;
};

extern GpuState g_gpu;

// Counters of the ports.
extern uint64_t gp0_write_count;
extern uint32_t gpustat_poll_count;
extern uint64_t g_pollhack_vblank_count;
extern int32_t s_power_on_video_mode;

// Life cycle.
void gpu_init();
void gpu_reset();  // same as gpu_init: video memory cleared, the power-on video mode
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
void gpu_shutdown();

// Ports (called by the bus and DMA; C linkage like every device port).
extern "C" {
void gpu_set_gp0_source(uint32_t guest_address);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp0_words(const uint32_t* words, uint32_t address, uint32_t n, uint32_t* madr);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
}

// Words of a GP0 command including the command word; -1 for polylines, 0 for unknown.
int32_t gp0_command_word_count(uint32_t opcode);
int32_t gpu_gp0_command_word_count(uint32_t opcode);

uint16_t* gpu_get_vram();

// 24-bit colour of a command word to BGR555 (bit 15 clear).
inline uint16_t gpu_color24_to_15(uint32_t c) {
    return (uint16_t)(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}
