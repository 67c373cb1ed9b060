// SPU reverb: reflections, combs and two all-pass stages in a work area of sound RAM,
// stepped at half the output rate by the mixer.
#include <algorithm>
#include <cstring>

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

namespace {

// The step's sound RAM offsets for one block, each taken modulo the work area's size so that an
// access wraps with one compare.
struct BlockArea {
    uint32_t base, size;
    uint32_t rel;  // the current address within the area
};

inline uint32_t wrap_offset(const BlockArea& w, uint32_t reg, int32_t e) {
    int64_t off = ((int64_t)g_spu.regs[reg] * 8 + e) % (int64_t)w.size;
    if (off < 0) off += w.size;
    return (uint32_t)off;
}

// The step's accesses, each at a register's offset from the current address.
enum Access : int {
    SAME_L_OLD, SAME_L_SRC, SAME_L, SAME_R_OLD, SAME_R_SRC, SAME_R,
    DIFF_L_OLD, DIFF_L_SRC, DIFF_L, DIFF_R_OLD, DIFF_R_SRC, DIFF_R,
    COMB1_L, COMB2_L, COMB3_L, COMB4_L, COMB1_R, COMB2_R, COMB3_R, COMB4_R,
    APF1_L_IN, APF1_L, APF1_R_IN, APF1_R, APF2_L_IN, APF2_L, APF2_R_IN, APF2_R,
    ACCESSES
};

struct BlockOffsets {
    uint32_t off[ACCESSES];
};

void block_offsets(const BlockArea& w, BlockOffsets* o) {
    const int32_t e1 = -(int32_t)g_spu.regs[APF_OFF1] * 8, e2 = -(int32_t)g_spu.regs[APF_OFF2] * 8;
    const struct {
        uint32_t reg;
        int32_t e;
    } at[ACCESSES] = {
        {M_SAME_L, -2},  {D_SAME_L, 0},  {M_SAME_L, 0},  {M_SAME_R, -2},  {D_SAME_R, 0},  {M_SAME_R, 0},
        {M_DIFF_L, -2},  {D_DIFF_R, 0},  {M_DIFF_L, 0},  {M_DIFF_R, -2},  {D_DIFF_L, 0},  {M_DIFF_R, 0},
        {M_COMB1_L, 0},  {M_COMB2_L, 0}, {M_COMB3_L, 0}, {M_COMB4_L, 0},  {M_COMB1_R, 0}, {M_COMB2_R, 0},
        {M_COMB3_R, 0},  {M_COMB4_R, 0}, {M_APF1_L, e1}, {M_APF1_L, 0},   {M_APF1_R, e1}, {M_APF1_R, 0},
        {M_APF2_L, e2},  {M_APF2_L, 0},  {M_APF2_R, e2}, {M_APF2_R, 0},
    };
    for (int k = 0; k < ACCESSES; k++) o->off[k] = wrap_offset(w, at[k].reg, at[k].e);
}

// The volumes of the step, read once a block.
struct BlockVolumes {
    int32_t in_l, in_r, wall, iir, comb[4], apf1, apf2, out_l, out_r;
};

// Over a stretch of steps no access wraps at the area's end, so each lies a fixed distance from
// the current address.
struct Stretch {
    int32_t d[ACCESSES] = {};
    uint32_t steps;
};

void stretch_at(const BlockArea& w, const BlockOffsets& o, Stretch* st) {
    uint32_t steps = (w.size - w.rel) / 2;
    for (int k = 0; k < ACCESSES; k++) {
        uint32_t t = w.rel + o.off[k];
        if (t >= w.size) t -= w.size;
        st->d[k] = (int32_t)t - (int32_t)w.rel;
        const uint32_t left = (w.size - t) / 2;
        if (left < steps) steps = left;
    }
    st->steps = steps;
}

// Whether a stretch's accesses all fall on the current address but the reflections' older
// samples, which fall on the one before it: the work area of registers left at zero.
bool one_cell(const int32_t* d) {
    for (int k = 0; k < ACCESSES; k++) {
        const bool older = k == SAME_L_OLD || k == SAME_R_OLD || k == DIFF_L_OLD || k == DIFF_R_OLD;
        if (d[k] != (older ? -2 : 0)) return false;
    }
    return true;
}

// spu_reverb_step for a current address within the area and interrupts that cannot fire, with
// its accesses at distances d from p, the current address in sound RAM; *out_l and *out_r take
// the step's output. Products of two 16-bit terms are exact in 32 bits. kOneCell is for a
// stretch where one_cell holds: every read of the step then takes what its last write left, so
// the step's chain runs in a register instead of from store to load through sound RAM, and
// *last carries the address's sample to the next step, which reads it as its older one (where
// `carried` says it holds it).
template <bool kOneCell>
[[gnu::always_inline]] inline void block_step(uint8_t* p, const int32_t* d, const BlockVolumes& v, int32_t in_l,
                                              int32_t in_r, bool we, int32_t* out_l_io, int32_t* out_r_io,
                                              int32_t* last, bool carried) {
    auto load = [](const uint8_t* at) {
        uint16_t x;
        memcpy(&x, at, 2);  // sound RAM is little-endian, as the host is
        return (int32_t)(int16_t)x;
    };
    int32_t cell = kOneCell ? load(p) : 0;
    const int32_t before = kOneCell ? (carried ? *last : load(p - 2)) : 0;
    auto rd = [&](int k) {
        if (kOneCell) return k == SAME_L_OLD || k == SAME_R_OLD || k == DIFF_L_OLD || k == DIFF_R_OLD ? before : cell;
        return load(p + d[k]);
    };
    // Every value written is clamped first, so the register takes it as it is.
    auto wr = [&](int k, int32_t value) {
        if (kOneCell) {
            cell = value;
            return;
        }
        const uint16_t x = (uint16_t)(int16_t)value;
        memcpy(p + d[k], &x, 2);
    };
    auto mul16 = [](int32_t a, int32_t b) { return (a * b) >> 15; };
    // A clamp seldom takes hold, so it is a branch: the step's chain from sample to sample then
    // waits on the arithmetic alone.
    auto clamp = [](int32_t x) {
        if (__builtin_expect((uint32_t)(x + 0x8000) > 0xFFFFu, 0)) x = x < 0 ? -0x8000 : 0x7FFF;
        return x;
    };
    const int32_t lin = mul16(v.in_l, in_l), rin = mul16(v.in_r, in_r);
    auto reflect = [&](int old_k, int in) {
        const int32_t old = rd(old_k);
        const int32_t src = rd(old_k + 1);
        // mul(in - old + mul16(wall, src), iir) as the sum of the two terms' products, so that the
        // sample read last meets one multiply less on its way to the write.
        const int64_t sum = (int64_t)(in - old) * v.iir + (int64_t)mul16(v.wall, src) * v.iir;
        const int32_t value = (int32_t)(sum >> 15) + old;
        if (we) wr(old_k + 2, clamp(value));
    };
    reflect(SAME_L_OLD, lin);
    reflect(SAME_R_OLD, rin);
    reflect(DIFF_L_OLD, lin);
    reflect(DIFF_R_OLD, rin);
    int32_t l = mul16(v.comb[0], rd(COMB1_L));
    l += mul16(v.comb[1], rd(COMB2_L));
    l += mul16(v.comb[2], rd(COMB3_L));
    l += mul16(v.comb[3], rd(COMB4_L));
    int32_t r = mul16(v.comb[0], rd(COMB1_R));
    r += mul16(v.comb[1], rd(COMB2_R));
    r += mul16(v.comb[2], rd(COMB3_R));
    r += mul16(v.comb[3], rd(COMB4_R));
    auto pass = [&](int in_k, int32_t vol_apf, int32_t in) {
        const int32_t x = clamp(in - mul16(vol_apf, rd(in_k)));
        if (we) wr(in_k + 1, x);
        return rd(in_k) + mul16(vol_apf, x);
    };
    const int32_t y1l = pass(APF1_L_IN, v.apf1, l);
    const int32_t y1r = pass(APF1_R_IN, v.apf1, r);
    const int32_t out_l = clamp(pass(APF2_L_IN, v.apf2, y1l));
    const int32_t out_r = clamp(pass(APF2_R_IN, v.apf2, y1r));
    *out_l_io = mul16(v.out_l, out_l);
    *out_r_io = mul16(v.out_r, out_r);
    if (kOneCell && we) {
        const uint16_t x = (uint16_t)cell;
        memcpy(p, &x, 2);
    }
    if (kOneCell) *last = cell;
}

// The block's samples with the current address within the area, the reverb's state in locals:
// stores into sound RAM could otherwise be taken to change it. Answers whether every output
// was zero.
bool steps_in_area(BlockArea w, const BlockOffsets& o, const BlockVolumes& v, bool we, const int32_t* wet, uint32_t m,
                   int32_t* rev) {
    uint8_t phase = g_spu.rev_phase;
    int32_t hold_l = g_spu.rev_in_hold_l, hold_r = g_spu.rev_in_hold_r;
    int32_t out_l = g_spu.rev_out_l, out_r = g_spu.rev_out_r;
    Stretch st;
    st.steps = 0;
    int32_t d[ACCESSES] = {};
    uint32_t steps = 0;
    bool single = false, carried = false;
    int32_t last = 0;
    int32_t any = 0;
    for (uint32_t i = 0; i < m; i++) {
        const int32_t wet_l = wet[2 * i], wet_r = wet[2 * i + 1];
        int32_t rev_l, rev_r;
        if (!phase) {
            hold_l = wet_l;
            hold_r = wet_r;
            phase = 1;
            rev_l = out_l;
            rev_r = out_r;
        } else {
            const int32_t in_l = clamp16((wet_l + hold_l) >> 1);
            const int32_t in_r = clamp16((wet_r + hold_r) >> 1);
            const int32_t old_l = out_l, old_r = out_r;
            if (steps == 0) {
                stretch_at(w, o, &st);
                memcpy(d, st.d, sizeof d);
                steps = st.steps;
                single = one_cell(d);
                carried = false;
            }
            if (single) {
                block_step<true>(&g_spu.ram[w.base + w.rel], d, v, in_l, in_r, we, &out_l, &out_r, &last, carried);
                carried = true;
            } else {
                block_step<false>(&g_spu.ram[w.base + w.rel], d, v, in_l, in_r, we, &out_l, &out_r, &last, false);
            }
            steps--;
            w.rel = w.rel + 2 == w.size ? 0 : w.rel + 2;
            rev_l = (old_l + out_l) >> 1;
            rev_r = (old_r + out_r) >> 1;
            phase = 0;
        }
        rev[2 * i] = rev_l;
        rev[2 * i + 1] = rev_r;
        any |= rev_l | rev_r;
    }
    g_spu.rev_phase = phase;
    g_spu.rev_in_hold_l = hold_l;
    g_spu.rev_in_hold_r = hold_r;
    g_spu.rev_out_l = out_l;
    g_spu.rev_out_r = out_r;
    g_spu.rev_cur = w.base + w.rel;
    return any == 0;
}

// Whether the area's bytes from rel for len bytes, wrapping at its end, are all zero.
bool area_zero(const BlockArea& w, uint32_t rel, uint32_t len) {
    if (len >= w.size) {
        rel = 0;
        len = w.size;
    }
    while (len > 0) {
        const uint32_t run = len < w.size - rel ? len : w.size - rel;
        const uint8_t* p = &g_spu.ram[w.base + rel];
        uint32_t k = 0;
        for (; k + 32 <= run; k += 32) {
            uint64_t q[4];
            memcpy(q, p + k, sizeof q);
            if ((q[0] | q[1] | q[2] | q[3]) != 0) return false;
        }
        for (; k < run; k++)
            if (p[k]) return false;
        len -= run;
        rel = 0;
    }
    return true;
}

// Whether n steps from the current address read and write only zeros: then with no input they
// leave sound RAM as it is and give silence.
bool area_silent(const BlockArea& w, const BlockOffsets& o, uint32_t n, bool we) {
    uint32_t offs[ACCESSES];
    uint32_t count = 0;
    const int writes[] = {SAME_L, SAME_R, DIFF_L, DIFF_R, APF1_L, APF1_R, APF2_L, APF2_R};
    for (int k = 0; k < ACCESSES; k++) {
        bool write = false;
        for (int x : writes) write |= x == k;
        if (!write || we) offs[count++] = o.off[k];
    }
    std::sort(offs, offs + count);
    const uint32_t len = 2 * n;
    for (uint32_t k = 0; k < count; k++) {
        if (k > 0 && offs[k] == offs[k - 1]) continue;
        uint32_t rel = w.rel + offs[k];
        if (rel >= w.size) rel -= w.size;
        if (!area_zero(w, rel, len)) return false;
    }
    return true;
}

}  // namespace

bool spu_reverb_block(const int32_t* wet, uint32_t m, int32_t* rev) {
    const uint16_t ctrl = g_spu.regs[R_CTRL];
    const bool we = ((ctrl >> 7) & 1) != 0;
    BlockArea w;
    w.base = (uint32_t)g_spu.regs[R_REV_START] * 8;
    w.size = SPU_RAM_BYTES - w.base;
    const bool in_area = g_spu.rev_cur >= w.base && g_spu.rev_cur < SPU_RAM_BYTES && !(g_spu.rev_cur & 1);
    w.rel = g_spu.rev_cur - w.base;
    BlockOffsets o{};
    BlockVolumes v{};
    if (in_area) {
        block_offsets(w, &o);
        v = {vol(V_IN_L), vol(V_IN_R), vol(V_WALL), vol(V_IIR), {vol(V_COMB1), vol(V_COMB2), vol(V_COMB3), vol(V_COMB4)},
             vol(V_APF1), vol(V_APF2), vol(R_REV_OUT_L), vol(R_REV_OUT_R)};
    }

    // Silent steps: no input reaches the area, and all it reads and writes is zero.
    bool silent = false;
    if (in_area) {
        bool quiet_in = v.in_l == 0 && v.in_r == 0;
        if (!quiet_in) {
            quiet_in = !g_spu.rev_phase || (g_spu.rev_in_hold_l | g_spu.rev_in_hold_r) == 0;
            for (uint32_t k = 0; k < 2 * m && quiet_in; k++) quiet_in = wet[k] == 0;
        }
        const uint32_t steps = (m + (g_spu.rev_phase ? 1 : 0)) / 2;
        silent = quiet_in && steps > 0 && area_silent(w, o, steps, we);
    }

    if (in_area && !silent) return steps_in_area(w, o, v, we, wet, m, rev);
    bool zero = true;
    for (uint32_t i = 0; i < m; i++) {
        int32_t rev_l, rev_r;
        const int32_t wet_l = wet[2 * i], wet_r = wet[2 * i + 1];
        if (!g_spu.rev_phase) {
            g_spu.rev_in_hold_l = wet_l;
            g_spu.rev_in_hold_r = wet_r;
            g_spu.rev_phase = 1;
            rev_l = g_spu.rev_out_l;
            rev_r = g_spu.rev_out_r;
        } else {
            const int32_t in_l = clamp16((wet_l + g_spu.rev_in_hold_l) >> 1);
            const int32_t in_r = clamp16((wet_r + g_spu.rev_in_hold_r) >> 1);
            const int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
            if (silent) {
                g_spu.rev_out_l = 0;
                g_spu.rev_out_r = 0;
                w.rel = w.rel + 2 == w.size ? 0 : w.rel + 2;
                g_spu.rev_cur = w.base + w.rel;
            } else {
                spu_reverb_step(in_l, in_r, we);
            }
            rev_l = (old_l + g_spu.rev_out_l) >> 1;
            rev_r = (old_r + g_spu.rev_out_r) >> 1;
            g_spu.rev_phase = 0;
        }
        rev[2 * i] = rev_l;
        rev[2 * i + 1] = rev_r;
        zero &= (rev_l | rev_r) == 0;
    }
    return zero;
}
