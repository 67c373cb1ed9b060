// Shared set-up of the precise-geometry tests: shadows on, fresh generation, instruction
// encoders and shadow builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/bus/memory.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/gte/pgxp.h"

namespace pgxp_test {

// Builds the inputs that the precise-geometry tests feed to the runtime and brings the shared
// state back to a known start around each test. The encoders assemble instruction words, while the
// shadow builders stamp values with the generation current at the time of the call, so a shadow
// made before an invalidation counts as stale afterwards. The accessors return references into the
// runtime's own stores, which lets a test plant or inspect a register shadow directly.
constexpr int32_t kPx = 65536;  // one pixel in 16.16

inline uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
inline uint32_t rtype(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
inline uint32_t cop2mv(uint32_t field, uint32_t rt, uint32_t rd) {
    return (0x12u << 26) | (field << 21) | (rt << 16) | (rd << 11);
}

inline PGXPValue shadow(uint32_t raw, int32_t x, int32_t y, uint16_t flags, int16_t z = 0) {
    PGXPValue v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.flags = flags;
    v.raw = raw;
    v.gen = pgxp_test_generation();
    return v;
}
inline bool current(const PGXPValue& v) { return v.gen == pgxp_test_generation(); }
inline PGXPValue& gpr(uint32_t r) { return *pgxp_test_reg(1, r); }
inline PGXPValue& gte(uint32_t r) { return *pgxp_test_reg(2, r); }
inline PGXPScalar& gpr_s(uint32_t r) { return *pgxp_test_scalar(1, r); }
inline void set_scalar(uint32_t r, double v, uint32_t guest) {
    gpr_s(r) = PGXPScalar{v, guest, pgxp_test_generation()};
}

class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        g_psx_ram_mask = 0x1FFFFFu;
        unsetenv("PSX_GEOMETRY_CORRECTION");
        unsetenv("PSX_PERSPECTIVE_TEXTURING");
        unsetenv("PSX_PGXP_CPU_MODE");
        unsetenv("PSX_PGXP_CULLING");
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(-1.0f);
        pgxp_set_position_fallback(0);
        pgxp_set_preserve_projection(0);
        pgxp_set_culling(0);
        pgxp_invalidate_all();
        ASSERT_EQ(pgxp_test_active(), 1);
    }
    void TearDown() override {
        // Checkpoints and suppression left open by a test that stopped early are unwound first,
        // since an invalidation made while suppressed is deferred and the final one here would
        // then not take effect.
        while (pgxp_checkpoint_rollback()) {}
        while (pgxp_test_suppress_depth() > 0) pgxp_suppress_end();
        gte_precision_test_reset();
        pgxp_set_cpu_mode(0);
        pgxp_invalidate_all();
    }
};

}  // namespace pgxp_test
