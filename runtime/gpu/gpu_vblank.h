// The GPU's vertical blank (field flip, per-frame statistics, the mods' callbacks, interrupt
// 0 and the presentation callback) and the read-out of displayed pixels in 15- and 24-bit
// colour, with the optional screen colour table.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

// Vertical blank and presentation (gpu_vblank_tick and gpu_vblank_clear_deferred_present
// have C linkage, declared with the device ports).
extern "C" {
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);
}
void gpu_set_vblank_callback(void (*callback)());
void gpu_vblank_flush_present();
void gpu_vblank_arm_deferred_present();
uint8_t gpu_vblank_present_pending();
void gpu_vblank_release_present_flush_guard();

extern uint8_t s_present_pending;
extern uint8_t s_flushing_present;

// Draw-offset statistics of the last frame that had any.
extern int32_t g_doff_cnt_last, g_doff_min_last, g_doff_max_last;
// Split-screen recency: frames since each half was last seen (255: never or stale).
extern uint8_t split_recent_left_age, split_recent_right_age;
extern uint16_t split_recent_display_w, split_recent_display_h;

// Screen colour table: 32,768 x {red, green, blue}, then the pass-through flag byte.
struct ScreenLutParams {
    uint32_t kind;    // 0 raw, 1 crt, 2 composite, 3 trinitron
    double strength;  // negative: the kind's default
    uint32_t target;  // 1 Display P3, otherwise sRGB
};
constexpr uint32_t SCREEN_LUT_BYTES = 98305;
uint8_t* color_lut_create(const ScreenLutParams* params);
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);
void color_lut_map555(const uint8_t* table, uint32_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
int screen_kind_from_name(const char* name, int* kind);
void gpu_set_screen_kind(uint32_t kind);
uint32_t gpu_screen_kind();

// Displayed pixels.
void gpu_display_pixel_rgb_in(const uint16_t* image, const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r,
                              uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
int gpu_display_is_depth24();
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t y, uint32_t* out, uint32_t count);
uint32_t gpu_depth24_rgb_limit(uint32_t x, uint32_t count);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_get_crtc_debug(int* h_x1, int* h_x2, int* v_y1, int* v_y2, int* hres1, int* hres2);
