// The widescreen group of game.toml: guest code sites that the widescreen layer hooks (each
// with the MIPS instruction word expected there), the aspect cone, the 2D background ring,
// and the draw-distance clamps. Plain records; the loader checks them, the digest sorts them.
#pragma once

#include <cstdint>
#include <vector>

namespace MorvexV4 {

struct WidescreenSignedBoundSite {
    uint32_t address;  // as written, not masked
    uint32_t expected;
};

struct WidescreenMaskedRejectSite {
    uint32_t address;
    uint32_t expected;
    uint32_t reject_mask;
};

struct WidescreenCullKeepSite {
    uint32_t address;
    uint32_t expected;
    uint32_t result;  // 0 or 1
};

struct WidescreenCullScaleSite {
    uint32_t address;
    uint32_t expected;
    uint32_t operand;  // 0 rs, 1 rt
    uint32_t half_extent;
};

struct WidescreenAngleSite {
    uint32_t address;
    uint32_t expected;
};

struct WidescreenAspectConeSite {
    uint32_t address;
    uint32_t expected;  // SLT or SLTI
    int32_t cosine_threshold;
    int32_t object_reg;  // the site's own, or the cone's
    int32_t x_reg;
    int32_t z_reg;
    int32_t y_reg;
    bool queue_guard;
};

struct WidescreenAspectCone {
    std::vector<WidescreenAspectConeSite> sites;  // empty: no cone
    uint32_t forward_addr = 0;
    uint32_t object_type_offset = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    uint32_t hysteresis_pixels = 0;
    uint32_t queue_reserve = 0;
    uint32_t queue_count_addrs[3] = {};
    uint32_t queue_capacities[3] = {};
    uint32_t queue_type_masks[3] = {};  // pairwise disjoint
};

struct DrawDistanceClampSite {
    uint32_t address;   // as written; a multiple of 4
    uint32_t expected;  // an ALU instruction that reads `reg`
    uint32_t reg;       // 1..31
    int32_t max;
};

// Whether the MIPS I word is an ALU instruction that reads general register `reg` (1..31).
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);

}  // namespace MorvexV4
