// GTE and GPU sides of precise geometry: vertex acceptance, the precise projection, MVMVA
// scalars, the screen FIFO, the geometry-correction table with its checkpoints, the
// frame-generation source map, the sandbox, the hints, and precise NCLIP.
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_commands.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/gte/pgxp_fixture.h"

using namespace pgxp_test;
using Morvex::GTE::GTEState;

namespace {

// Drives the GTE and GPU sides of precise geometry through their calls and compares the answers
// with expected values. A test first plants its input, as a memory shadow at this address, as
// seeded screen-FIFO entries or as a CPU state, then runs the command and reads back results,
// counters or stored state. Settings, the correction table, the generation and the frame counter
// are shared globals, so tests put back such things as the widescreen margin and the frame number
// before they end.
constexpr uint32_t kVtx = 0x80009000u;

uint64_t stat(int k) {
    PGXPStats s{};
    pgxp_get_stats(&s);
    return s.v[k];
}

// The result is 2 when the shadow's own position is taken and 0 when the guest position stands.
// With a negative tolerance and no preserved projection, the whole part of the precise x must
// equal the guest x: 100.6 floors to 100 and passes, 99.2 floors to 99 and fails. The rounded flag
// and the preserve setting each widen that check enough to admit 99.2.
TEST_F(Pgxp, VertexAcceptanceByTheRule) {
    struct Case {
        uint32_t word;
        int32_t gx, px;  // guest x as the GPU reads it, precise x of the shadow
        uint16_t flags;
        float tolerance;
        int preserve;
        int result;
        int counter;
        const char* why;
    };
    const uint16_t xyz = 7;
    const Case cases[] = {
        {0x00100064u, 100, (int32_t)(100.6 * kPx), xyz, -1.0f, 0, 2, PGXP_ST_DATAFLOW_HIT, "no distance check"},
        {0x00100064u, 100, (int32_t)(100.6 * kPx), xyz, 0.5f, 0, 0, PGXP_ST_TOLERANCE_REJECT, "0.6 beyond 0.5"},
        {0x00100064u, 100, (int32_t)(99.2 * kPx), xyz, -1.0f, 0, 0, PGXP_ST_TRUNC_REJECT, "floor 99 is not 100"},
        {0x00100064u, 100, (int32_t)(99.2 * kPx), xyz | PGXP_X_ROUNDED, -1.0f, 0, 2, PGXP_ST_DATAFLOW_HIT,
         "rounded: 0.8 below is inside"},
        {0x00100064u, 100, (int32_t)(99.2 * kPx), xyz, -1.0f, 1, 2, PGXP_ST_DATAFLOW_HIT, "preserve: -4..+5 window"},
        {0x00100805u, 5, (int32_t)(2053.25 * kPx), xyz, 0.5f, 0, 2, PGXP_ST_DATAFLOW_HIT,
         "0x0805 draws at 5: 2053.25 is checked as 5.25"},
        {0x00100805u, 5, (int32_t)(2053.25 * kPx), xyz, -1.0f, 1, 2, PGXP_ST_DATAFLOW_HIT,
         "bits 11-12 are not the sign: the floor test"},
    };
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        pgxp_set_preserve_projection(c.preserve);
        *pgxp_test_slot(kVtx) = shadow(c.word, c.px, 16 * kPx + 0x100, c.flags, 300);
        const uint64_t before = stat(c.counter);
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(kVtx, c.word, c.gx, 16, &x, &y, &z), c.result) << c.why;
        EXPECT_EQ(stat(c.counter) - before, 1u) << c.why;
        if (c.result == 2) {
            // The precise x moves by the difference between the drawn x and the word's low half:
            // for 0x0805 that is 5 - 2053 = -2048, so 2053.25 becomes 5.25. Unsigned arithmetic
            // keeps the wrap defined when the difference is negative.
            EXPECT_EQ(x, (int32_t)((uint32_t)c.px + (uint32_t)(c.gx - (int16_t)(c.word & 0xFFFF)) * 65536u)) << c.why;
            EXPECT_EQ(y, 16 * kPx + 0x100) << c.why;
        } else {
            EXPECT_EQ(x, c.gx * kPx) << c.why;
        }
        // A failed floor check gives up the depth as well, whereas a vertex refused for its
        // distance keeps 300.
        EXPECT_EQ(z, c.counter == PGXP_ST_TRUNC_REJECT ? 0 : 300) << c.why << ": depth";
        EXPECT_EQ(pgxp_probe_precise_vertex(kVtx, c.word, c.gx, 16), c.result) << c.why;
    }
}

// The shadow holds raw word 0x00100063 while the GPU read 0x00100064, so the shadow is rejected
// and the table entry recorded under the exact word answers instead. A result of 1 tells this
// source apart from the shadow's 2.
TEST_F(Pgxp, MismatchedVertexFallsBackToTheCorrectionTable) {
    gte_geometry_correction_set(1);
    pgxp_set_position_fallback(1);
    gte_geometry_correction_record(0x00100064u, (int64_t)(100.25 * kPx), 16 * kPx + 7);
    *pgxp_test_slot(kVtx) = shadow(0x00100063u, 99 * kPx, 16 * kPx, 3);
    const uint64_t mismatch = stat(PGXP_ST_VALUE_MISMATCH), fallback = stat(PGXP_ST_FALLBACK_HIT);
    int32_t x = 0, y = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kVtx, 0x00100064u, 100, 16, &x, &y, nullptr), 1);
    EXPECT_EQ(x, (int32_t)(100.25 * kPx));
    EXPECT_EQ(y, 16 * kPx + 7);
    EXPECT_EQ(stat(PGXP_ST_VALUE_MISMATCH) - mismatch, 1u);
    EXPECT_EQ(stat(PGXP_ST_FALLBACK_HIT) - fallback, 1u);
    gte_geometry_correction_set(0);
}

TEST_F(Pgxp, PreciseProjectionRefusesWhatTheHardwareCannotDivide) {
    int32_t x = 0, y = 0;
    // z = 0 and H >= 2 x SZ3 are refused.
    EXPECT_EQ(pgxp_project_precise(4096, 4096, 2000, 12, 1, 1, 0, 100, 0, 0, 1, 1, &x, &y), 0);
    EXPECT_EQ(pgxp_project_precise(4096, 4096, 100 * 4096, 12, 1, 1, 100, 200, 0, 0, 1, 1, &x, &y), 0);
    // H = 150 lies below the limit of 200, so only the shift of 0 can cause this refusal.
    EXPECT_EQ(pgxp_project_precise(4096, 4096, 100 * 4096, 0, 1, 1, 100, 150, 0, 0, 1, 1, &x, &y), 0) << "shift 0";
    // IR1 = 10, SZ3 = 400, H = 200: x = 10 x 200 / 400 = 5 pixels plus OFX 160.
    ASSERT_EQ(pgxp_project_precise(10 * 4096, -3 * 4096, 400 * 4096, 12, 10, -3, 400, 200, 160 * kPx, 120 * kPx, 1, 1,
                                   &x, &y),
              1);
    EXPECT_EQ(x, 165 * kPx);
    EXPECT_EQ(y, 120 * kPx - 98304);  // -1.5 pixels
}

// The saturation bit withholds the scalar of IR1 alone, since a clamped register no longer holds
// the product, while MAC1 keeps its 2.5. Clearing the bit makes IR1 precise again, and switching
// the translation to far colour withdraws the scalar of MAC1.
TEST_F(Pgxp, MvmvaScalarsFollowTheFlags) {
    pgxp_set_cpu_mode(1);
    // V0 = (2.5, 0, 0) precise; rotation identity; TR 0: MAC1 = 2.5 x 4096 / 4096.
    gte(0) = shadow(0x00000002u, (int32_t)(2.5 * kPx), 0, 3);
    GteMvmvaTrace t{};
    t.mx = 0;
    t.v = 0;
    t.cv = 3;
    t.shift = 12;
    t.matrix[0] = t.matrix[4] = t.matrix[8] = 4096;
    t.vector[0] = 2;
    t.mac[0] = 2;
    t.ir[0] = 2;
    t.flag = 1u << 24;  // IR1 saturated
    pgxp_gte_mvmva(&t);
    double v = 0;
    EXPECT_EQ(pgxp_debug_scalar(2, 25, &v, nullptr), 1) << "MAC1";
    EXPECT_DOUBLE_EQ(v, 2.5);
    EXPECT_EQ(pgxp_debug_scalar(2, 9, nullptr, nullptr), 0) << "IR1 saturated: none";
    t.flag = 0;
    pgxp_gte_mvmva(&t);
    EXPECT_EQ(pgxp_debug_scalar(2, 9, &v, nullptr), 1);
    t.cv = 2;  // far colour
    pgxp_gte_mvmva(&t);
    EXPECT_EQ(pgxp_debug_scalar(2, 25, nullptr, nullptr), 0);
    pgxp_gte_op_end(GTE_OP_MVMVA);
}

// The triple projection must fill three FIFO entries whose raw words equal the guest's SXY0 to
// SXY2. With input z 0 and TRZ 1000, the depth of each vertex is 1000.
TEST_F(Pgxp, ProjectionPushesThePreciseFifo) {
    CPUState cpu{};
    cpu.gte_ctrl[0] = 4096;                    // RT11
    cpu.gte_ctrl[2] = 4096;                    // RT22
    cpu.gte_ctrl[4] = 4096;                    // RT33
    cpu.gte_ctrl[7] = 1000;                    // TRZ
    cpu.gte_ctrl[24] = (uint32_t)(160 << 16);  // OFX
    cpu.gte_ctrl[25] = (uint32_t)(120 << 16);
    cpu.gte_ctrl[26] = 500;  // H
    const int16_t v[3][2] = {{10, 20}, {-33, 7}, {101, -50}};
    for (int i = 0; i < 3; ++i) {
        // y goes into the high half and x into the low half; the cast through uint16_t stops a
        // negative x such as -33 from sign-extending over y.
        cpu.gte_data[2 * i] = ((uint32_t)(uint16_t)v[i][1] << 16) | (uint16_t)v[i][0];
        cpu.gte_data[2 * i + 1] = 0;
    }
    const uint64_t produced = stat(PGXP_ST_PRODUCED);
    psx_hle_gte_execute(&cpu, (1u << 19) | GTE_OP_RTPT);
    EXPECT_EQ(stat(PGXP_ST_PRODUCED) - produced, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t raw = 0;
        int32_t x = 0, y = 0, z = 0;
        int valid = 0;
        pgxp_test_get_gte_sxy(i, &raw, &x, &y, &z, &valid);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(raw, cpu.gte_data[12 + i]);
        EXPECT_EQ(z, 1000);
        // The sum before truncation: the hardware's reciprocal of 1000 for H = 500.
        const uint32_t q = gte_divide(500, 1000);
        // The expected position uses the hardware's quotient and not an exact 0.5, as a difference
        // of one unit would already fail the comparison. For x = 10 the result is close to 160 + 5
        // = 165 pixels.
        EXPECT_EQ(x, (int32_t)(160 * kPx + (int64_t)v[i][0] * q)) << i;
        EXPECT_EQ(y, (int32_t)(120 * kPx + (int64_t)v[i][1] * q)) << i;
    }
    EXPECT_EQ(std::memcmp(&gte(15), &gte(14), sizeof(PGXPValue)), 0) << "SXYP mirrors SXY2";
    int64_t area = 0;
    EXPECT_EQ(pgxp_gte_nclip_precise(cpu.gte_data[12], cpu.gte_data[13], cpu.gte_data[14], &area), 1);
    // One vertex with an old generation is enough to deny the precise area, although its raw word
    // still matches.
    gte(13).gen = 0;
    EXPECT_EQ(pgxp_gte_nclip_precise(cpu.gte_data[12], cpu.gte_data[13], cpu.gte_data[14], &area), 0) << "stale";
}

// A cell answers only while a single precise position is recorded for its screen word in the
// current generation. A second position makes it ambiguous, and the clamp limits 1023 and -1024
// are refused because a clamped coordinate may stand for any position beyond the edge.
TEST_F(Pgxp, CorrectionTableCellsGenerationsAndCheckpoints) {
    gte_geometry_correction_set(1);
    pgxp_set_position_fallback(1);
    auto lookup = [](uint32_t sxy, int32_t* x) { return gte_geometry_correction_lookup(sxy, x, nullptr); };
    int32_t x = 0;
    gte_geometry_correction_record(0x00050007u, 7 * kPx + 10, 5 * kPx);
    EXPECT_EQ(lookup(0x00050007u, &x), 1);
    EXPECT_EQ(x, 7 * kPx + 10);
    gte_geometry_correction_record(0x00050007u, 7 * kPx + 20, 5 * kPx);
    uint32_t lookups, hits, unrec, ambig;
    EXPECT_EQ(lookup(0x00050007u, &x), 0) << "two precise positions: ambiguous";
    gte_geometry_correction_record(0x000503FFu, 1023 * kPx, 5 * kPx);
    gte_geometry_correction_record(0x0005FC00u, -1024 * kPx, 5 * kPx);
    EXPECT_EQ(lookup(0x000503FFu, &x), 0) << "the saturated edge is never recorded";
    EXPECT_EQ(lookup(0x0005FC00u, &x), 0);
    // The statistics must be read here: four lookups so far gave one hit, one ambiguous cell and
    // two unrecorded ones, and the lookups below would shift the counts.
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(ambig, 1u);
    EXPECT_EQ(unrec, 2u);

    gte_geometry_correction_record(0x00010001u, kPx + 1, kPx);
    gte_geometry_correction_set(1);
    EXPECT_EQ(lookup(0x00010001u, &x), 0) << "enabling again moves the generation";

    // A checkpoint that changes three cells rolls back exactly; nested ones share it.
    const uint32_t cells[3] = {0x00020002u, 0x00030003u, 0x00040004u};
    gte_geometry_correction_record(cells[0], 2 * kPx + 5, 2 * kPx);
    const uint32_t gen = gte_precision_generation();
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    // Cell 0 is recorded again at another position, which would make it ambiguous, while the other
    // two are new; the outer rollback has to undo both kinds of change.
    for (uint32_t c : cells) gte_geometry_correction_record(c, 9 * kPx, 9 * kPx);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(lookup(cells[1], &x), 1) << "inner rollback leaves the table";
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_precision_generation(), gen);
    EXPECT_EQ(lookup(cells[0], &x), 1);
    EXPECT_EQ(x, 2 * kPx + 5) << "the cell is as before";
    EXPECT_EQ(lookup(cells[1], &x), 0);
    EXPECT_EQ(lookup(cells[2], &x), 0);

    // A log that cannot grow makes the rollback invalidate everything.
    gte_precision_test_force_log_failure(1);
    gte_precision_checkpoint_begin();
    gte_geometry_correction_record(cells[1], 3 * kPx, 3 * kPx);
    gte_precision_checkpoint_rollback();
    gte_precision_test_force_log_failure(0);
    EXPECT_EQ(lookup(cells[0], &x), 0);
    gte_geometry_correction_set(0);
}

TEST_F(Pgxp, SandboxSpeculationAndHints) {
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    EXPECT_EQ(pgxp_test_active(), 0);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_open(), 0);
    EXPECT_EQ(pgxp_test_active(), 1);

    *pgxp_test_slot(kVtx) = shadow(0x00010001u, kPx, kPx, 7, 5);
    // The shadow just planted matches the word, so the failed load shows that speculation itself
    // blocks precise reads. An invalidation made meanwhile is held back and advances the
    // generation by one at the end.
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_precision_load_word(kVtx, 0x00010001u, nullptr, nullptr, nullptr), 0);
    const uint32_t gen = gte_precision_generation();
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_precision_generation(), gen) << "deferred";
    gte_precision_speculative_end();
    EXPECT_EQ(gte_precision_generation(), gen + 1);

    psx_note_wood_batch_ot_tagged(0x800F0100u, 0x574F4C47u);  // "GLOW"
    psx_note_wood_batch_ot_tagged(0x800F0200u, 0x45444F43u);  // "CODE"
    EXPECT_EQ(psx_wood_batch_ot(), 0x800F0200u);
    psx_note_sibling_ot_hint(0x800F8000u);
    EXPECT_EQ(psx_sibling_ot_hint(), 0u) << "outside the window";
    psx_note_sibling_ot_hint(0x800F7FFCu);
    EXPECT_EQ(psx_sibling_ot_hint(), 0x800F7FFCu);
}

// An entry noted in frame f answers up to f + 4 and is refused at f + 5. The test moves the global
// frame counter by hand and sets it back to its first value at the end.
TEST_F(Pgxp, SourceMapAnswersForFourFramesAfterTheNote) {
    gte_fg_source_set(1);
    GTEState s{};
    s.RT[0] = s.RT[4] = s.RT[8] = 4096;
    s.TRZ = 500;
    s.H = 300;
    const int16_t v[3] = {3, 4, 5};
    const uint64_t frame = s_frame_count;
    gte_fg_source_set(1);
    fgsrc_note(&s, 0x00100020u, 0x00012340u, v);
    uint32_t out[2][6];
    struct Case {
        uint64_t later;
        int answers;
    };
    for (const Case c : {Case{0, 1}, Case{4, 1}, Case{5, 0}}) {
        s_frame_count = frame + c.later;
        EXPECT_EQ(gte_fg_source_lookup(0x00100020u, out), c.answers) << c.later << " frames later";
    }
    s_frame_count = frame;
    ASSERT_EQ(gte_fg_source_lookup(0x00100020u, out), 1);
    EXPECT_EQ(out[0][1], 0x00012340u);
    EXPECT_EQ((int32_t)out[0][4], 505) << "camera z = TRZ + z";
    const uint32_t first_hash = out[0][0];
    // The second note comes one frame later, so an equal hash shows that the frame number does not
    // enter into it.
    s_frame_count = frame + 1;
    fgsrc_note(&s, 0x00100020u, 0x00012340u, v);
    gte_fg_source_lookup(0x00100020u, out);
    EXPECT_EQ(out[0][0], first_hash) << "same site and vertex: same hash";
    s_frame_count = frame;
    gte_fg_source_set(0);
}

// Precise NCLIP through the command: three FIFO shadows whose precise area has the given
// sign while the integer area is +5.
GTEState nclip_state(int64_t area) {
    GTEState s{};
    s.SXY0 = 0;
    s.SXY1 = 5;            // (5, 0)
    s.SXY2 = 0x00010000u;  // (0, 1): integer area 5
    const int32_t x2 = 0, y1 = 0;
    // Precise (0,0), (x1, 0), (0, y2) with x1 * y2 = area in 2^-32 pixel units; keep x1 at 5.4.
    const int64_t x1 = (int64_t)(5.4 * kPx);
    // For an area of -3 x 2^32, x1 = 353894 gives y2 = -36408, about -0.56 pixel. The division
    // drops its remainder, so the product falls a little short of three square pixels and MAC0
    // reaches -3 only by rounding.
    const int64_t y2 = area / x1;
    pgxp_test_seed_gte_sxy(0, s.SXY0, 0, 0, 0, 1);
    pgxp_test_seed_gte_sxy(1, s.SXY1, (int32_t)x1, y1, 0, 1);
    pgxp_test_seed_gte_sxy(2, s.SXY2, x2, (int32_t)y2, 0, 1);
    return s;
}

// The integer area stays +5 in every case, so MAC0 shows which result won: a negative precise area
// replaces it, while zero or a positive one leaves it alone.
TEST_F(Pgxp, PreciseNclipReplacesTheResultWhenTheSignsDiffer) {
    gte_geometry_correction_set(1);
    pgxp_set_culling(1);
    // In the first case a precise y of -0.56 floors to -1 while the guest y is 1, which the floor
    // check would refuse; the preserve window of -4 to +5 lets it through.
    pgxp_set_preserve_projection(1);  // the precise y may lie a few pixels off the integer one
    struct Case {
        int64_t area;
        int32_t mac0;
        const char* why;
    };
    const Case cases[] = {
        {-3 * (int64_t(1) << 32), -3, "three square pixels"},
        {-(int64_t(1) << 30), -1, "a quarter pixel rounds to the smallest non-zero area"},
        {0, 5, "zero never replaces"},
        {7 * (int64_t(1) << 32), 5, "same sign: the integer result stays"},
    };
    for (const Case& c : cases) {
        GTEState s = nclip_state(c.area);
        gte_nclip(s, GTE_OP_NCLIP);
        EXPECT_EQ(s.MAC0, c.mac0) << c.why;
    }
    pgxp_set_culling(0);
    GTEState s = nclip_state(-3 * (int64_t(1) << 32));
    gte_nclip(s, GTE_OP_NCLIP);
    EXPECT_EQ(s.MAC0, 5) << "culling correction off";
    gte_geometry_correction_set(0);
}

// The sign is offered when a clamped vertex hides its true position and the other vertices agree
// with their shadows. The later rows change one input each: a precise x of 1000 would fit on
// screen, so SX 1023 contradicts it, and a depth of 100 is below H / 2 = 150, where the hardware
// divide overflows.
TEST_F(Pgxp, NativeWideSignNeedsASaturatedConsistentVertex) {
    // Precise native-wide NCLIP needs both the setting and a widescreen margin.
    ws_precise_nclip_cfg = 1;
    gpu_ws_set_margin_override(64);
    struct Case {
        int32_t precise_x;
        uint16_t sz;
        int offered;
        const char* why;
    };
    const Case cases[] = {
        {1100, 400, 1, "SX 0x3FF and precise 1100: saturated"},
        {1000, 400, 0, "precise 1000 is neither saturated nor equal to SX"},
        {1100, 100, 0, "nearer than H / 2"},
    };
    for (const Case& c : cases) {
        GTEState s{};
        s.H = 300;
        s.SZ1 = s.SZ2 = s.SZ3 = c.sz;
        s.SXY0 = 0x00000000u;
        s.SXY1 = 0x000003FFu;  // (1023, 0)
        s.SXY2 = 0x00100000u;  // (0, 16)
        pgxp_test_seed_gte_sxy(0, s.SXY0, 0, 0, c.sz, 1);
        pgxp_test_seed_gte_sxy(1, s.SXY1, c.precise_x * kPx, 0, c.sz, 1);
        pgxp_test_seed_gte_sxy(2, s.SXY2, 0, 16 * kPx, c.sz, 1);
        gte_nclip(s, GTE_OP_NCLIP);
        int sign = 0;
        EXPECT_EQ(gte_nclip_native_wide_sign(s.MAC0, &sign), c.offered) << c.why;
        if (c.offered) {
            EXPECT_EQ(sign, 1) << c.why;
            EXPECT_EQ(gte_nclip_native_wide_sign(s.MAC0 + 1, &sign), 0) << "another value";
            GTEState t = s;
            // Running the command on a copy moves the first answer to the previous slot, while s
            // keeps the MAC0 needed to look it up.
            gte_nclip(t, GTE_OP_NCLIP);
            EXPECT_EQ(gte_nclip_native_wide_previous_sign(s.MAC0, &sign), 1) << "the previous NCLIP";
            gte_precision_timeline_invalidate();
            EXPECT_EQ(gte_nclip_native_wide_sign(s.MAC0, &sign), 0) << "after an invalidation";
        }
    }
    ws_precise_nclip_cfg = 0;
    gpu_ws_set_margin_override(-1);
}

// The output buffer has room for 300 entries, so the returned 256 is the table's limit and not the
// buffer's. The keys lie 4 apart and none repeats, which makes the last one the single drop.
TEST_F(Pgxp, NclipSiteTableDropsThe257thKey) {
    gte_nclip_stats_reset();
    for (uint32_t k = 1; k <= 257; ++k) gte_nclip_exact_sign(5, 0x80010000u + 4 * k);
    std::vector<GteNclipStat> out(300);
    EXPECT_EQ(gte_nclip_site_stats(out.data(), 300), 256);
    EXPECT_EQ(gte_nclip_stats_dropped(1), 1u);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(out.data(), 300), 0);
    EXPECT_EQ(gte_nclip_stats_dropped(1), 0u);
    gte_nclip_exact_set_enabled(0);
    // With the exact path off, the sign comes from the integer -4 alone, but the site is still
    // counted. The reset above emptied the table, so this site takes the first entry.
    EXPECT_EQ(gte_nclip_exact_sign(-4, 0x80010004u), -1);
    gte_nclip_site_stats(out.data(), 1);
    EXPECT_EQ(out[0].special2, 1u) << "answered without a precise sign";
    gte_nclip_exact_set_enabled(1);
}

}  // namespace
