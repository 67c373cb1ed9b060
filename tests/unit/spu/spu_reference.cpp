// The SPU mixer in its plain form: every voice stepped at every sample, and the reverb one
// step at a time through its address function. The runtime's mixer must give exactly what
// this gives; the differential tests run both over generated states.
#include "tests/unit/spu/spu_reference.h"

#include <cstdlib>
#include <cstring>

#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_shadow.h"
#include "runtime/spu/spu_state.h"
#include "runtime/spu/spu_tables.h"

namespace {

inline int32_t clamp16(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }
void ref_sweep_step(SpuSweepSide* side, uint16_t reg);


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

void reverb_step(int32_t in_l, int32_t in_r, int we) {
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


const int32_t k_filters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
const uint8_t k_silent_block[16] = {0x00, 0x01};


inline uint32_t reg_pair(uint32_t lo_index) {
    return (uint32_t)g_spu.regs[lo_index] | ((uint32_t)g_spu.regs[lo_index + 1] << 16);
}

void store16(uint32_t addr, int16_t value) {
    uint32_t a = addr & SPU_RAM_MASK & ~1u;
    g_spu.ram[a] = (uint8_t)((uint16_t)value);
    g_spu.ram[a + 1] = (uint8_t)((uint16_t)value >> 8);
}

void fetch_block(int v, SpuVoice* vc) {
    uint32_t a = vc->cur_addr & SPU_RAM_MASK;
    if (vc->block_flags & 1) {
        a = vc->repeat_addr & SPU_RAM_MASK;
        if (vc->block_flags & 2) {
            spu_log_event(SPU_EV_END_LOOP, v, vc->repeat_addr);
        } else {
            spu_log_event(SPU_EV_END_STOP, v, vc->repeat_addr);
            vc->env_phase = 3;
            vc->env_counter = 0;
            vc->env_level = 0;
        }
    }
    if (a > 0x7FFF0) a = 0;

    const uint8_t* src = k_silent_block;
    uint32_t bank = (uint32_t)vc->bank;
    if (bank == 0) {
        spu_irq_check(a, 16);
        src = &g_spu.ram[a];
    } else if (bank < SPU_BANKS) {
        const SpuBank& b = g_spu.banks[bank];
        if (b.data && b.length >= 16 && a <= b.length - 16) src = b.data + a;
    }

    uint8_t h = src[0];
    int shift = h & 0xF;
    if (shift > 12) shift = 12;
    int filter = h > 0x4F ? 0 : (h >> 4);
    uint8_t flags = src[1];
    int32_t f0 = k_filters[filter][0], f1 = k_filters[filter][1];

    vc->prev_tail[0] = vc->decoded[25];
    vc->prev_tail[1] = vc->decoded[26];
    vc->prev_tail[2] = vc->decoded[27];
    int32_t newest = vc->hist_new, older = vc->hist_old;
    for (int k = 0; k < 28; k++) {
        uint8_t byte = src[2 + k / 2];
        int32_t nib = (k & 1) ? (byte >> 4) : (byte & 0xF);
        if (nib & 8) nib -= 16;
        int32_t t = (nib * 4096) >> shift;
        int32_t sample = clamp16(t + ((f0 * newest + f1 * older + 32) >> 6));
        vc->decoded[k] = (int16_t)sample;
        older = newest;
        newest = sample;
    }
    vc->hist_new = (int16_t)newest;
    vc->hist_old = (int16_t)older;

    if (flags & 4) {
        vc->repeat_addr = a;
        if (v < SPU_HW_VOICES) g_spu.regs[v * 8 + R_VOICE_REPEAT] = (uint16_t)(a >> 3);
    }
    vc->block_flags = flags;
    vc->sample_index = 0;
    vc->cur_addr = (a + 16) & SPU_RAM_MASK;
    if (v < SPU_HW_VOICES && (flags & 1)) g_spu.endx_latch |= 1u << v;
}

// Rate arithmetic shared by the envelope and the sweeps. Returns true on a tick, with the
// level change in *step_out.
bool rate_tick(int32_t* counter, int r, bool decreasing, bool exponential, int32_t level, int frozen_rate,
               int32_t* step_out) {
    int shift = r >> 2;
    int code = r & 3;
    int32_t step = decreasing ? code - 8 : 7 - code;
    if (r < 44) step *= (1 << (11 - shift));
    int32_t inc = r >= 48 ? (0x8000 >> (shift - 11)) : 0x8000;
    bool zero_rule = true;
    if (exponential && decreasing) {
        step = (step * level) >> 15;
    } else if (exponential && (level & 0x6000) == 0x6000) {
        if (r < 40) {
            step >>= 2;
        } else if (r < 44) {
            step >>= 1;
            inc = 0x4000;
            zero_rule = false;
        } else {
            inc >>= 2;
        }
    }
    if (zero_rule && inc == 0 && r != frozen_rate) inc = 1;
    *counter += inc;
    if (*counter & 0x8000) {
        *counter = 0;
        *step_out = step;
        return true;
    }
    return false;
}

void decay_step(SpuVoice* vc, uint16_t lo, int32_t* level) {
    int shift = (lo >> 4) & 0xF;
    int32_t step;
    if (rate_tick(&vc->env_counter, shift * 4, true, true, *level, 0x7F, &step)) {
        int32_t nl = *level + step;
        *level = nl < 0 ? 0 : nl;
        if (*level < (int32_t)((lo & 0xF) + 1) * 0x800) vc->env_phase = 2;
    }
}

void envelope_step(SpuVoice* vc, uint16_t lo, uint16_t hi) {
    int32_t level = vc->env_level;
    int32_t step;
    switch (vc->env_phase) {
    case 0:
        if (level == 0x7FFF) {
            vc->env_phase = 1;
            decay_step(vc, lo, &level);
            break;
        }
        if (rate_tick(&vc->env_counter, (lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, level, 0x7F, &step)) {
            int32_t nl = level + step;
            level = nl > 0x7FFF ? 0x7FFF : nl;
        }
        break;
    case 1:
        decay_step(vc, lo, &level);
        break;
    case 2: {
        bool dec = (hi & 0x4000) != 0;
        if (rate_tick(&vc->env_counter, (hi >> 6) & 0x7F, dec, (hi & 0x8000) != 0, level, 0x7F, &step)) {
            int32_t nl = level + step;
            if (dec && nl < 0) nl = 0;
            if (!dec && nl > 0x7FFF) nl = 0x7FFF;
            level = nl;
        }
        break;
    }
    case 3:
        if (rate_tick(&vc->env_counter, (hi & 0x1F) * 4, true, (hi & 0x20) != 0, level, 0x7C, &step)) {
            int32_t nl = level + step;
            level = nl < 0 ? 0 : nl;
        }
        break;
    default:
        return;
    }
    vc->env_level = (int16_t)level;
    if (vc->env_phase == 3 && level == 0) vc->active = 0;
}

inline int16_t seq_sample(const SpuVoice* vc, int pos) { return pos < 0 ? vc->prev_tail[3 + pos] : vc->decoded[pos]; }

// One output sample of an active voice, before its volume.
int32_t voice_sample(int v, SpuVoice* vc, const uint16_t* r, bool noise_on, SpuShadowVoiceTap* tap) {
    if (vc->sample_index >= 28) fetch_block(v, vc);
    int idx = vc->sample_index;
    int32_t s;
    if (noise_on) {
        s = (int16_t)g_spu.noise_lfsr;
    } else {
        int i = (int)((vc->pitch_counter >> 4) & 0xFF);
        const int16_t* g = spu_gauss_table;
        int32_t sum = g[255 - i] * seq_sample(vc, idx - 3) + g[511 - i] * seq_sample(vc, idx - 2) +
                      g[256 + i] * seq_sample(vc, idx - 1) + g[i] * seq_sample(vc, idx);
        s = (int16_t)(sum >> 15);
    }
    int32_t out = clamp16((s * vc->env_level) >> 15);
    if (tap) {
        tap->p[0] = vc->decoded[(idx > 1 ? idx : 1) - 1];
        tap->p[1] = vc->decoded[idx < 27 ? idx : 27];
        tap->p[2] = vc->decoded[(idx < 26 ? idx : 26) + 1];
        tap->p[3] = vc->decoded[(idx < 25 ? idx : 25) + 2];
        tap->frac = (float)vc->pitch_counter * (1.0f / 4096.0f);
        tap->level = (uint16_t)vc->env_level;
        tap->valid = 1;
    }
    envelope_step(vc, r[R_VOICE_ENV_LO], r[R_VOICE_ENV_HI]);
    vc->pitch_counter += r[R_VOICE_PITCH] & 0x3FFF;
    while (vc->pitch_counter >= 0x1000 && vc->sample_index < 28) {
        vc->pitch_counter -= 0x1000;
        vc->sample_index++;
    }
    return out;
}

void output_push(const int16_t* frames, uint32_t m) {
    for (uint32_t i = 0; i < m; i++) {
        if (g_spu.out_count == SPU_OUT_FRAMES) {
            g_spu.out_head = (g_spu.out_head + 1) & (SPU_OUT_FRAMES - 1);
            g_spu.out_drops++;
            g_spu.out_count = SPU_OUT_FRAMES - 1;
        }
        uint32_t frame = (uint32_t)(uint16_t)frames[2 * i] | ((uint32_t)(uint16_t)frames[2 * i + 1] << 16);
        g_spu.out[(g_spu.out_head + g_spu.out_count) & (SPU_OUT_FRAMES - 1)] = frame;
        g_spu.out_count++;
    }
}

void render_block(uint32_t m) {
    const uint16_t ctrl = g_spu.regs[R_CTRL];
    const uint32_t eon = reg_pair(R_EON_LO);
    const uint32_t non = reg_pair(R_NON_LO);
    const int32_t cd_vol_l = (int16_t)g_spu.regs[R_CD_VOL_L];
    const int32_t cd_vol_r = (int16_t)g_spu.regs[R_CD_VOL_R];
    const int n_voices = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const bool enabled = (ctrl & 0x8000) != 0;
    bool any_active = false;
    if (enabled) {
        for (int v = 0; v < n_voices && !any_active; v++) any_active = g_spu.voices[v].active != 0;
    }
    const bool shadow = spu_shadow_enabled();
    spu_shadow_tap_begin_block(shadow);
    const int noise_step = ((ctrl >> 8) & 3) + 4;
    const int32_t noise_period = 0x20000 >> ((ctrl >> 10) & 0xF);
    const bool voice_stage = shadow || any_active;

    int32_t block_peak = 0;
    for (uint32_t i = 0; i < m; i++) {
        int16_t main_l = spu_effective_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main.side[0].level);
        int16_t main_r = spu_effective_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main.side[1].level);
        int32_t out_l = 0, out_r = 0;
        SpuShadowTapRecord* rec = shadow ? spu_shadow_tap_record((int)i) : nullptr;
        if (enabled) {
            ref_sweep_step(&g_spu.sweep_main.side[0], g_spu.regs[R_MAIN_VOL_L]);
            ref_sweep_step(&g_spu.sweep_main.side[1], g_spu.regs[R_MAIN_VOL_R]);
            int32_t dry_l = 0, dry_r = 0, wet_l = 0, wet_r = 0;
            int32_t cap1 = 0, cap3 = 0;
            if (voice_stage) {
                if (any_active) {
                    for (int v = 0; v < n_voices; v++) {
                        const uint16_t* r = spu_voice_regs(v);
                        ref_sweep_step(&g_spu.sweep_voice[v].side[0], r[R_VOICE_VOL_L]);
                        ref_sweep_step(&g_spu.sweep_voice[v].side[1], r[R_VOICE_VOL_R]);
                    }
                }
                for (int v = 0; v < n_voices; v++) {
                    SpuVoice* vc = &g_spu.voices[v];
                    if (!vc->active) continue;
                    const uint16_t* r = spu_voice_regs(v);
                    bool hw = v < SPU_HW_VOICES;
                    uint8_t mode = hw ? 0 : g_spu.private_modes[v - SPU_HW_VOICES];
                    bool noise_on = hw ? ((non >> v) & 1) != 0 : (mode & 1) != 0;
                    bool reverb_on = hw ? ((eon >> v) & 1) != 0 : (mode & 2) != 0;
                    SpuShadowVoiceTap* tap = rec ? &rec->voice[v] : nullptr;
                    int32_t s = voice_sample(v, vc, r, noise_on, tap);
                    int32_t vol_l = spu_effective_volume(r[R_VOICE_VOL_L], g_spu.sweep_voice[v].side[0].level);
                    int32_t vol_r = spu_effective_volume(r[R_VOICE_VOL_R], g_spu.sweep_voice[v].side[1].level);
                    if (tap) {
                        tap->vol_l = (int16_t)(vol_l >> 1);
                        tap->vol_r = (int16_t)(vol_r >> 1);
                    }
                    if (v == 1) cap1 = s;
                    if (v == 3) cap3 = s;
                    if (s == 0) continue;
                    int32_t cl = (vol_l * s) >> 15, cr = (vol_r * s) >> 15;
                    dry_l += cl;
                    dry_r += cr;
                    if (reverb_on) {
                        wet_l += cl;
                        wet_r += cr;
                    }
                }
                g_spu.voice_sums[2 * i] = (int16_t)clamp16(dry_l);
                g_spu.voice_sums[2 * i + 1] = (int16_t)clamp16(dry_r);
            } else {
                g_spu.voice_sums[2 * i] = 0;
                g_spu.voice_sums[2 * i + 1] = 0;
            }

            int16_t cd_l = 0, cd_r = 0;
            if (g_spu.cd_frame_count > 0) {
                cd_l = g_spu.cd_ring[2 * g_spu.cd_read_pos];
                cd_r = g_spu.cd_ring[2 * g_spu.cd_read_pos + 1];
                g_spu.cd_read_pos = (g_spu.cd_read_pos + 1) % SPU_CD_FRAMES;
                g_spu.cd_frame_count--;
            } else if ((ctrl & 1) && g_spu.cd_push_frames > 0) {
                g_spu.cd_underflow_frames++;
            }
            if (ctrl & 1) {
                int32_t cl = (cd_l * cd_vol_l) >> 15, cr = (cd_r * cd_vol_r) >> 15;
                dry_l += cl;
                dry_r += cr;
                if (ctrl & 4) {
                    wet_l += cl;
                    wet_r += cr;
                }
            }

            const uint32_t cp = g_spu.capture_pos;
            spu_irq_check(cp, 2);
            store16(cp, cd_l);
            spu_irq_check(cp + 0x400, 2);
            store16(cp + 0x400, cd_r);
            spu_irq_check(cp + 0x800, 2);
            store16(cp + 0x800, (int16_t)cap1);
            spu_irq_check(cp + 0xC00, 2);
            store16(cp + 0xC00, (int16_t)cap3);
            g_spu.capture_pos = (cp + 2) & 0x3FF;

            g_spu.noise_timer -= noise_step;
            if (g_spu.noise_timer < 0) {
                uint16_t x = g_spu.noise_lfsr;
                uint16_t bit = 1 ^ ((x >> 15) & 1) ^ ((x >> 12) & 1) ^ ((x >> 11) & 1) ^ ((x >> 10) & 1);
                g_spu.noise_lfsr = (uint16_t)((x << 1) | bit);
                g_spu.noise_timer += noise_period;
                if (g_spu.noise_timer < 0) g_spu.noise_timer += noise_period;
            }

            int32_t rev_l, rev_r;
            if (!g_spu.rev_phase) {
                g_spu.rev_in_hold_l = wet_l;
                g_spu.rev_in_hold_r = wet_r;
                g_spu.rev_phase = 1;
                rev_l = g_spu.rev_out_l;
                rev_r = g_spu.rev_out_r;
            } else {
                int32_t in_l = clamp16((wet_l + g_spu.rev_in_hold_l) >> 1);
                int32_t in_r = clamp16((wet_r + g_spu.rev_in_hold_r) >> 1);
                int32_t old_l = g_spu.rev_out_l, old_r = g_spu.rev_out_r;
                reverb_step(in_l, in_r, (ctrl >> 7) & 1);
                rev_l = (old_l + g_spu.rev_out_l) >> 1;
                rev_r = (old_r + g_spu.rev_out_r) >> 1;
                g_spu.rev_phase = 0;
            }

            out_l = clamp16(rev_l + dry_l);
            out_r = clamp16(rev_r + dry_r);
            out_l = (main_l * out_l) >> 15;
            out_r = (main_r * out_r) >> 15;
            if (out_l > 0x7FFF) out_l = 0x7FFF;
            if (out_r > 0x7FFF) out_r = 0x7FFF;
        }
        g_spu.block[2 * i] = (int16_t)out_l;
        g_spu.block[2 * i + 1] = (int16_t)out_r;
        int32_t al = std::abs(out_l), ar = std::abs(out_r);
        int32_t p = al > ar ? al : ar;
        if (p != 0) g_spu.nonzero_frames++;
        if (p > block_peak) block_peak = p;
        if (rec) {
            rec->main_l = (int16_t)(main_l >> 1);
            rec->main_r = (int16_t)(main_r >> 1);
            rec->enabled = enabled ? 1u : 0u;
            spu_shadow_tap_commit_frame();
        }
    }

    g_spu.render_frames += m;
    g_spu.last_peak = block_peak;
    if (block_peak > g_spu.peak) g_spu.peak = block_peak;
    if (enabled) audio_trace_pcm(AUDIO_TAP_VOICES, g_spu.voice_sums, (int)m);
    spu_shadow_process(g_spu.block, (int)m);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, g_spu.block, (int)m);
}

void ref_sweep_step(SpuSweepSide* side, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    int r = reg & 0x7F;
    bool dec = (reg & 0x2000) != 0;
    bool expo = (reg & 0x4000) != 0;
    bool neg = (reg & 0x1000) != 0;
    int32_t cur = neg ? -(int32_t)side->level : (int32_t)side->level;
    if (cur < 0) cur = 0;
    if (cur > 0x7FFF) cur = 0x7FFF;
    int32_t step;
    if (rate_tick(&side->counter, r, dec, expo, cur, 0x7F, &step)) {
        int32_t nl = cur + step;
        if (nl < 0) nl = 0;
        if (nl > 0x7FFF) nl = 0x7FFF;
        side->level = (int16_t)(neg ? -nl : nl);
    }
}

}  // namespace

uint64_t spu_ref_catch_up() {
    uint64_t now = spu_now();
    if (!g_spu.clock_valid) {
        g_spu.clock = now;
        g_spu.clock_valid = true;
        return 0;
    }
    if (now < g_spu.clock) {
        g_spu.clock = now;
        return 0;
    }
    uint64_t owed = now - g_spu.clock;
    if (owed < SPU_CYCLES_PER_SAMPLE || g_spu.catching_up) return 0;
    uint64_t n = owed / SPU_CYCLES_PER_SAMPLE;
    uint64_t total = n;
    g_spu.catching_up = true;
    g_spu.clock += n * SPU_CYCLES_PER_SAMPLE;
    bool push = !g_spu.output_gate || g_spu.output_gate() == 0;
    while (n > 0) {
        uint32_t m = n < SPU_BLOCK_FRAMES ? (uint32_t)n : SPU_BLOCK_FRAMES;
        render_block(m);
        if (push) output_push(g_spu.block, m);
        n -= m;
    }
    g_spu.catching_up = false;
    return total;
}
