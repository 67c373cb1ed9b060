// Neighbour services that the drawing pipelines, the vertical blank and the correction
// switches call: precise geometry, mod texture packets, the mods' per-vblank callbacks, the
// interrupt line and the netplay gates. The GPU calls them through g_gpu_links so that a test
// can stand in for each; the defaults are the neighbours' own functions on the GPU's floor and
// below, and lead into the links tables of the mod runtime and the diagnostics for theirs. The
// rooms above the GPU (the execution core, the serial port, the MDEC, the fatal halt) come with
// the machine's bring-up (gpu_install_machine_links) and answer "off" (the halt aborts) before. Questions
// for the renderer are slots of its backend table (gpu_backend.h). Install a table with
// gpu_set_links, never by writing slots.
#pragma once

#include <cstdint>

// Candidate of the frame-generation source map: six values; [1] names the source object,
// [4] is a distance key.
struct GteFgCandidate {
    uint32_t v[6];
};

// 80-byte triangle detail record handed to the precise-geometry ring.
#pragma pack(push, 1)
struct PgxpTriangleDetail {
    uint32_t seq[2];  // left zero; the ring writes its sequence number
    uint32_t frame;
    uint32_t source;
    uint8_t opcode;
    uint8_t pass;  // 1 when drawn inside a render pass (none runs yet, so 0)
    uint8_t found[3];
    uint8_t word_index[3];
    int16_t x[3];
    int16_t y[3];
    uint32_t word[3];
    int32_t precise_x[3];
    int32_t precise_y[3];
    uint16_t depth[3];
    uint8_t spare1[2];
};
#pragma pack(pop)
static_assert(sizeof(PgxpTriangleDetail) == 80, "triangle detail record is 80 bytes");

// Mod texture packet precision: three perspective weights and three screen positions.
struct ModTexturePrecision {
    float w[3];
    float x[3], y[3];
};

struct GpuLinks {
    // Precise geometry.
    int (*geometry_correction_enabled)();
    int (*precision_load_word)(uint32_t address, uint32_t word, int32_t* px, int32_t* py, uint16_t* depth);
    int (*get_precise_vertex)(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                              uint16_t* depth);
    int (*probe_precise_vertex)(uint32_t address, uint32_t word, int32_t x, int32_t y);
    void (*note_triangle)(int found);
    void (*note_triangle_detail)(const PgxpTriangleDetail* record);
    void (*note_rect_bypass)(int all_precise);
    int (*fg_source_enabled)();
    void (*fg_source_set)(int on);
    int (*fg_source_lookup)(uint32_t vertex_word, GteFgCandidate out[2]);
    int (*pgxp_set_enabled)(int on);
    void (*pgxp_set_projection_tracking)(int on);
    int (*pgxp_projection_tracking)();
    // The 16-byte projection record (four floats) of a guest word's precise shadow.
    int (*pgxp_load_projection)(uint32_t address, uint32_t word, float record[4]);
    // Mod runtime.
    uint32_t (*mod_texture_packet_bank)(uint32_t address, const uint32_t* words, uint32_t count);
    int (*mod_texture_packet_precision)(uint32_t address, ModTexturePrecision* out);
    void (*mod_on_vblank)();
    // Widescreen answers that the size rejection and the precise preparation ask.
    int (*ws_present_native_43)();
    int32_t (*ws_nw_configured_offset)();
    // Machine core, diagnostics, host, netplay.
    void (*timeline_note)(uint8_t kind, uint32_t a, uint32_t b);
    void (*irq_raise)(uint32_t line, uint32_t detail);
    int (*netplay_active)();
    int (*in_exception)();
    int (*hold_present_for_card)();
    uint32_t (*compiled_irq_resume_pc)();
    uint32_t (*last_irq_check_pc)();
    uint32_t (*rb_sticky_bb_pc)();
    int (*mdec_recently_active)(uint32_t frames);  // the MDEC decoded within the last frames
    void (*halt)(const char* reason);              // a fatal fault: does not return
};

extern GpuLinks g_gpu_links;
// Installs a copy of *links whose empty slots take the machine's services, so no call site tests
// a slot; null restores every slot.
void gpu_set_links(const GpuLinks* links);
// The machine's services: a copy of *links whose empty slots keep the defaults, installed now and
// the base of gpu_set_links.
void gpu_install_machine_links(const GpuLinks* links);
// The netplay gate of the installed links, for the renderer above, which must not name them.
int gpu_netplay_active(void);

// The neighbours' own functions.
extern "C" {
int gte_geometry_correction_enabled(void);
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* px, int32_t* py, uint16_t* depth);
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* px, int32_t* py,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y);
void pgxp_note_triangle(int found);
void pgxp_note_triangle_detail(const void* record80);
void pgxp_note_rect_bypass(int all_precise);
int gte_fg_source_enabled(void);
void gte_fg_source_set(int on);
int gte_fg_source_lookup(uint32_t vertex_word, uint32_t out[2][6]);
int pgxp_set_enabled(int on);
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
int pgxp_load_projection(uint32_t address, uint32_t word, void* record16);
}
