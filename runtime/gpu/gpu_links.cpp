/*
 * Holds the table of function pointers through which the GPU reaches its neighbours, and the
 * adapters that fit their signatures to its slots. Three tables are layered: the constant
 * defaults, the machine's table completed from them, and the installed table completed from the
 * machine's. Bring-up replaces the lower two layers at once, while gpu_set_links replaces just the
 * installed one, so a test can restore the machine's services by passing null.
 */
#include "runtime/gpu/gpu_links.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/interrupts.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/links_table.h"
#include "runtime/links/mod_links.h"

namespace {

void note_detail(const PgxpTriangleDetail* r) { pgxp_note_triangle_detail(r); }

// The lookup fills plain rows of six words, the same size and order as two GteFgCandidate records,
// so one copy converts both. Rows it leaves unwritten reach the caller as zeros.
int fg_lookup(uint32_t word, GteFgCandidate out[2]) {
    uint32_t raw[2][6] = {};
    int n = gte_fg_source_lookup(word, raw);
    std::memcpy(out, raw, sizeof(raw));
    return n;
}

int packet_precision(uint32_t address, ModTexturePrecision* out) {
    float xy[6];
    // The weights go straight into out, but the positions arrive as x, y pairs and are split
    // below. On a 0 answer x and y stay unset, so the caller must test the result.
    if (!g_mod_links.mod_texture_packet_precision(address, out->w, xy)) return 0;
    for (int i = 0; i < 3; ++i) {
        out->x[i] = xy[2 * i];
        out->y[i] = xy[2 * i + 1];
    }
    return 1;
}

int load_projection(uint32_t address, uint32_t word, float record[4]) {
    return pgxp_load_projection(address, word, record);
}

int no_answer() { return 0; }
uint32_t no_pc() { return 0; }
int no_mdec(uint32_t) { return 0; }
// Ends the process because callers of halt rely on it not returning.
void abort_halt(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::abort();
}

// The mod runtime and the diagnostics sit above the runtime: their slots here lead into their
// links tables, so that a test can still take the GPU's slot alone.
uint32_t packet_bank(uint32_t address, const uint32_t* words, uint32_t count) {
    return g_mod_links.mod_texture_packet_bank(address, words, count);
}
// The table is read at each call, so a mod table installed later takes effect without reinstalling
// this one.
void on_vblank() { g_mod_links.mod_runtime_on_vblank(); }
void timeline_note(uint8_t kind, uint32_t a, uint32_t b) { g_diag_links.gpu_timeline_note(kind, a, b); }

constexpr GpuLinks k_defaults = {
    .geometry_correction_enabled = gte_geometry_correction_enabled,
    .precision_load_word = gte_precision_load_word,
    .get_precise_vertex = pgxp_get_precise_vertex,
    .probe_precise_vertex = pgxp_probe_precise_vertex,
    .note_triangle = pgxp_note_triangle,
    .note_triangle_detail = note_detail,
    .note_rect_bypass = pgxp_note_rect_bypass,
    .fg_source_enabled = gte_fg_source_enabled,
    .fg_source_set = gte_fg_source_set,
    .fg_source_lookup = fg_lookup,
    .pgxp_set_enabled = pgxp_set_enabled,
    .pgxp_set_projection_tracking = pgxp_set_projection_tracking,
    .pgxp_projection_tracking = pgxp_projection_tracking,
    .pgxp_load_projection = load_projection,
    .mod_texture_packet_bank = packet_bank,
    .mod_texture_packet_precision = packet_precision,
    .mod_on_vblank = on_vblank,
    .ws_present_native_43 = gpu_ws_present_native_43,
    .ws_nw_configured_offset = ws_nw_configured_offset,
    .timeline_note = timeline_note,
    .irq_raise = psx_irq_raise,
    .netplay_active = no_answer,
    .in_exception = no_answer,
    .hold_present_for_card = no_answer,
    .compiled_irq_resume_pc = no_pc,
    .last_irq_check_pc = no_pc,
    .rb_sticky_bb_pc = no_pc,
    .mdec_recently_active = no_mdec,
    .halt = abort_halt,
};

GpuLinks s_machine = k_defaults;

}  // namespace

GpuLinks g_gpu_links = k_defaults;

void gpu_set_links(const GpuLinks* links) { g_gpu_links = links_complete(links, s_machine); }

int gpu_netplay_active(void) { return g_gpu_links.netplay_active(); }

void gpu_install_machine_links(const GpuLinks* links) {
    // The base must be stored first, since the installed table is copied from it. This also
    // discards a table set earlier through gpu_set_links.
    s_machine = links_complete(links, k_defaults);
    g_gpu_links = s_machine;
}
