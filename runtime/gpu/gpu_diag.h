// GPU correction switches and the read-outs that diagnostics use: counters, the drawing
// environment, single pixels, transfer histories, the shaded-quadrilateral capture and the
// primitive census.
#pragma once

#include <cstdint>

// Switches and statistics kept by the drawing pipelines.
extern int32_t s_texture_correction_enabled;
extern int32_t s_native_wide_projection_correction;
extern uint64_t s_native_wide_projection_vertices;
// [0] calls, [1] triangles given weights, [2] calls with correction off, [3] commands not
// from guest memory, [4] triangles without usable depths.
extern uint64_t s_texcorr[5];

// Shaded-quadrilateral capture: four x, four y (offset applied), four 24-bit colours.
struct SqCapRecord {
    int32_t x[4], y[4];
    uint32_t c[4];
};
static_assert(sizeof(SqCapRecord) == 48, "capture record is 48 bytes");
extern uint32_t sq_cap_armed, sq_cap_count;
extern SqCapRecord sq_cap_buf[32];

// Primitive census ring (allocated by GP0 command entry on its first record).
#pragma pack(push, 1)
struct WsCensusRecord {
    uint32_t frame, src_addr;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
#pragma pack(pop)
static_assert(sizeof(WsCensusRecord) == 24, "census record is 24 bytes");
constexpr uint32_t WS_CENSUS_RECORDS = 2097152;
extern int32_t ws_census_on;
extern WsCensusRecord* ws_census;
extern uint64_t ws_census_seq;

// Switches.
void gpu_texture_correction_set(int on);
// Recomputes whether the precise-geometry layer runs; answers its new state.
extern "C" int gpu_pgxp_rederive_enable();
int gpu_texture_correction_enabled();
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t* vertices);
void psx_mod_set_native_wide_near_clip();
int psx_mod_texture_banks_supported();

// Read-outs.
struct GpuDrawAreaInfo {
    int32_t left, top, right, bottom, offset_x, offset_y;
};
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t index);
void gpu_get_draw_area(GpuDrawAreaInfo* out);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
int gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e);
void gpu_arm_shaded_quad_capture();
uint32_t gpu_get_shaded_quad_capture(const SqCapRecord** out);
int32_t gpu_get_a0_count();
int gpu_get_a0_history(int32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words);
int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* r17, uint32_t stack[10]);
int gpu_get_a0_src(int32_t i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame);
uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
int gpu_get_c0_history(int32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* words);
uint32_t gpu_get_c0_frame(int32_t i);
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);

// The GP0 command ring these read-outs once served is not built.
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
