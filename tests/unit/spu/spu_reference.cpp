// The SPU mixer and reverb in their plain form, written from the hardware's rules with none of
// the runtime's code: one output sample at a time, every voice stepped at every sample (its
// block fetch, interpolation, envelope and pitch in the order the rules give them), and one
// reverb step at a time with every address reduced into the work area by a plain modulo. The
// runtime's mixer must give exactly what this gives; the differential tests run both over
// generated states.
#include "tests/unit/spu/spu_reference.h"

#include <cstdlib>

#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_shadow.h"
#include "runtime/spu/spu_state.h"
#include "runtime/spu/spu_tables.h"

namespace {

// Takes 64 bits so that sums wider than 32 bits saturate instead of wrapping first: 40000 gives
// 32767.
int32_t clamp16(int64_t v) { return (int32_t)(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v)); }

// ---- reverb ----

// Register words of the reverb block, from 0x1F801DC0.
enum : uint32_t {
    // These are indices into g_spu.regs in register order. Values run on from 0xE0, so reordering
    // the names would move every later register, and reverb_step counts on V_COMB1 to V_COMB4
    // being adjacent.
    APF_OFF1 = 0xE0, APF_OFF2, V_IIR, V_COMB1, V_COMB2, V_COMB3, V_COMB4, V_WALL, V_APF1, V_APF2,
    M_SAME_L, M_SAME_R, M_COMB1_L, M_COMB1_R, M_COMB2_L, M_COMB2_R, D_SAME_L, D_SAME_R,
    M_DIFF_L, M_DIFF_R, M_COMB3_L, M_COMB3_R, M_COMB4_L, M_COMB4_R, D_DIFF_L, D_DIFF_R,
    M_APF1_L, M_APF1_R, M_APF2_L, M_APF2_R, V_IN_L, V_IN_R,
};

int64_t volume(uint32_t reg) { return (int16_t)g_spu.regs[reg]; }
// The right shift rounds towards minus infinity, so a tiny negative product stays at -1:
// times(0x4000, -1) is -16384 >> 15 = -1.
int64_t times(int64_t vol, int64_t x) { return (vol * x) >> 15; }

// A(m, e): base + ((current - base + 8 m + e) modulo size), wrapping up when negative.
uint32_t area_address(uint32_t reg, int64_t e) {
    // The start register is 16 bits wide, so size runs from 8 bytes (0xFFFF) to 0x80000 (0) and
    // the modulo never divides by zero.
    const int64_t base = (int64_t)g_spu.regs[R_REV_START] * 8, size = 0x80000 - base;
    int64_t off = ((int64_t)g_spu.rev_cur - base + (int64_t)g_spu.regs[reg] * 8 + e) % size;
    // C++ remainders keep the dividend's sign. With base and rev_cur at 0x78000, a zero register
    // and e = -2, off is -2 and becomes 0x7FFE, the last halfword of the area.
    if (off < 0) off += size;
    return (uint32_t)(base + off);
}

int64_t area_read(uint32_t reg, int64_t e) {
    const uint32_t a = area_address(reg, e);
    // The check comes before the read and does not depend on write enable, so reads can raise the
    // IRQ while reverb writes are off.
    spu_irq_check(a, 1);
    const uint32_t at = a & 0x7FFFE;
    return (int16_t)(uint16_t)(g_spu.ram[at] | (g_spu.ram[at + 1] << 8));
}

void area_write(uint32_t reg, int64_t e, int64_t value, bool enabled) {
    // Leaves before the IRQ check, so a disabled write touches neither memory nor the interrupt.
    if (!enabled) return;
    const uint32_t a = area_address(reg, e);
    spu_irq_check(a, 1);
    const uint32_t at = a & 0x7FFFE;
    const uint16_t v = (uint16_t)(int16_t)value;
    g_spu.ram[at] = (uint8_t)v;
    g_spu.ram[at + 1] = (uint8_t)(v >> 8);
}

// One-pole filter into dst: the new value moves from the previous one (the halfword before dst)
// towards input plus wall reflection by V_IIR. With V_IIR 0x4000, old 200, input 1000 and no
// reflection, it gives 200 + 400 = 600. Both reads must precede the write, since src and dst may
// share an address.
void reflect(uint32_t dst, uint32_t src, int64_t in, bool we) {
    const int64_t old = area_read(dst, -2);
    const int64_t s = area_read(src, 0);
    area_write(dst, 0, clamp16(times(volume(V_IIR), in - old + times(volume(V_WALL), s)) + old), we);
}

int64_t all_pass(uint32_t reg, uint32_t vol, uint32_t off, int64_t in, bool we) {
    const int64_t e = -(int64_t)g_spu.regs[off] * 8;
    const int64_t x = clamp16(in - times(volume(vol), area_read(reg, e)));
    area_write(reg, 0, x, we);
    // Reads the delayed sample a second time, after the write. With a zero offset this returns the
    // x just stored, so reusing the first read would give another result.
    return area_read(reg, e) + times(volume(vol), x);
}

void reverb_step(int64_t in_l, int64_t in_r, bool we) {
    const int64_t lin = times(volume(V_IN_L), in_l), rin = times(volume(V_IN_R), in_r);
    reflect(M_SAME_L, D_SAME_L, lin, we);
    reflect(M_SAME_R, D_SAME_R, rin, we);
    // The two cross reflections swap sides: the left one takes its source from the right and the
    // right one from the left.
    reflect(M_DIFF_L, D_DIFF_R, lin, we);
    reflect(M_DIFF_R, D_DIFF_L, rin, we);
    const uint32_t combs[2][4] = {{M_COMB1_L, M_COMB2_L, M_COMB3_L, M_COMB4_L},
                                  {M_COMB1_R, M_COMB2_R, M_COMB3_R, M_COMB4_R}};
    // Comb sums stay unclamped here; the first all-pass saturates what it stores, and only the
    // second all-pass's result is clamped before the output volume.
    int64_t comb[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 4; ++k) comb[side] += times(volume(V_COMB1 + (uint32_t)k), area_read(combs[side][k], 0));
    const int64_t y1l = all_pass(M_APF1_L, V_APF1, APF_OFF1, comb[0], we);
    const int64_t y1r = all_pass(M_APF1_R, V_APF1, APF_OFF1, comb[1], we);
    const int64_t out_l = clamp16(all_pass(M_APF2_L, V_APF2, APF_OFF2, y1l, we));
    const int64_t out_r = clamp16(all_pass(M_APF2_R, V_APF2, APF_OFF2, y1r, we));
    g_spu.rev_out_l = (int32_t)times(volume(R_REV_OUT_L), out_l);
    g_spu.rev_out_r = (int32_t)times(volume(R_REV_OUT_R), out_r);
    // Past the top of RAM the mask turns 0x80000 into 0, which is not above base, so the walk
    // restarts at base. A position left below a newly raised base is pulled up the same way.
    const uint32_t base = (uint32_t)g_spu.regs[R_REV_START] * 8, next = (g_spu.rev_cur + 2) & 0x7FFFE;
    g_spu.rev_cur = next > base ? next : base;
}

// ---- rates, envelopes and sweeps ----

// One tick of a rate: the counter moves by the increment; on reaching bit 15 it restarts and
// the answer is the level's change (else nothing changes).
struct Tick {
    // Kept apart from step because an exponential decrease at level 0 ticks with a step of 0, and
    // decay still has to test the sustain level then.
    bool ticked;
    int32_t step;
};

// The low two bits of r choose the step, the rest a shift. Below 48 the counter normally fills at
// every call and faster rates take bigger steps (r = 0 rising adds 7 << 11 = 14336); from 48 on
// the step stays small and the ticks thin out, r = 48 ticking every second call.
Tick rate(int32_t* counter, int r, bool decrease, bool exponential, int32_t level, int frozen) {
    const int shift = r >> 2, code = r & 3;
    int32_t step = decrease ? code - 8 : 7 - code;
    if (r < 44) step *= 1 << (11 - shift);
    int32_t inc = r >= 48 ? 0x8000 >> (shift - 11) : 0x8000;
    bool zero_rule = true;
    if (exponential && decrease) {
        // Rounding down keeps the step at -1 or lower for any positive level, so the fall reaches
        // zero instead of stalling.
        step = (step * level) >> 15;
    } else if (exponential && (level & 0x6000) == 0x6000) {
        // From 0x6000 up an exponential rise runs at a quarter speed. Below 40 the step divides by
        // four exactly; at 40 to 43 it is only a multiple of two, so step and increment are each
        // halved; above that the increment alone is quartered.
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
    // The shift yields 0 from r = 108 on, and the quartering can do so earlier. An increment of 1
    // still ticks after 0x8000 calls, while the frozen rate keeps 0 and holds its level.
    if (zero_rule && inc == 0 && r != frozen) inc = 1;
    *counter += inc;
    if (!(*counter & 0x8000)) return Tick{false, 0};
    *counter = 0;
    return Tick{true, step};
}

void decay(SpuVoice* vc, uint16_t lo, int32_t* level) {
    const Tick t = rate(&vc->env_counter, ((lo >> 4) & 0xF) * 4, true, true, *level, 0x7F);
    if (!t.ticked) return;
    *level = *level + t.step < 0 ? 0 : *level + t.step;
    // Tested only after a tick. Sustain nibble 15 gives 0x8000, which every level is below, so the
    // first decay tick already moves on to sustain.
    if (*level < (int32_t)((lo & 0xF) + 1) * 0x800) vc->env_phase = 2;
}

// Phases 0 to 3 are attack, decay, sustain and release. The level is worked on in a local copy and
// written back once at the end.
void envelope(SpuVoice* vc, uint16_t lo, uint16_t hi) {
    int32_t level = vc->env_level;
    switch (vc->env_phase) {
    case 0:
        // A voice already at the top spends this same sample on its first decay step. An attack
        // that reaches 0x7FFF below waits for the next sample to change phase.
        if (level == 0x7FFF) {
            vc->env_phase = 1;
            decay(vc, lo, &level);
        } else {
            const Tick t = rate(&vc->env_counter, (lo >> 8) & 0x7F, false, (lo & 0x8000) != 0, level, 0x7F);
            if (t.ticked) level = level + t.step > 0x7FFF ? 0x7FFF : level + t.step;
        }
        break;
    case 1:
        decay(vc, lo, &level);
        break;
    case 2: {
        const bool down = (hi & 0x4000) != 0;
        const Tick t = rate(&vc->env_counter, (hi >> 6) & 0x7F, down, (hi & 0x8000) != 0, level, 0x7F);
        if (t.ticked) {
            level += t.step;
            // Bit 15 is set both for a negative level and for one above 0x7FFF, so the direction
            // tells which end was passed.
            if (level & 0x8000) level = down ? 0 : 0x7FFF;
        }
        break;
    }
    case 3: {
        // The five-bit rate is scaled by 4, so its slowest value is 0x7C; that is why the frozen
        // rate differs from the other phases.
        const Tick t = rate(&vc->env_counter, (hi & 0x1F) * 4, true, (hi & 0x20) != 0, level, 0x7C);
        if (t.ticked) level = level + t.step < 0 ? 0 : level + t.step;
        break;
    }
    default:
        return;
    }
    vc->env_level = (int16_t)level;
    // Also ends a voice whose level fetch has just zeroed, within the same sample and even at the
    // frozen rate.
    if (vc->env_phase == 3 && level == 0) vc->active = 0;
}

void sweep(SpuSweepSide* side, uint16_t reg) {
    if (!(reg & 0x8000)) return;
    const bool negative = (reg & 0x1000) != 0;
    // The sweep works on a magnitude and puts the sign back when storing. A level of the opposite
    // sign counts as 0: level 500 with the negative bit set starts from 0, not 500.
    int32_t cur = negative ? -(int32_t)side->level : side->level;
    cur = cur < 0 ? 0 : (cur > 0x7FFF ? 0x7FFF : cur);
    const Tick t = rate(&side->counter, reg & 0x7F, (reg & 0x2000) != 0, (reg & 0x4000) != 0, cur, 0x7F);
    if (!t.ticked) return;
    int32_t next = cur + t.step;
    next = next < 0 ? 0 : (next > 0x7FFF ? 0x7FFF : next);
    side->level = (int16_t)(negative ? -next : next);
}

// A fixed volume is doubled in 16 bits: 0x3FFF gives 0x7FFE, and 0x4000 wraps to -32768.
int32_t effective(uint16_t reg, int16_t level) { return (reg & 0x8000) ? level : (int16_t)(uint16_t)(reg * 2); }

// ---- voices ----

void fetch(int v, SpuVoice* vc) {
    static const int32_t kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    // Stands in for a block that cannot be read: zero samples with the end flag and no repeat, so
    // the voice stops at its next fetch.
    static const uint8_t kSilent[16] = {0x00, 0x01};
    uint32_t a = vc->cur_addr & 0x7FFFF;
    // Acts on the flags of the block just played out, not the one about to be read. Even when the
    // voice stops, the block at the repeat address is still decoded and cur_addr moves past it.
    if (vc->block_flags & 1) {
        a = vc->repeat_addr & 0x7FFFF;
        if (vc->block_flags & 2) {
            spu_log_event(SPU_EV_END_LOOP, v, vc->repeat_addr);
        } else {
            spu_log_event(SPU_EV_END_STOP, v, vc->repeat_addr);
            vc->env_phase = 3;
            vc->env_counter = 0;
            vc->env_level = 0;
        }
    }
    // A block starting above 0x7FFF0 would run beyond the end of RAM.
    if (a > 0x7FFF0) a = 0;
    const uint8_t* block = kSilent;
    if (vc->bank == 0) {
        spu_irq_check(a, 16);
        block = &g_spu.ram[a];
    } else if (vc->bank > 0 && vc->bank < SPU_BANKS) {
        const SpuBank& b = g_spu.banks[vc->bank];
        // The length test comes first so that length - 16 cannot go below zero.
        if (b.data && b.length >= 16 && a <= b.length - 16) block = b.data + a;
    }
    const uint8_t h = block[0], flags = block[1];
    const int shift = (h & 0xF) > 12 ? 12 : (h & 0xF);
    const int filter = h > 0x4F ? 0 : h >> 4;
    // Must run before the decode loop overwrites these samples; seq needs them for the first three
    // positions of the new block.
    for (int k = 0; k < 3; ++k) vc->prev_tail[k] = vc->decoded[25 + k];
    int32_t newest = vc->hist_new, older = vc->hist_old;
    for (int k = 0; k < 28; ++k) {
        int32_t nibble = (block[2 + k / 2] >> (4 * (k & 1))) & 0xF;
        if (nibble >= 8) nibble -= 16;
        // The nibble lands in the top four bits before the shift, so 7 with shift 2 gives 28672 >>
        // 2 = 7168. The prediction is in 64ths, rounded by the 32, and the clamped result is what
        // feeds the next prediction.
        const int32_t s =
            clamp16(((nibble * 4096) >> shift) + ((kFilters[filter][0] * newest + kFilters[filter][1] * older + 32) >> 6));
        vc->decoded[k] = (int16_t)s;
        older = newest;
        newest = s;
    }
    vc->hist_new = (int16_t)newest;
    vc->hist_old = (int16_t)older;
    if (flags & 4) {
        // The register holds the address in units of 8 bytes: 0x4000 is stored as 0x800. Voices
        // beyond the hardware's have no such register and keep just repeat_addr.
        vc->repeat_addr = a;
        if (v < SPU_HW_VOICES) g_spu.regs[v * 8 + R_VOICE_REPEAT] = (uint16_t)(a >> 3);
    }
    vc->block_flags = flags;
    vc->sample_index = 0;
    vc->cur_addr = (a + 16) & 0x7FFFF;
    // The end flag is latched when the block is decoded, 28 samples ahead of the jump or stop it
    // announces.
    if (v < SPU_HW_VOICES && (flags & 1)) g_spu.endx_latch |= 1u << v;
}

// x[k]: the previous tail's three samples, then the block's 28, from the sample index.
int32_t seq(const SpuVoice* vc, int k) {
    // k runs from -3 to 0. At sample index 1, k = -3 gives -2, which is prev_tail[1].
    const int at = vc->sample_index + k;
    return at < 0 ? vc->prev_tail[3 + at] : vc->decoded[at];
}

int32_t voice_sample(int v, SpuVoice* vc, const uint16_t* r, bool noise, SpuShadowVoiceTap* tap) {
    // Fetching waits until a sample is needed, so an index of 28 can stand between calls. Noise
    // voices fetch and advance too, and so still raise end flags and loop.
    if (vc->sample_index >= 28) fetch(v, vc);
    int32_t s;
    if (noise) {
        s = (int16_t)g_spu.noise_lfsr;
    } else {
        // Eight bits of the pitch fraction pick the weights. The mask matters after a fetch, when
        // whole steps may still be waiting in the counter.
        const int i = (int)((vc->pitch_counter >> 4) & 0xFF);
        const int16_t* g = spu_gauss_table;
        s = (int16_t)((g[255 - i] * seq(vc, -3) + g[511 - i] * seq(vc, -2) + g[256 + i] * seq(vc, -1) +
                       g[i] * seq(vc, 0)) >>
                      15);
    }
    // Uses the level from before this sample's envelope step, which follows below.
    const int32_t out = clamp16(((int64_t)s * vc->env_level) >> 15);
    if (tap) {
        const int idx = vc->sample_index;
        // Neighbours are limited to the current block: index 0 repeats sample 0 for p[0], and
        // index 27 repeats sample 27 for p[2] and p[3].
        tap->p[0] = vc->decoded[(idx > 1 ? idx : 1) - 1];
        tap->p[1] = vc->decoded[idx];
        tap->p[2] = vc->decoded[(idx < 26 ? idx : 26) + 1];
        tap->p[3] = vc->decoded[(idx < 25 ? idx : 25) + 2];
        tap->frac = (float)vc->pitch_counter * (1.0f / 4096.0f);
        tap->level = (uint16_t)vc->env_level;
        tap->valid = 1;
    }
    envelope(vc, r[R_VOICE_ENV_LO], r[R_VOICE_ENV_HI]);
    vc->pitch_counter += r[R_VOICE_PITCH] & 0x3FFF;
    // Stops at the block's end and keeps the excess for the next block. From index 27 with 0x800
    // in the counter, a pitch of 0x1800 makes 0x2000: one step to 28, and 0x1000 stays.
    while (vc->pitch_counter >= 0x1000 && vc->sample_index < 28) {
        vc->pitch_counter -= 0x1000;
        vc->sample_index++;
    }
    return out;
}

// ---- the block ----

void store16(uint32_t addr, int32_t value) {
    spu_irq_check(addr, 2);
    const uint32_t a = addr & 0x7FFFE;
    g_spu.ram[a] = (uint8_t)(uint16_t)value;
    g_spu.ram[a + 1] = (uint8_t)((uint16_t)value >> 8);
}

void push(uint32_t m) {
    for (uint32_t i = 0; i < m; i++) {
        // A full ring gives up its oldest frame, so the newest audio is kept.
        if (g_spu.out_count == SPU_OUT_FRAMES) {
            g_spu.out_head = (g_spu.out_head + 1) % SPU_OUT_FRAMES;
            g_spu.out_drops++;
            g_spu.out_count--;
        }
        // Left goes in the low half, right in the high half. The uint16_t casts stop a negative
        // left sample from spreading its sign into the right one.
        g_spu.out[(g_spu.out_head + g_spu.out_count) % SPU_OUT_FRAMES] =
            (uint32_t)(uint16_t)g_spu.block[2 * i] | ((uint32_t)(uint16_t)g_spu.block[2 * i + 1] << 16);
        g_spu.out_count++;
    }
}

void render(uint32_t m) {
    const uint16_t ctrl = g_spu.regs[R_CTRL];
    const uint32_t reverb_on = g_spu.regs[R_EON_LO] | ((uint32_t)g_spu.regs[R_EON_HI] << 16);
    const uint32_t noise_on = g_spu.regs[R_NON_LO] | ((uint32_t)g_spu.regs[R_NON_HI] << 16);
    const int64_t cd_vol[2] = {(int16_t)g_spu.regs[R_CD_VOL_L], (int16_t)g_spu.regs[R_CD_VOL_R]};
    const int voices = g_spu.private_enabled ? SPU_ALL_VOICES : SPU_HW_VOICES;
    const bool on = (ctrl & 0x8000) != 0;
    bool any = false;
    // Decided once per block. The voice sweeps then run for the whole block, idle voices included,
    // even if the last active voice ends midway, so the block size affects the result.
    for (int v = 0; on && v < voices; v++) any |= g_spu.voices[v].active != 0;
    const bool shadow = spu_shadow_enabled();
    spu_shadow_tap_begin_block(shadow);
    const int noise_step = ((ctrl >> 8) & 3) + 4;
    const int32_t noise_period = 0x20000 >> ((ctrl >> 10) & 0xF);
    int32_t peak = 0;
    for (uint32_t i = 0; i < m; i++) {
        // Taken before the sweeps step, so the mix uses the previous main level, whereas voice
        // volumes are read after their sweeps.
        const int32_t main_vol[2] = {effective(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main.side[0].level),
                                     effective(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main.side[1].level)};
        SpuShadowTapRecord* rec = shadow ? spu_shadow_tap_record((int)i) : nullptr;
        int32_t out[2] = {0, 0};
        if (on) {
            sweep(&g_spu.sweep_main.side[0], g_spu.regs[R_MAIN_VOL_L]);
            sweep(&g_spu.sweep_main.side[1], g_spu.regs[R_MAIN_VOL_R]);
            for (int v = 0; any && v < voices; v++) {
                const uint16_t* r = spu_voice_regs(v);
                sweep(&g_spu.sweep_voice[v].side[0], r[R_VOICE_VOL_L]);
                sweep(&g_spu.sweep_voice[v].side[1], r[R_VOICE_VOL_R]);
            }
            int64_t dry[2] = {0, 0}, wet[2] = {0, 0};
            int32_t captured[4] = {0, 0, 0, 0};  // CD left, CD right, voice 1, voice 3
            for (int v = 0; v < voices; v++) {
                SpuVoice* vc = &g_spu.voices[v];
                if (!vc->active) continue;
                const uint16_t* r = spu_voice_regs(v);
                const bool hw = v < SPU_HW_VOICES;
                const uint8_t mode = hw ? 0 : g_spu.private_modes[v - SPU_HW_VOICES];
                const bool noise = hw ? ((noise_on >> v) & 1) != 0 : (mode & 1) != 0;
                const bool reverb = hw ? ((reverb_on >> v) & 1) != 0 : (mode & 2) != 0;
                SpuShadowVoiceTap* tap = rec ? &rec->voice[v] : nullptr;
                const int32_t s = voice_sample(v, vc, r, noise, tap);
                const int32_t vol[2] = {effective(r[R_VOICE_VOL_L], g_spu.sweep_voice[v].side[0].level),
                                        effective(r[R_VOICE_VOL_R], g_spu.sweep_voice[v].side[1].level)};
                if (tap) tap->vol_l = (int16_t)(vol[0] >> 1), tap->vol_r = (int16_t)(vol[1] >> 1);
                // Captured after the envelope but before volume, and ahead of the zero test.
                if (v == 1) captured[2] = s;
                if (v == 3) captured[3] = s;
                if (s == 0) continue;
                for (int side = 0; side < 2; ++side) {
                    // Each voice is rounded by itself before summing. Two voices at -1 with volume
                    // 0x4000 add up to -2; summing first would give -1.
                    const int64_t c = ((int64_t)vol[side] * s) >> 15;
                    dry[side] += c;
                    if (reverb) wet[side] += c;
                }
            }
            g_spu.voice_sums[2 * i] = (int16_t)clamp16(dry[0]);
            g_spu.voice_sums[2 * i + 1] = (int16_t)clamp16(dry[1]);
            // A queued CD frame is consumed and captured even when CD mixing is off; control bit 0
            // decides only whether it is heard and whether an empty queue counts as underflow.
            if (g_spu.cd_frame_count > 0) {
                captured[0] = g_spu.cd_ring[2 * g_spu.cd_read_pos];
                captured[1] = g_spu.cd_ring[2 * g_spu.cd_read_pos + 1];
                g_spu.cd_read_pos = (g_spu.cd_read_pos + 1) % SPU_CD_FRAMES;
                g_spu.cd_frame_count--;
            } else if ((ctrl & 1) && g_spu.cd_push_frames > 0) {
                g_spu.cd_underflow_frames++;
            }
            if (ctrl & 1) {
                for (int side = 0; side < 2; ++side) {
                    const int64_t c = (captured[side] * cd_vol[side]) >> 15;
                    dry[side] += c;
                    if (ctrl & 4) wet[side] += c;
                }
            }
            // Four rings of 0x400 bytes from address 0 share one position, and each store goes
            // through the IRQ check.
            for (uint32_t k = 0; k < 4; ++k) store16(g_spu.capture_pos + 0x400 * k, captured[k]);
            g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FF;
            g_spu.noise_timer -= noise_step;
            if (g_spu.noise_timer < 0) {
                const uint16_t x = g_spu.noise_lfsr;
                // The constant 1 lets the generator leave zero: an all-zero register shifts in a
                // 1.
                const int bit = 1 ^ ((x >> 15) & 1) ^ ((x >> 12) & 1) ^ ((x >> 11) & 1) ^ ((x >> 10) & 1);
                g_spu.noise_lfsr = (uint16_t)((x << 1) | bit);
                g_spu.noise_timer += noise_period;
                // Two additions suffice: with the shortest period 4 and step 7, a timer at 0 goes
                // to -7, -3, then 1. The register still shifts once per sample.
                if (g_spu.noise_timer < 0) g_spu.noise_timer += noise_period;
            }
            int64_t rev[2];
            // Reverb runs at half rate. The first sample of a pair holds its input and plays the
            // last output; the second averages both inputs, steps the reverb and plays the
            // midpoint of old and new, so 100 then 200 gives 150.
            if (!g_spu.rev_phase) {
                g_spu.rev_in_hold_l = (int32_t)wet[0];
                g_spu.rev_in_hold_r = (int32_t)wet[1];
                g_spu.rev_phase = 1;
                rev[0] = g_spu.rev_out_l, rev[1] = g_spu.rev_out_r;
            } else {
                // Saved first because reverb_step overwrites both outputs.
                const int64_t old[2] = {g_spu.rev_out_l, g_spu.rev_out_r};
                reverb_step(clamp16((wet[0] + g_spu.rev_in_hold_l) >> 1), clamp16((wet[1] + g_spu.rev_in_hold_r) >> 1),
                            (ctrl >> 7) & 1);
                rev[0] = (old[0] + g_spu.rev_out_l) >> 1;
                rev[1] = (old[1] + g_spu.rev_out_r) >> 1;
                g_spu.rev_phase = 0;
            }
            for (int side = 0; side < 2; ++side) {
                const int64_t o = ((int64_t)main_vol[side] * clamp16(rev[side] + dry[side])) >> 15;
                // Only the upper end needs a limit: -32768 * -32768 >> 15 is 32768, while the
                // lowest product gives -32767.
                out[side] = (int32_t)(o > 0x7FFF ? 0x7FFF : o);
            }
        }
        g_spu.block[2 * i] = (int16_t)out[0];
        g_spu.block[2 * i + 1] = (int16_t)out[1];
        const int32_t p = std::abs(out[0]) > std::abs(out[1]) ? std::abs(out[0]) : std::abs(out[1]);
        if (p != 0) g_spu.nonzero_frames++;
        if (p > peak) peak = p;
        if (rec) {
            rec->main_l = (int16_t)(main_vol[0] >> 1);
            rec->main_r = (int16_t)(main_vol[1] >> 1);
            rec->enabled = on ? 1u : 0u;
            spu_shadow_tap_commit_frame();
        }
    }
    g_spu.render_frames += m;
    g_spu.last_peak = peak;
    if (peak > g_spu.peak) g_spu.peak = peak;
    // A disabled SPU leaves voice_sums unwritten, so there is nothing of this block to trace.
    if (on) audio_trace_pcm(AUDIO_TAP_VOICES, g_spu.voice_sums, (int)m);
    spu_shadow_process(g_spu.block, (int)m);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, g_spu.block, (int)m);
}

}  // namespace

uint64_t spu_ref_catch_up() {
    const uint64_t now = spu_now();
    // The first call, like one where the clock has gone backwards, just sets the starting point
    // and renders nothing.
    if (!g_spu.clock_valid) {
        g_spu.clock = now;
        g_spu.clock_valid = true;
        return 0;
    }
    if (now < g_spu.clock) {
        g_spu.clock = now;
        return 0;
    }
    // The catching_up flag turns away a nested call made while a block is being rendered.
    if (now - g_spu.clock < SPU_CYCLES_PER_SAMPLE || g_spu.catching_up) return 0;
    uint64_t n = (now - g_spu.clock) / SPU_CYCLES_PER_SAMPLE;
    const uint64_t total = n;
    g_spu.catching_up = true;
    // Advances by whole samples, so leftover cycles count towards the next call: at 768 cycles per
    // sample, 3940 cycles render 5 and leave 100.
    g_spu.clock += n * SPU_CYCLES_PER_SAMPLE;
    // The gate is asked once per call. When closed, voices and reverb still advance, but the
    // frames are not queued.
    const bool pushing = !g_spu.output_gate || g_spu.output_gate() == 0;
    while (n > 0) {
        const uint32_t m = n < SPU_BLOCK_FRAMES ? (uint32_t)n : SPU_BLOCK_FRAMES;
        render(m);
        // Must follow each render, as the next one fills g_spu.block from its start again.
        if (pushing) push(m);
        n -= m;
    }
    g_spu.catching_up = false;
    return total;
}
