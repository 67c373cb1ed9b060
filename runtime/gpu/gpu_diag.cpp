// Correction switches and diagnostic read-outs of the GPU.
#include "runtime/gpu/gpu_diag.h"

#include <cstdio>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "runtime/gte/pgxp.h"

// Drawing code and the switches below share these. After a write to either correction flag, the
// precise-geometry layer follows only once switch_precise_geometry or gpu_pgxp_rederive_enable has
// run.
int32_t s_texture_correction_enabled = 0;
int32_t s_native_wide_projection_correction = 0;
uint64_t s_native_wide_projection_vertices = 0;
uint64_t s_texcorr[5];
uint32_t sq_cap_armed = 0, sq_cap_count = 0;
SqCapRecord sq_cap_buf[32];
int32_t ws_census_on = 0;
WsCensusRecord* ws_census = nullptr;
// Running total that never wraps to the ring size: masking it gives the slot, and its distance
// from WS_CENSUS_RECORDS tells whether old records were overwritten.
uint64_t ws_census_seq = 0;

// Precise geometry runs while any of its users wants it.
static int precise_geometry_wanted() {
    // Four independent users are ORed, so switching one off leaves the layer running while another
    // still needs it.
    return s_texture_correction_enabled || g_gpu_links.geometry_correction_enabled() || ws_precise_nclip_cfg ||
           s_native_wide_projection_correction;
}

static void switch_precise_geometry() { g_gpu_links.pgxp_set_enabled(precise_geometry_wanted()); }

int gpu_pgxp_rederive_enable() { return g_gpu_links.pgxp_set_enabled(precise_geometry_wanted()); }

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    // Must follow the store, because the wanted state is computed from the flag just written.
    switch_precise_geometry();
}

int gpu_texture_correction_enabled() { return s_texture_correction_enabled; }

void psx_mod_set_native_wide_projection_correction(int on) {
    s_native_wide_projection_correction = on != 0;
    // The vertex count restarts on every call, even one that repeats the current setting, so it
    // covers only the time since the last call.
    s_native_wide_projection_vertices = 0;
    g_gpu_links.pgxp_set_projection_tracking(s_native_wide_projection_correction);
    switch_precise_geometry();
}

int gpu_ws_native_wide_projection_correction(uint64_t* vertices) {
    if (vertices) *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip() {}

int psx_mod_texture_banks_supported() { return gr_texture_banks_supported() ? 1 : 0; }

uint64_t gpu_get_gp0_count() { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

// The mask keeps the index inside the 256 counters; 0x1E1 reads the counter of 0xE1.
uint32_t gpu_get_opcode_count(uint32_t index) { return gp0_opcode_count[index & 0xFF]; }

void gpu_get_draw_area(GpuDrawAreaInfo* out) {
    const GpuState& g = g_gpu;
    *out = GpuDrawAreaInfo{g.draw_area_left,   g.draw_area_top, g.draw_area_right,
                           g.draw_area_bottom, g.draw_offset_x, g.draw_offset_y};
}

// Coordinates outside 1024 x 512 answer 0, which a black pixel can also give. The read goes
// through gr_vram_read, not straight to the array gpu_get_vram_ptr hands out.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y) { return x < 1024 && y < 512 ? gr_vram_read((int)x, (int)y) : 0; }

uint16_t* gpu_get_vram_ptr() { return vram; }
// 1024 x 512 pixels of 2 bytes each.
uint32_t gpu_get_vram_bytes() { return 1048576; }

int gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e) {
    uint64_t* outs[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i)
        if (outs[i]) *outs[i] = s_texcorr[i];
}

void gpu_arm_shaded_quad_capture() {
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

// Disarms before answering. The caller gets the live buffer, not a copy, and only the returned
// number of entries belongs to this capture, since arming resets the count without clearing old
// records.
uint32_t gpu_get_shaded_quad_capture(const SqCapRecord** out) {
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

int32_t gpu_get_a0_count() { return a0_history_count; }

static const GpuA0Record* a0_at(int32_t i) { return i >= 0 && i < a0_history_count ? &a0_history[i] : nullptr; }

int gpu_get_a0_history(int32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words) {
    const GpuA0Record* r = a0_at(i);
    // On a bad index the outputs stay untouched, so callers must test the result before using
    // them.
    if (!r) return 0;
    *x = r->x;
    *y = r->y;
    *w = r->w;
    *h = r->h;
    *word0 = r->data[0];
    *word1 = r->data[1];
    *words = r->data_words;
    return 1;
}

// Register pairs are packed in 64 bits with the first-named register low: 0x8001000000000005 in
// r17_r18 means r17 = 5 here and r18 = 0x80010000 in gpu_get_a0_src.
int gpu_get_a0_extra(int32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* r17, uint32_t stack[10]) {
    const GpuA0Record* r = a0_at(i);
    if (!r) return 0;
    *func = r->func_addr;
    *sp = r->sp;
    *ra = r->ra;
    *r17 = (uint32_t)r->r17_r18;
    std::memcpy(stack, r->stack, sizeof(r->stack));
    return 1;
}

int gpu_get_a0_src(int32_t i, uint32_t* r18, uint32_t* r4, uint32_t* r5, uint32_t* frame) {
    const GpuA0Record* r = a0_at(i);
    if (!r) return 0;
    *r18 = (uint32_t)(r->r17_r18 >> 32);
    *r4 = (uint32_t)r->r4_r5;
    *r5 = (uint32_t)(r->r4_r5 >> 32);
    *frame = r->frame;
    return 1;
}

uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }

// The total keeps growing, but the ring holds at most 256 records, so valid indices stop there.
uint32_t gpu_get_c0_count() { return c0_history_count_fwd < 256 ? (uint32_t)c0_history_count_fwd : 256; }

// The i-th oldest read-back record still held.
static const GpuC0Record* c0_at(int32_t i) {
    if (i < 0 || (uint32_t)i >= gpu_get_c0_count()) return nullptr;
    uint64_t total = c0_history_count_fwd;
    // Once the ring is full, the oldest record sits in the slot due to be overwritten next. With
    // total 300, i = 0 gives slot 44 and i = 255 gives 555 & 255 = 43, the newest.
    uint32_t slot = total <= 256 ? (uint32_t)i : (uint32_t)((total + (uint64_t)i) & 255);
    return &c0_history_fwd[slot];
}

int gpu_get_c0_history(int32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* words) {
    const GpuC0Record* r = c0_at(i);
    if (!r) return 0;
    *x = r->x;
    *y = r->y;
    *w = r->w;
    *h = r->h;
    *func = r->func_addr;
    *sp = r->sp;
    *r17 = r->r17;
    // Only the first 8 of the 16 stored bytes are returned, as two words in host byte order.
    std::memcpy(word0, r->data, 4);
    std::memcpy(word1, r->data + 4, 4);
    *words = r->words;
    return 1;
}

uint32_t gpu_get_c0_frame(int32_t i) {
    const GpuC0Record* r = c0_at(i);
    // A bad index also yields 0, so check i against gpu_get_c0_count to tell it from frame 0.
    return r ? r->frame : 0;
}

int gpu_ws_census_set(int on) {
    // Ring and sequence number are kept, so records gathered earlier can still be dumped after
    // switching off.
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq() { return ws_census_seq; }

uint32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
    // Tested before opening, so an existing file at path is not truncated when no ring was
    // allocated. An open failure answers 0xFFFFFFFF, distinct from zero rows.
    if (!ws_census) return 0;
    std::FILE* fp = std::fopen(path, "w");
    if (!fp) return 0xFFFFFFFFu;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", fp);
    uint64_t n = ws_census_seq < WS_CENSUS_RECORDS ? ws_census_seq : WS_CENSUS_RECORDS;
    uint32_t rows = 0;
    // Walks from oldest to newest held record. With a sequence of 2097162, k starts at 10 and ends
    // at 2097161, which is slot 9; the mask works because the ring size is a power of two.
    for (uint64_t k = ws_census_seq - n; k < ws_census_seq; ++k) {
        const WsCensusRecord& r = ws_census[k & (WS_CENSUS_RECORDS - 1)];
        // Both frame bounds are inclusive.
        if (r.frame < first_frame || r.frame > last_frame) continue;
        std::fprintf(fp, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        ++rows;
    }
    std::fclose(fp);
    return rows;
}

// These calls keep no state: the totals, capacity and dumps are zero, and the frame span is 0 to
// 0.
void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}
