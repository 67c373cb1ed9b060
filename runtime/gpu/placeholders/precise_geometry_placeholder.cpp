// Stand-in for precise geometry (the PGXP shadow, the correction table and the
// frame-generation source map) until its owner lands: no precise value is ever known, so
// every lookup answers "none" and notes are dropped. Delete when the owner lands.
#include <cstring>

#include "runtime/gpu/gpu_links.h"

extern "C" {
int gte_geometry_correction_enabled(void) { return 0; }
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
int pgxp_get_precise_vertex(uint32_t, uint32_t, int32_t x, int32_t y, int32_t* px, int32_t* py,
                            uint16_t* depth) {
    if (px) *px = (int32_t)((uint32_t)x << 16);
    if (py) *py = (int32_t)((uint32_t)y << 16);
    if (depth) *depth = 0;
    return 0;
}
int pgxp_probe_precise_vertex(uint32_t, uint32_t, int32_t, int32_t) { return 0; }
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const void*) {}
void pgxp_note_rect_bypass(int) {}
int gte_fg_source_enabled(void) { return 0; }
void gte_fg_source_set(int) {}
int gte_fg_source_lookup(uint32_t, uint32_t out[2][6]) {
    std::memset(out, 0, sizeof(uint32_t) * 12);
    return 0;
}
int pgxp_set_enabled(int) { return 0; }
void pgxp_set_projection_tracking(int) {}
}
