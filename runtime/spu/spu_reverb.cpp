// SPU reverb: reflections, combs and two all-pass stages in a work area of sound RAM,
// stepped at half the output rate by the mixer.
#include "runtime/spu/spu_state.h"

namespace {

enum RevReg : uint32_t {
    APF_OFF1 = 0xE0,
    APF_OFF2,
    V_IIR,
    V_COMB1,
    V_COMB2,
    V_COMB3,
    V_COMB4,
    V_WALL,
    V_APF1,
    V_APF2,
    M_SAME_L,
    M_SAME_R,
    M_COMB1_L,
    M_COMB1_R,
    M_COMB2_L,
    M_COMB2_R,
    D_SAME_L,
    D_SAME_R,
    M_DIFF_L,
    M_DIFF_R,
    M_COMB3_L,
    M_COMB3_R,
    M_COMB4_L,
    M_COMB4_R,
    D_DIFF_L,
    D_DIFF_R,
    M_APF1_L,
    M_APF1_R,
    M_APF2_L,
    M_APF2_R,
    V_IN_L,
    V_IN_R,
};

inline int32_t clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }
inline int32_t vol(uint32_t reg) { return (int16_t)g_spu.regs[reg]; }
inline int32_t mul(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 15); }

struct Area {
    uint32_t base;
    int64_t size;
};

uint32_t addr(const Area& w, uint32_t m, int32_t e) {
    if (g_spu.rev_cur < SPU_RAM_BYTES) {
        // Every term is within 2^19 and so is the area, so 32-bit arithmetic is exact and
        // spares a 64-bit division per access.
        const int32_t size = (int32_t)w.size;
        int32_t off = (int32_t)g_spu.rev_cur - (int32_t)w.base + (int32_t)m * 8 + e;
        if (off >= size) off -= size;  // the usual case: within one turn of the area
        if (off < 0 || off >= size) {
            off %= size;
            if (off < 0) off += size;
        }
        return w.base + (uint32_t)off;
    }
    int64_t off = ((int64_t)g_spu.rev_cur - w.base + (int64_t)m * 8 + e) % w.size;
    if (off < 0) off += w.size;
    return w.base + (uint32_t)off;
}

int32_t rd(const Area& w, uint32_t reg, int32_t e) {
    uint32_t a = addr(w, g_spu.regs[reg], e);
    spu_irq_check(a, 1);
    a &= 0x7FFFE;
    return (int16_t)(uint16_t)(g_spu.ram[a] | (g_spu.ram[a + 1] << 8));
}

void wr(const Area& w, uint32_t reg, int32_t e, int32_t value, int write_enable) {
    if (!write_enable) return;
    uint32_t a = addr(w, g_spu.regs[reg], e);
    spu_irq_check(a, 1);
    a &= 0x7FFFE;
    uint16_t v = (uint16_t)(int16_t)value;
    g_spu.ram[a] = (uint8_t)v;
    g_spu.ram[a + 1] = (uint8_t)(v >> 8);
}

void reflection(const Area& w, uint32_t m_addr, uint32_t d_src, int32_t in, int we) {
    int32_t old = rd(w, m_addr, -2);
    int32_t src = rd(w, d_src, 0);
    int32_t value = mul(in - old + mul(vol(V_WALL), src), vol(V_IIR)) + old;
    wr(w, m_addr, 0, clamp16(value), we);
}

int32_t all_pass(const Area& w, uint32_t m_addr, uint32_t vol_reg, uint32_t off_reg, int32_t in, int we,
                 bool clamp_out) {
    int32_t e = -(int32_t)g_spu.regs[off_reg] * 8;
    int32_t x = clamp16(in - mul(vol(vol_reg), rd(w, m_addr, e)));
    wr(w, m_addr, 0, x, we);
    int32_t y = rd(w, m_addr, e) + mul(vol(vol_reg), x);
    return clamp_out ? clamp16(y) : y;
}

}  // namespace

void spu_reverb_step(int32_t in_l, int32_t in_r, int we) {
    Area w;
    w.base = (uint32_t)g_spu.regs[R_REV_START] * 8;
    w.size = (int64_t)SPU_RAM_BYTES - w.base;

    int32_t lin = mul(vol(V_IN_L), in_l);
    int32_t rin = mul(vol(V_IN_R), in_r);

    reflection(w, M_SAME_L, D_SAME_L, lin, we);
    reflection(w, M_SAME_R, D_SAME_R, rin, we);
    reflection(w, M_DIFF_L, D_DIFF_R, lin, we);
    reflection(w, M_DIFF_R, D_DIFF_L, rin, we);

    int32_t l = mul(vol(V_COMB1), rd(w, M_COMB1_L, 0));
    l += mul(vol(V_COMB2), rd(w, M_COMB2_L, 0));
    l += mul(vol(V_COMB3), rd(w, M_COMB3_L, 0));
    l += mul(vol(V_COMB4), rd(w, M_COMB4_L, 0));
    int32_t r = mul(vol(V_COMB1), rd(w, M_COMB1_R, 0));
    r += mul(vol(V_COMB2), rd(w, M_COMB2_R, 0));
    r += mul(vol(V_COMB3), rd(w, M_COMB3_R, 0));
    r += mul(vol(V_COMB4), rd(w, M_COMB4_R, 0));

    int32_t y1l = all_pass(w, M_APF1_L, V_APF1, APF_OFF1, l, we, false);
    int32_t y1r = all_pass(w, M_APF1_R, V_APF1, APF_OFF1, r, we, false);
    int32_t out_l = all_pass(w, M_APF2_L, V_APF2, APF_OFF2, y1l, we, true);
    int32_t out_r = all_pass(w, M_APF2_R, V_APF2, APF_OFF2, y1r, we, true);

    g_spu.rev_out_l = mul(vol(R_REV_OUT_L), out_l);
    g_spu.rev_out_r = mul(vol(R_REV_OUT_R), out_r);

    uint32_t next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next < w.base ? w.base : next;
}
