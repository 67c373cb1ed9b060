/*
 * Carries GTE register moves and commands between a CPUState's register words and the arithmetic
 * code. Moves go through the gte_words helpers, and writes or stores of screen positions are also
 * reported to the precise-geometry links. A command first tries to run straight on the words;
 * otherwise it is loaded into a GTEState, run and stored back. An optional hook may change the
 * control words around a projection, and an open replay sandbox silences the reports.
 */
#include "runtime/gte/gte.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/gte_registers.h"

using Morvex::GTE::GTEState;

namespace {

bool sandbox_open() { return gte_links().replay_sandbox_open() != 0; }

inline bool is_projection(uint32_t fn) { return fn == GTE_OP_RTPS || fn == GTE_OP_RTPT; }

// The abort after the halt keeps the noreturn promise even when the installed halt handler
// returns.
[[noreturn]] void unknown_command(uint32_t command) {
    // The halt keeps the pointer for the report, so the text lives in static storage.
    static char reason[96];
    std::snprintf(reason, sizeof reason, "gte: command word 0x%07X (function 0x%02X) is not a GTE command",
                  command & 0x1FFFFFFu, command & 0x3Fu);
    gte_links().halt(reason);
    std::abort();
}

int empty_json(char* out, uint32_t capacity) {
    if (out && capacity) out[0] = 0;
    return 0;
}

}  // namespace

extern "C" {

// Called before RTPS and RTPT only. A non-zero answer makes gte_execute_impl put the first eight
// control words back after the command, so changes to them last for that one projection.
int (*g_psx_projection_command)(CPUState* ctx, uint32_t command) = nullptr;

uint32_t gte_read_data(CPUState* ctx, uint32_t reg) { return gte_words_read_data(ctx->gte_data, reg); }

uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) { return gte_words_read_ctrl(ctx->gte_ctrl, reg); }

void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
    gte_words_write_data(ctx->gte_data, ctx->gte_ctrl, reg, value);
    const uint32_t r = reg & 0xFFu;
    if (r >= GTE_D_SXY0 && r <= GTE_D_SXYP && !sandbox_open()) {
        gte_links().pgxp_reg_written(r, value);
    }
}

void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
    gte_words_write_ctrl(ctx->gte_data, ctx->gte_ctrl, reg, value);
}

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    const uint32_t r = reg & 0xFFu;
    if (r < GTE_D_SXY0 || r > GTE_D_SXYP || sandbox_open()) return;
    gte_links().pgxp_store_gte_reg(address, r);
}

// The words change form underneath the precise layer, so its shadows and the timeline generation
// are dropped afterwards.
void gte_canonicalize_cpu_state(CPUState* ctx) {
    gte_cpu_canonicalize_backing(ctx->gte_data, ctx->gte_ctrl);
    const GteLinks& l = gte_links();
    l.pgxp_invalidate_all();
    l.precision_timeline_invalidate();
}

void gte_execute_impl(CPUState* ctx, uint32_t command, int charge) {
    command &= 0x1FFFFFFu;
    const uint32_t fn = command & 0x3Fu;
    if (!gte_is_command(command)) unknown_command(command);

    uint32_t saved_ctrl[8];
    int hooked = 0;
    if (g_psx_projection_command && is_projection(fn)) {
        // The copy must be taken before the hook runs, since the hook may overwrite the rotation
        // and translation held in these eight words.
        std::memcpy(saved_ctrl, ctx->gte_ctrl, sizeof saved_ctrl);
        hooked = g_psx_projection_command(ctx, command) != 0;
    }

    const GteLinks& l = gte_links();
    const bool reported = is_projection(fn) && !sandbox_open();
    if (reported) l.note_project(fn == GTE_OP_RTPS ? 1 : 3);
    // While the source map is on, projections are kept off the direct path, because fgsrc_note
    // needs the vertices and matrix of a GTEState.
    if (!(is_projection(fn) && gte_fg_source_enabled()) && gte_direct_words(ctx->gte_data, ctx->gte_ctrl, command)) {
        l.pgxp_op_end(fn);
        if (hooked) std::memcpy(ctx->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
        if (charge) psx_gte_set(ctx, psx_gte_cmd_latency(command));
        return;
    }
    GTEState s;
    gte_state_load(s, ctx->gte_data, ctx->gte_ctrl);
    gte_run_command(s, command);
    l.pgxp_op_end(fn);
    if (reported && gte_fg_source_enabled()) {
        // The return address without its top three bits names the calling site, so 0x80012340 and
        // 0xA0012340 count as one.
        const uint32_t site = ctx->gpr[31] & 0x1FFFFFFFu;
        if (fn == GTE_OP_RTPT) {
            fgsrc_note(&s, s.SXY0, site, s.V0);
            fgsrc_note(&s, s.SXY1, site, s.V1);
        }
        // SXY2 holds the newest result: the third vertex after RTPT, but V0 after RTPS.
        fgsrc_note(&s, s.SXY2, site, fn == GTE_OP_RTPT ? s.V2 : s.V0);
    }
    gte_state_store(s, ctx->gte_data, ctx->gte_ctrl);

    // This has to follow gte_state_store, which writes the control words too and would otherwise
    // bring the hook's values back.
    if (hooked) std::memcpy(ctx->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
    if (charge) psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

void gte_execute(CPUState* ctx, uint32_t command, uint32_t) { gte_execute_impl(ctx, command, 1); }

void psx_hle_gte_execute(CPUState* ctx, uint32_t command) { gte_execute_impl(ctx, command, 0); }

uint32_t gte_get_exec_count(void) { return 0; }
uint32_t gte_rtp_ring_total(void) { return 0; }
uint32_t gte_latch_total(void) { return 0; }
uint32_t gte_intpl_ring_total(void) { return 0; }
int gte_rtp_ring_dump_json(char* out, uint32_t capacity) { return empty_json(out, capacity); }
int gte_intpl_ring_dump_json(char* out, uint32_t capacity) { return empty_json(out, capacity); }
int gte_fstat_dump_json(char* out, uint32_t capacity) { return empty_json(out, capacity); }
int gte_latch_dump_json(char* out, uint32_t capacity) { return empty_json(out, capacity); }

}  // extern "C"
