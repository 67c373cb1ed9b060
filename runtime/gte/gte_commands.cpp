#include "runtime/gte/gte_commands.h"

#include "runtime/gte/gte_precision.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp.h"

using Morvex::GTE::GTEState;

namespace {

uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

void div_table_build() {
    for (int i = 0; i < 256; ++i) {
        int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = (uint8_t)(v < 0 ? 0 : v);
    }
    s_gte_div_table[256] = s_gte_div_table[255];
    s_gte_div_table_init = true;
}

constexpr int64_t k2p43 = int64_t(1) << 43;

inline int64_t sext44(int64_t v) { return (int64_t)((uint64_t)v << 20) >> 20; }

struct Ctx {
    GTEState& s;
    int sf;  // 0 or 12
    bool lm;
};

// A projection also knows whether a replay sandbox is open: the answer holds for the whole command.
struct ProjCtx : Ctx {
    bool open;
};

inline int sf_of(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
inline bool lm_of(uint32_t cmd) { return (cmd & (1u << 10)) != 0; }

inline void check44(GTEState& s, int i, int64_t v) {
    if (v >= k2p43)
        s.FLAG |= 1u << (31 - i);
    else if (v < -k2p43)
        s.FLAG |= 1u << (28 - i);
}

inline void check_mac0(GTEState& s, int64_t v) {
    if (v > 0x7FFFFFFFLL)
        s.FLAG |= 1u << 16;
    else if (v < -0x80000000LL)
        s.FLAG |= 1u << 15;
}

inline int16_t& ir_ref(GTEState& s, int i) { return i == 1 ? s.IR1 : i == 2 ? s.IR2 : s.IR3; }
inline int32_t& mac_ref(GTEState& s, int i) { return i == 1 ? s.MAC1 : i == 2 ? s.MAC2 : s.MAC3; }

inline void sat_ir(GTEState& s, int i, int32_t m, bool lm) {
    int32_t lower = lm ? 0 : -0x8000;
    int32_t v = m;
    if (m < lower) {
        v = lower;
        s.FLAG |= 1u << (25 - i);
    } else if (m > 0x7FFF) {
        v = 0x7FFF;
        s.FLAG |= 1u << (25 - i);
    }
    ir_ref(s, i) = (int16_t)v;
}

inline void mac_to_ir(Ctx& c, int i, int64_t v) {
    check44(c.s, i, v);
    int32_t m = (int32_t)(sext44(v) >> c.sf);
    mac_ref(c.s, i) = m;
    sat_ir(c.s, i, m, c.lm);
}

inline void finish_flag(GTEState& s) {
    if (s.FLAG & GTE_FLAG_ERROR_MASK) s.FLAG |= 0x80000000u;
}

bool sandbox_open() { return gte_links().replay_sandbox_open() != 0; }

// The precise push, projection record and geometry-correction record of one projected
// vertex; no register changes.
void precise_push(const ProjCtx& c, const int64_t m[3], uint32_t h, int64_t x, int64_t y) {
    if (c.open) return;
    const GTEState& s = c.s;
    // Without precise shadows only the geometry-correction record remains.
    if (!g_pgxp_active) {
        if (!gte_precision_speculative_open()) gte_geometry_correction_record(s.SXY2, x, y);
        return;
    }
    auto clamp = [](int64_t v) { return (int32_t)(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); };
    int32_t xc = clamp(x), yc = clamp(y);
    int64_t num = 1, den = 1;
    if (gte_projection_last_factor(&num, &den)) {
        pgxp_gte_push_sxy(xc, yc, s.SZ3, s.SXY2);
    } else {
        int32_t px, py;
        if (pgxp_preserve_projection() && pgxp_active() &&
            pgxp_project_precise(m[0], m[1], m[2], c.sf, s.IR1, s.IR2, s.SZ3, h, s.OFX, s.OFY, num, den, &px, &py) &&
            pgxp_ppp_accept(px, py, s.SXY2)) {
            xc = px;
            yc = py;
        }
        pgxp_gte_push_sxy(xc, yc, s.SZ3, s.SXY2);
        if (pgxp_projection_tracking() && c.sf == 12 && !c.lm) {
            const double z = (double)(m[2] >> 12), hd = h;
            GteProjectionRecord r;
            r.x_depth = (float)(z * s.OFX / 65536.0 + (double)s.MAC1 * hd * (double)num / (double)den);
            r.y_depth = (float)(z * s.OFY / 65536.0 + (double)s.MAC2 * hd);
            r.depth = (float)z;
            r.half_h = (float)(hd * 0.5);
            pgxp_gte_set_projection(&r);
        }
    }
    if (!gte_precision_speculative_open()) gte_geometry_correction_record(s.SXY2, x, y);
}

inline uint32_t rgbc_byte(const GTEState& s, int k) { return (s.RGBC >> (8 * k)) & 0xFFu; }

void color_push(GTEState& s) {
    uint32_t out = 0;
    for (int i = 1; i <= 3; ++i) {
        int32_t c = mac_ref(s, i) >> 4;
        if (c < 0) {
            c = 0;
            s.FLAG |= 1u << (22 - i);
        } else if (c > 255) {
            c = 255;
            s.FLAG |= 1u << (22 - i);
        }
        out |= (uint32_t)c << (8 * (i - 1));
    }
    s.RGB0 = s.RGB1;
    s.RGB1 = s.RGB2;
    s.RGB2 = out | (s.RGBC & 0xFF000000u);
}

void light_transform(Ctx& c, const int16_t* v) {
    const int16_t* L = c.s.LLM;
    for (int i = 0; i < 3; ++i) {
        int64_t sum = (int64_t)L[3 * i] * v[0] + (int64_t)L[3 * i + 1] * v[1] + (int64_t)L[3 * i + 2] * v[2];
        mac_to_ir(c, i + 1, sum);
    }
}

void light_color(Ctx& c) {
    GTEState& s = c.s;
    const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
    const int32_t bk[3] = {s.RBK, s.GBK, s.BBK};
    for (int i = 0; i < 3; ++i) {
        const int16_t* C = &s.LCM[3 * i];
        int64_t v = (int64_t)bk[i] * 4096 + C[0] * ir[0];
        check44(s, i + 1, v);
        v = sext44(v) + C[1] * ir[1];
        check44(s, i + 1, v);
        v = sext44(v) + C[2] * ir[2];
        mac_to_ir(c, i + 1, v);
    }
}

void color_output(Ctx& c) {
    GTEState& s = c.s;
    const int64_t ir[3] = {s.IR1, s.IR2, s.IR3};
    for (int i = 0; i < 3; ++i) {
        int32_t m = (int32_t)(((int64_t)rgbc_byte(s, i) * ir[i] * 16) >> c.sf);
        mac_ref(s, i + 1) = m;
        sat_ir(s, i + 1, m, c.lm);
    }
    color_push(s);
}

void depth_cue_from_mac(Ctx& c, const int64_t a[3]) {
    GTEState& s = c.s;
    const int32_t fc[3] = {s.RFC, s.GFC, s.BFC};
    for (int i = 0; i < 3; ++i) {
        int64_t t = (int64_t)fc[i] * 4096 - a[i];
        check44(s, i + 1, t);
        int32_t m = (int32_t)(sext44(t) >> c.sf);
        mac_ref(s, i + 1) = m;
        sat_ir(s, i + 1, m, false);
    }
    for (int i = 0; i < 3; ++i) {
        int64_t u = sext44(a[i] + (int64_t)s.IR0 * ir_ref(s, i + 1)) >> c.sf;
        int32_t m = (int32_t)u;
        mac_ref(s, i + 1) = m;
        sat_ir(s, i + 1, m, c.lm);
    }
}

// Depth cue of the RGBC colour scaled by the current IR1-IR3.
void depth_cue_light(Ctx& c) {
    GTEState& s = c.s;
    const int64_t a[3] = {(int64_t)rgbc_byte(s, 0) * s.IR1 * 16, (int64_t)rgbc_byte(s, 1) * s.IR2 * 16,
                          (int64_t)rgbc_byte(s, 2) * s.IR3 * 16};
    depth_cue_from_mac(c, a);
}

const int16_t* vertex(const GTEState& s, int n) { return n == 0 ? s.V0 : n == 1 ? s.V1 : s.V2; }

void ncs_one(Ctx& c, int n) {
    light_transform(c, vertex(c.s, n));
    light_color(c);
    color_push(c.s);
}
void nccs_one(Ctx& c, int n) {
    light_transform(c, vertex(c.s, n));
    light_color(c);
    color_output(c);
}
void ncds_one(Ctx& c, int n) {
    light_transform(c, vertex(c.s, n));
    light_color(c);
    depth_cue_light(c);
    color_push(c.s);
}

void rtps_internal(ProjCtx& c, const int16_t* v, bool tail) {
    GTEState& s = c.s;
    const bool plain = g_gte_projection_plain;
    const int64_t tr[3] = {s.TRX, s.TRY, s.TRZ};
    int64_t m[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t* R = &s.RT[3 * i];
        int64_t acc = (tr[i] + (plain ? 0 : gte_projection_view_offset(i))) * 4096 + (int64_t)R[0] * v[0];
        check44(s, i + 1, acc);
        acc = sext44(acc) + (int64_t)R[1] * v[1];
        check44(s, i + 1, acc);
        m[i] = sext44(acc) + (int64_t)R[2] * v[2];
    }
    if (!plain) gte_projection_rotate(m);
    for (int i = 0; i < 3; ++i) check44(s, i + 1, m[i]);
    s.MAC1 = (int32_t)(m[0] >> c.sf);
    s.MAC2 = (int32_t)(m[1] >> c.sf);
    s.MAC3 = (int32_t)(m[2] >> c.sf);
    sat_ir(s, 1, s.MAC1, c.lm);
    sat_ir(s, 2, s.MAC2, c.lm);
    // IR3 saturates silently; its flag follows the depth (sum shifted by 12) whatever sf is.
    {
        int32_t lower = c.lm ? 0 : -0x8000;
        int32_t v3 = s.MAC3 < lower ? lower : s.MAC3 > 0x7FFF ? 0x7FFF : s.MAC3;
        s.IR3 = (int16_t)v3;
        int32_t z12 = (int32_t)(m[2] >> 12);
        if (z12 < -0x8000 || z12 > 0x7FFF) s.FLAG |= 1u << 22;
    }
    s.SZ0 = s.SZ1;
    s.SZ1 = s.SZ2;
    s.SZ2 = s.SZ3;
    int32_t z = (int32_t)(m[2] >> 12);
    if (z < 0) {
        s.SZ3 = 0;
        s.FLAG |= 1u << 18;
    } else if (z > 0xFFFF) {
        s.SZ3 = 0xFFFF;
        s.FLAG |= 1u << 18;
    } else {
        s.SZ3 = (uint16_t)z;
    }
    if (!s_gte_div_table_init) div_table_build();
    uint32_t h = plain ? s.H : gte_h_scaled(s.H);
    uint32_t q;
    if (h < 2u * s.SZ3) {
        q = gte_divide(h, s.SZ3);
    } else {
        q = 0x1FFFF;
        s.FLAG |= 1u << 17;
    }
    int64_t x;
    int64_t y;
    if (plain) {
        x = (int64_t)s.OFX + (int64_t)s.IR1 * q;
        y = (int64_t)s.OFY + (int64_t)s.IR2 * q;
    } else {
        gte_projection_screen(s, q, h, &x, &y);
    }
    check_mac0(s, x);
    check_mac0(s, y);
    int64_t sx = x >> 16;
    int64_t sy = y >> 16;
    if (sx < -0x400) {
        sx = -0x400;
        s.FLAG |= 1u << 14;
    } else if (sx > 0x3FF) {
        sx = 0x3FF;
        s.FLAG |= 1u << 14;
    }
    if (sy < -0x400) {
        sy = -0x400;
        s.FLAG |= 1u << 13;
    } else if (sy > 0x3FF) {
        sy = 0x3FF;
        s.FLAG |= 1u << 13;
    }
    s.SXY0 = s.SXY1;
    s.SXY1 = s.SXY2;
    s.SXY2 = s.SXYP = ((uint32_t)sy << 16) | ((uint32_t)sx & 0xFFFFu);
    precise_push(c, m, h, x, y);
    if (tail) {
        int64_t p = (int64_t)s.DQB + (int64_t)s.DQA * q;
        check_mac0(s, p);
        s.MAC0 = (int32_t)p;
        int64_t ir0 = p >> 12;
        if (ir0 < 0) {
            ir0 = 0;
            s.FLAG |= 1u << 12;
        } else if (ir0 > 0x1000) {
            ir0 = 0x1000;
            s.FLAG |= 1u << 12;
        }
        s.IR0 = (int16_t)ir0;
    }
}

void avsz(GTEState& s, int16_t zsf, uint32_t sum) {
    int64_t v = (int64_t)zsf * sum;
    check_mac0(s, v);
    s.MAC0 = (int32_t)v;
    int64_t otz = v >> 12;
    if (otz < 0) {
        otz = 0;
        s.FLAG |= 1u << 18;
    } else if (otz > 0xFFFF) {
        otz = 0xFFFF;
        s.FLAG |= 1u << 18;
    }
    s.OTZ = (uint16_t)otz;
}

}  // namespace

const uint8_t* gte_div_table() {
    if (!s_gte_div_table_init) div_table_build();
    return s_gte_div_table;
}

uint32_t gte_divide(uint32_t h, uint32_t sz3) {
    if (!s_gte_div_table_init) div_table_build();
    uint32_t z = (uint32_t)__builtin_clz(sz3 & 0xFFFFu) - 16;
    uint32_t n = h << z;
    uint32_t d = sz3 << z;
    uint32_t u = (uint32_t)s_gte_div_table[((d & 0x7FC0u) + 0x40u) >> 7] + 0x101u;
    uint32_t d1 = (0x2000080u - d * u) >> 8;
    uint32_t d2 = (0x80u + d1 * u) >> 8;
    uint64_t q = ((uint64_t)n * d2 + 0x8000u) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : (uint32_t)q;
}

int gte_is_command(uint32_t command) {
    switch (command & 0x3F) {
    case GTE_OP_RTPS:
    case GTE_OP_NCLIP:
    case GTE_OP_OP:
    case GTE_OP_DPCS:
    case GTE_OP_INTPL:
    case GTE_OP_MVMVA:
    case GTE_OP_NCDS:
    case GTE_OP_CDP:
    case GTE_OP_NCDT:
    case GTE_OP_NCCS:
    case GTE_OP_CC:
    case GTE_OP_NCS:
    case GTE_OP_NCT:
    case GTE_OP_SQR:
    case GTE_OP_DPCL:
    case GTE_OP_DPCT:
    case GTE_OP_AVSZ3:
    case GTE_OP_AVSZ4:
    case GTE_OP_RTPT:
    case GTE_OP_GPF:
    case GTE_OP_GPL:
    case GTE_OP_NCCT:
        return 1;
    default:
        return 0;
    }
}

uint32_t gte_rtps(GTEState& s, uint32_t cmd) {
    ProjCtx c{{s, sf_of(cmd), lm_of(cmd)}, sandbox_open()};
    s.FLAG = 0;
    rtps_internal(c, s.V0, true);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_rtpt(GTEState& s, uint32_t cmd) {
    ProjCtx c{{s, sf_of(cmd), lm_of(cmd)}, sandbox_open()};
    s.FLAG = 0;
    rtps_internal(c, s.V0, false);
    rtps_internal(c, s.V1, false);
    rtps_internal(c, s.V2, true);
    finish_flag(s);
    return s.FLAG;
}

void gte_nclip(GTEState& s, uint32_t) {
    s.FLAG = 0;
    int64_t sx0 = (int16_t)s.SXY0, sy0 = (int16_t)(s.SXY0 >> 16);
    int64_t sx1 = (int16_t)s.SXY1, sy1 = (int16_t)(s.SXY1 >> 16);
    int64_t sx2 = (int16_t)s.SXY2, sy2 = (int16_t)(s.SXY2 >> 16);
    int64_t v = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    check_mac0(s, v);
    s.MAC0 = gte_nclip_precise_step(s, (int32_t)v);
    finish_flag(s);
}

uint32_t gte_op(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    const int64_t d1 = s.RT[0], d2 = s.RT[4], d3 = s.RT[8];
    const int64_t i1 = s.IR1, i2 = s.IR2, i3 = s.IR3;
    s.MAC1 = (int32_t)((i3 * d2 - i2 * d3) >> c.sf);
    s.MAC2 = (int32_t)((i1 * d3 - i3 * d1) >> c.sf);
    s.MAC3 = (int32_t)((i2 * d1 - i1 * d2) >> c.sf);
    for (int i = 1; i <= 3; ++i) sat_ir(s, i, mac_ref(s, i), c.lm);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_sqr(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int i = 1; i <= 3; ++i) {
        int64_t v = ir_ref(s, i);
        mac_ref(s, i) = (int32_t)((v * v) >> c.sf);
        sat_ir(s, i, mac_ref(s, i), c.lm);
    }
    finish_flag(s);
    return s.FLAG;
}

void gte_gpf(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int i = 1; i <= 3; ++i) {
        mac_ref(s, i) = (int32_t)(((int64_t)s.IR0 * ir_ref(s, i)) >> c.sf);
        sat_ir(s, i, mac_ref(s, i), c.lm);
    }
    color_push(s);
    finish_flag(s);
}

void gte_gpl(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int i = 1; i <= 3; ++i) {
        int64_t base = (int64_t)((uint64_t)(int64_t)mac_ref(s, i) << c.sf);
        mac_ref(s, i) = (int32_t)((base + (int64_t)s.IR0 * ir_ref(s, i)) >> c.sf);
        sat_ir(s, i, mac_ref(s, i), c.lm);
    }
    color_push(s);
    finish_flag(s);
}

void gte_dpcs(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    const int64_t a[3] = {(int64_t)rgbc_byte(s, 0) << 16, (int64_t)rgbc_byte(s, 1) << 16,
                          (int64_t)rgbc_byte(s, 2) << 16};
    depth_cue_from_mac(c, a);
    color_push(s);
    finish_flag(s);
}

void gte_dpct(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t w = s.RGB0;
        const int64_t a[3] = {(int64_t)(w & 0xFF) << 16, (int64_t)((w >> 8) & 0xFF) << 16,
                              (int64_t)((w >> 16) & 0xFF) << 16};
        depth_cue_from_mac(c, a);
        color_push(s);
    }
    finish_flag(s);
}

void gte_intpl(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    const int64_t a[3] = {(int64_t)s.IR1 * 4096, (int64_t)s.IR2 * 4096, (int64_t)s.IR3 * 4096};
    depth_cue_from_mac(c, a);
    color_push(s);
    finish_flag(s);
}

void gte_dpcl(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    depth_cue_light(c);
    color_push(s);
    finish_flag(s);
}

uint32_t gte_ncs(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    ncs_one(c, 0);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_nct(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int n = 0; n < 3; ++n) ncs_one(c, n);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_nccs(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    nccs_one(c, 0);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_ncct(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int n = 0; n < 3; ++n) nccs_one(c, n);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_ncds(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    ncds_one(c, 0);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_ncdt(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    for (int n = 0; n < 3; ++n) ncds_one(c, n);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_cc(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    light_color(c);
    color_output(c);
    finish_flag(s);
    return s.FLAG;
}

void gte_cdp(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    s.FLAG = 0;
    light_color(c);
    depth_cue_light(c);
    color_push(s);
    finish_flag(s);
}

uint32_t gte_avsz3(GTEState& s, uint32_t) {
    s.FLAG = 0;
    avsz(s, s.ZSF3, (uint32_t)s.SZ1 + s.SZ2 + s.SZ3);
    finish_flag(s);
    return s.FLAG;
}

uint32_t gte_avsz4(GTEState& s, uint32_t) {
    s.FLAG = 0;
    avsz(s, s.ZSF4, (uint32_t)s.SZ0 + s.SZ1 + s.SZ2 + s.SZ3);
    finish_flag(s);
    return s.FLAG;
}

void gte_mvmva(GTEState& s, uint32_t cmd) {
    Ctx c{s, sf_of(cmd), lm_of(cmd)};
    const uint32_t cv = (cmd >> 13) & 3, vsel = (cmd >> 15) & 3, mx = (cmd >> 17) & 3;
    s.FLAG = 0;
    int16_t M[9];
    switch (mx) {
    case 0:
        for (int k = 0; k < 9; ++k) M[k] = s.RT[k];
        break;
    case 1:
        for (int k = 0; k < 9; ++k) M[k] = s.LLM[k];
        break;
    case 2:
        for (int k = 0; k < 9; ++k) M[k] = s.LCM[k];
        break;
    default: {
        const int16_t r16 = (int16_t)(rgbc_byte(s, 0) * 16);
        M[0] = (int16_t)-r16;
        M[1] = r16;
        M[2] = s.IR0;
        M[3] = M[4] = M[5] = s.RT[2];
        M[6] = M[7] = M[8] = s.RT[4];
        break;
    }
    }
    int16_t W[3];
    if (vsel == 3) {
        W[0] = s.IR1;
        W[1] = s.IR2;
        W[2] = s.IR3;
    } else {
        const int16_t* v = vertex(s, (int)vsel);
        W[0] = v[0];
        W[1] = v[1];
        W[2] = v[2];
    }
    int64_t T[3] = {0, 0, 0};
    switch (cv) {
    case 0:
        T[0] = s.TRX;
        T[1] = s.TRY;
        T[2] = s.TRZ;
        break;
    case 1:
        T[0] = s.RBK;
        T[1] = s.GBK;
        T[2] = s.BBK;
        break;
    case 2:
        T[0] = s.RFC;
        T[1] = s.GFC;
        T[2] = s.BFC;
        break;
    default:
        break;
    }
    for (int i = 0; i < 3; ++i) {
        const int16_t* row = &M[3 * i];
        if (cv != 2) {
            int64_t v = T[i] * 4096 + (int64_t)row[0] * W[0];
            check44(s, i + 1, v);
            v = sext44(v) + (int64_t)row[1] * W[1];
            check44(s, i + 1, v);
            v = sext44(v) + (int64_t)row[2] * W[2];
            mac_to_ir(c, i + 1, v);
        } else {
            // The far-colour row only reports its overflow; its value is dropped.
            int64_t v = T[i] * 4096 + (int64_t)row[0] * W[0];
            check44(s, i + 1, v);
            int32_t first = (int32_t)(sext44(v) >> c.sf);
            if (first < -0x8000 || first > 0x7FFF) s.FLAG |= 1u << (25 - (i + 1));
            int64_t u = (int64_t)row[1] * W[1] + (int64_t)row[2] * W[2];
            mac_to_ir(c, i + 1, u);
        }
    }
    finish_flag(s);

    if (!sandbox_open()) {
        GteMvmvaTrace t;
        t.mx = mx;
        t.v = vsel;
        t.cv = cv;
        t.shift = c.sf;
        for (int k = 0; k < 9; ++k) t.matrix[k] = M[k];
        for (int k = 0; k < 3; ++k) {
            t.vector[k] = W[k];
            t.translation[k] = T[k] * 4096;
            t.mac[k] = mac_ref(s, k + 1);
            t.ir[k] = ir_ref(s, k + 1);
        }
        t.flag = s.FLAG;
        gte_links().pgxp_gte_mvmva(&t);
    }
}

int gte_run_command(GTEState& s, uint32_t command) {
    switch (command & 0x3F) {
    case GTE_OP_RTPS:
        gte_rtps(s, command);
        return 1;
    case GTE_OP_NCLIP:
        gte_nclip(s, command);
        return 1;
    case GTE_OP_OP:
        gte_op(s, command);
        return 1;
    case GTE_OP_DPCS:
        gte_dpcs(s, command);
        return 1;
    case GTE_OP_INTPL:
        gte_intpl(s, command);
        return 1;
    case GTE_OP_MVMVA:
        gte_mvmva(s, command);
        return 1;
    case GTE_OP_NCDS:
        gte_ncds(s, command);
        return 1;
    case GTE_OP_CDP:
        gte_cdp(s, command);
        return 1;
    case GTE_OP_NCDT:
        gte_ncdt(s, command);
        return 1;
    case GTE_OP_NCCS:
        gte_nccs(s, command);
        return 1;
    case GTE_OP_CC:
        gte_cc(s, command);
        return 1;
    case GTE_OP_NCS:
        gte_ncs(s, command);
        return 1;
    case GTE_OP_NCT:
        gte_nct(s, command);
        return 1;
    case GTE_OP_SQR:
        gte_sqr(s, command);
        return 1;
    case GTE_OP_DPCL:
        gte_dpcl(s, command);
        return 1;
    case GTE_OP_DPCT:
        gte_dpct(s, command);
        return 1;
    case GTE_OP_AVSZ3:
        gte_avsz3(s, command);
        return 1;
    case GTE_OP_AVSZ4:
        gte_avsz4(s, command);
        return 1;
    case GTE_OP_RTPT:
        gte_rtpt(s, command);
        return 1;
    case GTE_OP_GPF:
        gte_gpf(s, command);
        return 1;
    case GTE_OP_GPL:
        gte_gpl(s, command);
        return 1;
    case GTE_OP_NCCT:
        gte_ncct(s, command);
        return 1;
    default:
        return 0;
    }
}

namespace {

inline int64_t lo_of(uint32_t w) { return (int64_t)(int16_t)(uint16_t)w; }
inline int64_t hi_of(uint32_t w) { return (int64_t)(int16_t)(uint16_t)(w >> 16); }

// Nine matrix entries from five control words.
inline void matrix_of(const uint32_t* w, int64_t* m) {
    for (int k = 0; k < 4; ++k) {
        m[2 * k] = lo_of(w[k]);
        m[2 * k + 1] = hi_of(w[k]);
    }
    m[8] = lo_of(w[4]);
}

// FLAG of a command run on the words, with the checks the working copy makes on its FLAG.
struct WordFlag {
    uint32_t bits = 0;
    void check44(int i, int64_t v) {
        if (v >= k2p43)
            bits |= 1u << (31 - i);
        else if (v < -k2p43)
            bits |= 1u << (28 - i);
    }
    void check_mac0(int64_t v) {
        if (v > 0x7FFFFFFFLL)
            bits |= 1u << 16;
        else if (v < -0x80000000LL)
            bits |= 1u << 15;
    }
    // IRi from MACi: lower is 0 with lm, else -0x8000.
    int32_t sat(int i, int32_t m, int32_t lower) {
        if (m < lower || m > 0x7FFF) {
            bits |= 1u << (25 - i);
            return m < lower ? lower : 0x7FFF;
        }
        return m;
    }
    // MAC0 shifted by 12 and held within 0..top, the overflow flagged at bit.
    int64_t mac0_part(int64_t v, int64_t top, int bit) {
        check_mac0(v);
        const int64_t x = v >> 12;
        if (x < 0 || x > top) {
            bits |= 1u << bit;
            return x < 0 ? 0 : top;
        }
        return x;
    }
    // The word as stored: bit 31 summarises the error bits.
    uint32_t word() const { return bits & GTE_FLAG_ERROR_MASK ? bits | 0x80000000u : bits; }
};

}  // namespace

int gte_project_words(uint32_t* d, uint32_t* c, uint32_t command) {
    const uint32_t fn = command & 0x3Fu;
    if ((fn != GTE_OP_RTPS && fn != GTE_OP_RTPT) || !g_gte_projection_plain || g_pgxp_active) return 0;
    if (!s_gte_div_table_init) div_table_build();
    const int sf = sf_of(command);
    const int32_t lower = lm_of(command) ? 0 : -0x8000;
    const bool open = sandbox_open();
    int64_t R[9];
    matrix_of(&c[0], R);
    const int64_t tr[3] = {(int32_t)c[5], (int32_t)c[6], (int32_t)c[7]};
    const int64_t ofx = (int32_t)c[24], ofy = (int32_t)c[25];
    const uint32_t h = (uint16_t)c[26];
    WordFlag flag;
    int32_t mac[3] = {0, 0, 0};
    int32_t ir[3] = {0, 0, 0};
    uint32_t q = 0;
    const int count = fn == GTE_OP_RTPT ? 3 : 1;
    for (int n = 0; n < count; ++n) {
        const int64_t v[3] = {lo_of(d[2 * n]), hi_of(d[2 * n]), lo_of(d[2 * n + 1])};
        int64_t m[3];
        for (int i = 0; i < 3; ++i) {
            const int64_t* r = &R[3 * i];
            int64_t acc = tr[i] * 4096 + r[0] * v[0];
            flag.check44(i + 1, acc);
            acc = sext44(acc) + r[1] * v[1];
            flag.check44(i + 1, acc);
            m[i] = sext44(acc) + r[2] * v[2];
        }
        for (int i = 0; i < 3; ++i) flag.check44(i + 1, m[i]);
        for (int i = 0; i < 3; ++i) mac[i] = (int32_t)(m[i] >> sf);
        ir[0] = flag.sat(1, mac[0], lower);
        ir[1] = flag.sat(2, mac[1], lower);
        ir[2] = mac[2] < lower ? lower : mac[2] > 0x7FFF ? 0x7FFF : mac[2];
        const int32_t z = (int32_t)(m[2] >> 12);
        if (z < -0x8000 || z > 0x7FFF) flag.bits |= 1u << 22;
        d[16] = d[17];
        d[17] = d[18];
        d[18] = d[19];
        uint32_t sz3 = (uint32_t)z;
        if (z < 0) {
            sz3 = 0;
            flag.bits |= 1u << 18;
        } else if (z > 0xFFFF) {
            sz3 = 0xFFFF;
            flag.bits |= 1u << 18;
        }
        d[19] = sz3;
        if (h < 2u * sz3) {
            q = gte_divide(h, sz3);
        } else {
            q = 0x1FFFF;
            flag.bits |= 1u << 17;
        }
        const int64_t x = ofx + (int64_t)ir[0] * q;
        const int64_t y = ofy + (int64_t)ir[1] * q;
        flag.check_mac0(x);
        flag.check_mac0(y);
        int64_t sx = x >> 16, sy = y >> 16;
        if (sx < -0x400 || sx > 0x3FF) {
            sx = sx < 0 ? -0x400 : 0x3FF;
            flag.bits |= 1u << 14;
        }
        if (sy < -0x400 || sy > 0x3FF) {
            sy = sy < 0 ? -0x400 : 0x3FF;
            flag.bits |= 1u << 13;
        }
        const uint32_t sxy = ((uint32_t)sy << 16) | ((uint32_t)sx & 0xFFFFu);
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = sxy;
        if (!open && !gte_precision_speculative_open()) gte_geometry_correction_record(sxy, x, y);
    }
    const int64_t p = (int64_t)(int32_t)c[28] + lo_of(c[27]) * (int64_t)q;
    d[8] = (uint32_t)flag.mac0_part(p, 0x1000, 12);
    d[24] = (uint32_t)(int32_t)p;
    for (int i = 0; i < 3; ++i) {
        d[25 + i] = (uint32_t)mac[i];
        d[9 + i] = (uint32_t)ir[i];
    }
    d[28] = d[29] = gte_pack_ir((int16_t)ir[0], (int16_t)ir[1], (int16_t)ir[2]);
    c[31] = flag.word();
    return 1;
}

namespace {

void average_words(uint32_t* d, uint32_t* c, bool four) {
    const uint32_t sum = four ? d[16] + d[17] + d[18] + d[19] : d[17] + d[18] + d[19];
    const int64_t v = lo_of(c[four ? 30 : 29]) * sum;
    WordFlag flag;
    d[7] = (uint32_t)flag.mac0_part(v, 0xFFFF, 18);
    d[24] = (uint32_t)(int32_t)v;
    c[31] = flag.word();
}

void ncs_words(uint32_t* d, uint32_t* c, uint32_t command) {
    const int sf = sf_of(command);
    const int32_t lower = lm_of(command) ? 0 : -0x8000;
    WordFlag flag;
    int32_t mac[3];
    int64_t ir[3];
    auto to_ir = [&](int i, int64_t v) {
        flag.check44(i + 1, v);
        mac[i] = (int32_t)(sext44(v) >> sf);
        ir[i] = flag.sat(i + 1, mac[i], lower);
    };
    int64_t L[9], C[9];
    matrix_of(&c[8], L);
    matrix_of(&c[16], C);
    const int64_t v[3] = {lo_of(d[0]), hi_of(d[0]), lo_of(d[1])};
    for (int i = 0; i < 3; ++i) to_ir(i, L[3 * i] * v[0] + L[3 * i + 1] * v[1] + L[3 * i + 2] * v[2]);
    const int64_t in[3] = {ir[0], ir[1], ir[2]};
    for (int i = 0; i < 3; ++i) {
        int64_t a = (int64_t)(int32_t)c[13 + i] * 4096 + C[3 * i] * in[0];
        flag.check44(i + 1, a);
        a = sext44(a) + C[3 * i + 1] * in[1];
        flag.check44(i + 1, a);
        to_ir(i, sext44(a) + C[3 * i + 2] * in[2]);
    }
    uint32_t rgb = d[6] & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        int32_t x = mac[i] >> 4;
        if (x < 0 || x > 255) {
            x = x < 0 ? 0 : 255;
            flag.bits |= 1u << (21 - i);
        }
        rgb |= (uint32_t)x << (8 * i);
    }
    d[20] = d[21];
    d[21] = d[22];
    d[22] = rgb;
    for (int i = 0; i < 3; ++i) {
        d[25 + i] = (uint32_t)mac[i];
        d[9 + i] = (uint32_t)(int32_t)ir[i];
    }
    d[28] = d[29] = gte_pack_ir((int16_t)ir[0], (int16_t)ir[1], (int16_t)ir[2]);
    c[31] = flag.word();
}

}  // namespace

int gte_direct_words(uint32_t* d, uint32_t* c, uint32_t command) {
    switch (command & 0x3Fu) {
    case GTE_OP_RTPS:
    case GTE_OP_RTPT:
        return gte_project_words(d, c, command);
    case GTE_OP_AVSZ3:
    case GTE_OP_AVSZ4:
        average_words(d, c, (command & 0x3Fu) == GTE_OP_AVSZ4);
        return 1;
    case GTE_OP_NCS:
        ncs_words(d, c, command);
        return 1;
    default:
        return 0;
    }
}

int gte_execute_words(uint32_t* data, uint32_t* ctrl, uint32_t command) {
    if (gte_direct_words(data, ctrl, command)) return 1;
    if (!gte_is_command(command)) return 0;
    GTEState s;
    gte_state_load(s, data, ctrl);
    gte_run_command(s, command);
    gte_state_store(s, data, ctrl);
    return 1;
}
