// Shadow stores: slots of guest addresses, generations, suppression, checkpoints with their
// undo log, word capture and restore, and the session's plan.
#include <cstdlib>
#include <vector>

#include "tests/unit/gte/pgxp_fixture.h"

using namespace pgxp_test;

namespace {

// Checks how shadow values are stored, aged and restored beside guest memory and registers. Tests
// plant a value in a slot, move it with the store and load hooks or change the shared generation,
// and then look at whether the slot still counts as current. Invalidation advances the generation,
// so old entries read as stale; suppression postpones that step, and a checkpoint logs the first
// write to a slot so that its outermost rollback can put slots, registers and generation back. The
// last tests cover how settings, environment and a mod request combine into a session plan, and
// how counters are named.
TEST_F(Pgxp, AddressesShareSlotsLikeTheMemoryMap) {
    struct Case {
        uint32_t a, b;  // b: the same slot as a, or 0 when a has none
        const char* why;
    };
    const Case cases[] = {
        {0x80001000u, 0x00001000u, "KSEG0 and KUSEG name the same RAM word"},
        {0x80001000u, 0xA0001000u, "KSEG1 as well"},
        {0x80001000u, 0x00201000u, "2 MB RAM repeats every 2 MB"},
        {0x80001002u, 0x80001000u, "a halfword address shares its word"},
        {0x1F800010u, 0x9F800010u, "scratchpad through both segments"},
        {0x1F8003FCu, 0x1F8003FCu, "last scratchpad word"},
        {0x00800000u, 0x80800000u, "first mod arena window"},
        {0x1F000004u, 0x9F000004u, "second mod arena window"},
        {0x1F801810u, 0, "I/O ports have no shadow"},
        {0x1FC00000u, 0, "BIOS ROM has no shadow"},
    };
    for (const Case& c : cases) {
        PGXPValue* s = pgxp_test_slot(c.a);
        if (c.b == 0) {
            EXPECT_EQ(s, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.why;
        EXPECT_EQ(s, pgxp_test_slot(c.b)) << c.why;
    }
    EXPECT_NE(pgxp_test_slot(0x80001000u), pgxp_test_slot(0x80001004u));
    EXPECT_NE(pgxp_test_slot(0x00800000u), pgxp_test_slot(0x1F000000u));
}

// Opcode 0x2B is SW and 0x23 is LW. The store copies the shadow of register 8 to the slot of the
// KSEG0 address, and the load fetches it into register 9 through KUSEG. The fractions 0x8000 and
// 0x4000, half and a quarter pixel, prove that the precise value travelled and was not rebuilt
// from the integer word.
TEST_F(Pgxp, WordStoredThroughOneMirrorIsReadBackThroughAnother) {
    gpr(8) = shadow(0x00640032u, 50 * kPx + 0x8000, 100 * kPx + 0x4000, PGXP_X_VALID | PGXP_Y_VALID);
    psx_pgxp_store(nullptr, itype(0x2B, 4, 8, 0), 0x80001000u, 0x00640032u);
    psx_pgxp_load(nullptr, itype(0x23, 4, 9, 0), 0x00001000u, 0x00640032u);
    EXPECT_TRUE(current(gpr(9)));
    EXPECT_EQ(gpr(9).x, 50 * kPx + 0x8000);
    EXPECT_EQ(gpr(9).y, 100 * kPx + 0x4000);
    EXPECT_EQ(gpr(9).flags & 3, 3);
}

// Advancing one number ages the slots at once without walking them, so leftover bytes in a slot
// mean nothing until its generation has been compared.
TEST_F(Pgxp, InvalidationMakesEveryShadowStaleWithoutTouchingIt) {
    PGXPValue* s = pgxp_test_slot(0x80002000u);
    *s = shadow(0x11112222u, kPx, kPx, 3);
    gpr(5) = shadow(7, 0, 0, 0);
    pgxp_invalidate_all();
    EXPECT_FALSE(current(*s));
    EXPECT_FALSE(current(gpr(5)));
    EXPECT_EQ(s->raw, 0x11112222u) << "the bytes stay; only the generation moved";
}

// After a wrap, old stamps could equal a new generation and revive dead values, so the stores are
// cleared and not merely aged. Cleared entries carry generation 0, which the restart at 1 keeps
// from matching.
TEST_F(Pgxp, GenerationWrapClearsEveryStoreAndRestartsAtOne) {
    pgxp_test_set_generation(0xFFFFFFFFu);
    PGXPValue* s = pgxp_test_slot(0x80003000u);
    *s = shadow(0x12345678u, 3 * kPx, 4 * kPx, 3);
    PGXPValue* sp = pgxp_test_slot(0x1F800000u);
    *sp = shadow(9, kPx, 0, 1);
    gpr(3) = shadow(1, 2, 3, 3);
    gte(14) = shadow(4, 5, 6, 3);
    *pgxp_test_scalar(2, 9) = PGXPScalar{1.5, 1, 0xFFFFFFFFu};
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    for (const PGXPValue* v : {s, sp, &gpr(3), &gte(14)}) {
        EXPECT_EQ(v->raw, 0u);
        EXPECT_EQ(v->gen, 0u);
        EXPECT_EQ(v->x, 0);
    }
    EXPECT_EQ(pgxp_test_scalar(2, 9)->value, 0.0);
}

// Suppression is counted: two begins need two ends, and the invalidation requested in between
// takes effect at the second. An extra end leaves the depth at 0, for a negative depth would upset
// the next begin.
TEST_F(Pgxp, InvalidationInsideSuppressionWaitsForTheOutermostEnd) {
    PGXPValue* s = pgxp_test_slot(0x80004000u);
    *s = shadow(1, kPx, kPx, 3);
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_invalidate_all();
    EXPECT_TRUE(current(*s)) << "deferred";
    pgxp_suppress_end();
    EXPECT_TRUE(current(*s)) << "still nested";
    pgxp_suppress_end();
    EXPECT_FALSE(current(*s));
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_end();  // unbalanced end changes nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
}

// Each row starts from raw word 0x00200010, with x = 16 in the low half and y = 32 in the high
// half. Depth and projection belong to the vertex as a whole, so a change in either half drops
// them, while the untouched coordinate stays valid.
TEST_F(Pgxp, ValidationDropsOnlyTheHalvesWhoseGuestBitsChanged) {
    struct Case {
        uint32_t now;
        uint16_t flags_after;
        const char* why;
    };
    const uint16_t all =
        PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID | PGXP_HAS_PROJECTION | PGXP_X_ROUNDED | PGXP_Y_ROUNDED;
    const Case cases[] = {
        {0x00200010u, all, "same word keeps everything"},
        {0x00200011u, PGXP_Y_VALID | PGXP_Y_ROUNDED, "low half changed: x, depth, projection, x-rounded go"},
        {0x00210010u, PGXP_X_VALID | PGXP_X_ROUNDED, "high half changed: y, depth, projection, y-rounded go"},
        {0x00210011u, 0, "both changed"},
    };
    for (const Case& c : cases) {
        PGXPValue* s = pgxp_test_slot(0x80005000u);
        *s = shadow(0x00200010u, 16 * kPx, 32 * kPx, all, 40);
        psx_pgxp_load(nullptr, itype(0x23, 4, 10, 0), 0x80005000u, c.now);
        EXPECT_EQ(gpr(10).flags, c.flags_after) << c.why;
        EXPECT_EQ(gpr(10).raw, c.now) << c.why;
        EXPECT_EQ(s->flags, c.flags_after) << c.why << " (the memory shadow changes too)";
    }
}

// The slots cover 280000 bytes from the base, well within 2 MB of RAM, so no two indexes share a
// slot through mirroring. The raw word, x and y are derived from the index, which lets the final
// loop detect a slot restored with another slot's value.
TEST_F(Pgxp, CheckpointOf70000SlotsGrowsItsLogTwiceAndRestoresThemAll) {
    constexpr uint32_t kSlots = 70000, kBase = 0x80010000u;
    for (uint32_t i = 0; i < kSlots; ++i) *pgxp_test_slot(kBase + 4 * i) = shadow(i, (int32_t)i, -(int32_t)i, 3);
    const uint32_t gen = pgxp_test_generation();
    pgxp_checkpoint_begin();
    uint64_t n = 0, cap = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        psx_pgxp_store(nullptr, itype(0x2B, 4, 0, 0), kBase + 4 * i, 0xDEAD0000u + i);
        // At 65536 entries the log is exactly full; the next new slot doubles it to 131072.
        if (i + 1 == 65536) {
            pgxp_test_checkpoint_log(&n, &cap);
            EXPECT_EQ(cap, 65536u);
        }
    }
    // A second write to a logged slot is not logged again.
    psx_pgxp_store(nullptr, itype(0x2B, 4, 0, 0), kBase, 1);
    pgxp_test_checkpoint_log(&n, &cap);
    EXPECT_EQ(n, kSlots);
    EXPECT_EQ(cap, 131072u);
    EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
    EXPECT_EQ(pgxp_test_generation(), gen);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const PGXPValue& s = *pgxp_test_slot(kBase + 4 * i);
        if (s.raw != i || s.x != (int32_t)i || s.y != -(int32_t)i || !current(s)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // The bits were cleared: a new checkpoint logs the same slots again.
    pgxp_checkpoint_begin();
    // If the marks of logged slots outlived the rollback, this store would go unlogged and n would
    // be 0.
    psx_pgxp_store(nullptr, itype(0x2B, 4, 0, 0), kBase, 5);
    pgxp_test_checkpoint_log(&n, nullptr);
    EXPECT_EQ(n, 1u);
    pgxp_checkpoint_rollback();
}

// The registers are saved as a block when the outer checkpoint opens, so even a direct write that
// passes no hook is undone. The inner rollback only closes its own level, which is why the value 5
// survives it.
TEST_F(Pgxp, CheckpointsNestAndRestoreRegistersWholesale) {
    gpr(4) = shadow(4, kPx, kPx, 3);
    pgxp_checkpoint_begin();
    pgxp_checkpoint_begin();
    gpr(4) = shadow(5, 2 * kPx, 2 * kPx, 3);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
    EXPECT_EQ(gpr(4).raw, 5u) << "inner rollback restores nothing";
    EXPECT_EQ(pgxp_checkpoint_rollback(), 1);
    EXPECT_EQ(gpr(4).raw, 4u);
    EXPECT_TRUE(current(gpr(4))) << "the generation moved back";
    EXPECT_EQ(pgxp_checkpoint_rollback(), 0) << "none open";
}

// The wrap clears the stores, so the undo log alone can no longer bring back what they held. The
// rollback therefore leaves the slot stale.
TEST_F(Pgxp, GenerationWrapInsideACheckpointRollsBackByInvalidating) {
    PGXPValue* s = pgxp_test_slot(0x80006000u);
    pgxp_test_set_generation(0xFFFFFFFFu);
    *s = shadow(1, kPx, kPx, 3);
    pgxp_checkpoint_begin();
    pgxp_invalidate_all();  // wraps: lossy
    pgxp_checkpoint_rollback();
    EXPECT_FALSE(current(*s));
}

// A captured word can be put back only inside a checkpoint and only when the raw word matches. The
// plain restore also insists on the captured address, while the relocated form carries the value
// to another word, here from a to a + 4.
TEST_F(Pgxp, WordCaptureAndRestoreFollowTheirChecks) {
    const uint32_t a = 0x80007000u;
    *pgxp_test_slot(a) = shadow(0xABCD1234u, 7 * kPx, 9 * kPx, 7, 33);
    PGXPWordShadow w{};
    ASSERT_EQ(pgxp_capture_word_shadow(a, 0xABCD1234u, &w), 1);
    EXPECT_EQ(w.address, 0x00007000u);
    EXPECT_EQ(w.valid, 1u);
    EXPECT_EQ(w.z, 33);
    EXPECT_EQ(pgxp_restore_word_shadow(a, 0xABCD1234u, &w), 0) << "outside a checkpoint";
    EXPECT_EQ(pgxp_capture_word_shadow(a + 2, 0, &w), 0) << "unaligned";
    EXPECT_EQ(pgxp_capture_word_shadow(0xC0000000u, 0, &w), 0) << "kernel segment 2";

    ASSERT_EQ(pgxp_capture_word_shadow(a, 0xABCD1234u, &w), 1);
    pgxp_checkpoint_begin();
    pgxp_invalidate_word(a);
    EXPECT_FALSE(current(*pgxp_test_slot(a)));
    EXPECT_EQ(pgxp_restore_word_shadow(a + 4, 0xABCD1234u, &w), 0) << "plain restore needs the same address";
    EXPECT_EQ(pgxp_restore_word_shadow(a, 0xABCD1235u, &w), 0) << "raw differs";
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(a + 4, 0xABCD1234u, &w), 1);
    EXPECT_EQ(pgxp_restore_word_shadow(a, 0xABCD1234u, &w), 1);
    EXPECT_TRUE(current(*pgxp_test_slot(a)));
    EXPECT_EQ(pgxp_test_slot(a + 4)->x, 7 * kPx);
    pgxp_checkpoint_rollback();
    EXPECT_TRUE(current(*pgxp_test_slot(a))) << "the rollback undoes the invalidation too";
}

// A switch set in the environment overrides both the setting and the mod; without one, geometry
// follows either of them, and mod-only leaves just the request. Culling also needs geometry and no
// netplay. In the fourth row the switch turns geometry off although setting and mod ask for it,
// and culling falls with it, while texture correction stays at 1.
TEST_F(Pgxp, SessionPlanFollowsSwitchesSettingsAndTheModRequest) {
    struct Case {
        const char* geo;
        const char* cull;
        int mod, mod_cull, setting_geo, mod_only, netplay;
        PGXPSessionPlan want;  // geometry, texture, cpu, culling
        const char* why;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 0, 1, 0, 0, {1, 0, 0, 0}, "the setting alone"},
        {nullptr, nullptr, 0, 0, 1, 1, 0, {0, 0, 0, 0}, "mod-only without a request"},
        {nullptr, nullptr, 1, 1, 0, 1, 0, {1, 1, 0, 1}, "the mod asks for geometry and culling"},
        {"0", nullptr, 1, 1, 1, 0, 0, {0, 1, 0, 0}, "the switch wins; no culling without geometry"},
        {"1", "1", 0, 0, 0, 0, 1, {1, 0, 0, 0}, "netplay forbids precise culling"},
        {"1", "1", 0, 0, 0, 0, 0, {1, 0, 0, 1}, "both switches on"},
        {"off", nullptr, 0, 0, 1, 0, 0, {0, 0, 0, 0}, "an off word"},
    };
    for (const Case& c : cases) {
        if (c.geo)
            setenv("PSX_GEOMETRY_CORRECTION", c.geo, 1);
        else
            unsetenv("PSX_GEOMETRY_CORRECTION");
        if (c.cull)
            setenv("PSX_PGXP_CULLING", c.cull, 1);
        else
            unsetenv("PSX_PGXP_CULLING");
        // Arming consumes the request, so each row has to make it again.
        pgxp_mod_request(c.mod, 0, c.mod_cull);
        PGXPSessionSettings st{c.setting_geo, 0, 0, 0.25f, 1, 1, 1, 1, c.mod_only, c.netplay};
        PGXPSessionPlan plan{};
        PGXPSessionReport rep{};
        EXPECT_EQ(psx_pgxp_session_arm(&plan, &st, &rep), &plan);
        EXPECT_EQ(plan.geometry_correction, c.want.geometry_correction) << c.why;
        EXPECT_EQ(plan.texture_correction, c.want.texture_correction) << c.why;
        EXPECT_EQ(plan.cpu_mode, c.want.cpu_mode) << c.why;
        EXPECT_EQ(plan.culling, c.want.culling) << c.why;
        EXPECT_EQ(rep.env_geometry, c.geo ? (c.geo[0] == '1' ? 1 : 0) : -1) << c.why;
        EXPECT_EQ(rep.mod_request, c.mod) << c.why;
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request is taken";
        EXPECT_EQ(pgxp_culling(), c.want.culling);
        EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry_correction);
        EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.25f);
    }
    unsetenv("PSX_GEOMETRY_CORRECTION");
    unsetenv("PSX_PGXP_CULLING");
    // The same 0.25 is passed in, but this time it does not count as configured, so arming must
    // replace the value left by the loop with a negative one.
    PGXPSessionSettings st{0, 0, 0, 0.25f, 1, 0, 0, 0, 0, 0};
    PGXPSessionPlan plan{};
    psx_pgxp_session_arm(&plan, &st, nullptr);
    EXPECT_LT(pgxp_tolerance(), 0.0f) << "no configured tolerance: no distance check";
    EXPECT_EQ(pgxp_position_fallback(), 0);
    pgxp_set_tolerance(-1.0f);
}

TEST_F(Pgxp, CountersHaveTheirReportKeys) {
    EXPECT_STREQ(pgxp_stat_key(0), "lookups");
    EXPECT_STREQ(pgxp_stat_key(PGXP_ST_TRI_PRECISE), "tri_precise");
    EXPECT_STREQ(pgxp_stat_key(PGXP_ST_NCLIP_CORRECTED), "nclip_corrected");
    EXPECT_STREQ(pgxp_stat_key(PGXP_ST_WORD_LOOKUPS), "lookups");
    EXPECT_STREQ(pgxp_stat_key(PGXP_ST_WORD_NO_Z), "no_z");
    PGXPStats before{}, after{};
    pgxp_get_stats(&before);
    // The argument acts as the number of precise vertices: 3 counts as precise, 1 as mixed and 0
    // as native.
    pgxp_note_triangle(3);
    pgxp_note_triangle(1);
    pgxp_note_triangle(0);
    pgxp_note_rect_bypass(1);
    pgxp_note_nclip(1, 0);
    pgxp_get_stats(&after);
    EXPECT_EQ(after.v[PGXP_ST_TRI_PRECISE] - before.v[PGXP_ST_TRI_PRECISE], 1u);
    EXPECT_EQ(after.v[PGXP_ST_TRI_MIXED] - before.v[PGXP_ST_TRI_MIXED], 1u);
    EXPECT_EQ(after.v[PGXP_ST_TRI_NATIVE] - before.v[PGXP_ST_TRI_NATIVE], 1u);
    EXPECT_EQ(after.v[PGXP_ST_RECT_BYPASS] - before.v[PGXP_ST_RECT_BYPASS], 1u);
    EXPECT_EQ(after.v[PGXP_ST_NCLIP_DISAGREE] - before.v[PGXP_ST_NCLIP_DISAGREE], 1u);
    EXPECT_EQ(after.v[PGXP_ST_NCLIP_CORRECTED], before.v[PGXP_ST_NCLIP_CORRECTED]);
}

}  // namespace
