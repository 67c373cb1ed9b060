// SPU snapshot (state image and CD-audio ring) and state digests.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/spu/spu_state.h"

namespace {

constexpr uint32_t SNAP_BASE = 3312;
constexpr uint32_t SNAP_PRIVATE = 6456;
constexpr uint32_t VOICE_BLOCK = 114;
constexpr uint32_t GLOBAL_OFFSET = 3248;

struct Writer {
    uint8_t* p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v) {
        u8((uint8_t)v);
        u8((uint8_t)(v >> 8));
    }
    void u32(uint32_t v) {
        u16((uint16_t)v);
        u16((uint16_t)(v >> 16));
    }
    void i16(int16_t v) { u16((uint16_t)v); }
    void i32(int32_t v) { u32((uint32_t)v); }
};

struct Reader {
    const uint8_t* p;
    uint8_t u8() { return *p++; }
    uint16_t u16() {
        uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    uint32_t u32() {
        uint32_t lo = u16();
        return lo | ((uint32_t)u16() << 16);
    }
    int16_t i16() { return (int16_t)u16(); }
    int32_t i32() { return (int32_t)u32(); }
};

void spu_w_voice(Writer& w, const SpuVoice& v, const SpuSweep& sw) {
    w.i32(v.active);
    w.u32(v.cur_addr);
    w.u32(v.repeat_addr);
    w.i32(v.bank);
    w.i32(v.next_bank);
    for (int16_t s : v.decoded) w.i16(s);
    for (int16_t s : v.prev_tail) w.i16(s);
    w.i32(v.sample_index);
    w.u32(v.pitch_counter);
    w.i16(v.hist_new);
    w.i16(v.hist_old);
    w.u8(v.block_flags);
    w.i16(v.env_level);
    w.i32(v.env_counter);
    w.u8(v.env_phase);
    for (const SpuSweepSide& s : sw.side) {
        w.i16(s.level);
        w.i32(s.counter);
    }
}

bool counter_ok(int32_t c) { return c >= 0 && c <= 0x7FFF; }

// Reads one voice block; false when a value would put the mixer out of its bounds.
bool spu_r_voice(Reader& r, SpuVoice* v, SpuSweep* sw) {
    v->active = r.i32();
    v->cur_addr = r.u32();
    v->repeat_addr = r.u32();
    v->bank = r.i32();
    v->next_bank = r.i32();
    for (int16_t& s : v->decoded) s = r.i16();
    for (int16_t& s : v->prev_tail) s = r.i16();
    v->sample_index = r.i32();
    v->pitch_counter = r.u32();
    v->hist_new = r.i16();
    v->hist_old = r.i16();
    v->block_flags = r.u8();
    v->env_level = r.i16();
    v->env_counter = r.i32();
    v->env_phase = r.u8();
    for (SpuSweepSide& s : sw->side) {
        s.level = r.i16();
        s.counter = r.i32();
    }
    // Rate counters carry at most 15 bits before they tick over; a larger one would overflow.
    bool counters_ok = counter_ok(v->env_counter) && v->env_phase <= 3;
    for (const SpuSweepSide& s : sw->side) counters_ok = counters_ok && counter_ok(s.counter);
    return counters_ok && (uint32_t)v->bank < (uint32_t)SPU_BANKS && (uint32_t)v->next_bank < (uint32_t)SPU_BANKS &&
           v->sample_index >= 0 && v->sample_index <= 28;
}

// Everything an image carries, staged so that nothing is applied before all of it is valid.
struct Staged {
    uint16_t regs[256];
    SpuVoice voices[SPU_ALL_VOICES];
    SpuSweep sweeps[SPU_ALL_VOICES];
    uint16_t private_regs[SPU_HW_VOICES][8];
    uint8_t private_modes[SPU_HW_VOICES];
    uint32_t transfer_addr, key_on_count, endx, kon, koff;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t hold_l, hold_r, out_l, out_r;
    uint32_t capture_pos;
    SpuSweep sweep_main;
    uint32_t phase;
};

bool stage(const uint8_t* data, uint32_t size, Staged* s) {
    bool priv = size >= SNAP_PRIVATE;
    Reader r{data};
    for (uint16_t& w : s->regs) w = r.u16();
    for (int v = 0; v < SPU_HW_VOICES; v++)
        if (!spu_r_voice(r, &s->voices[v], &s->sweeps[v])) return false;
    s->transfer_addr = r.u32();
    s->key_on_count = r.u32();
    s->endx = r.u32();
    s->kon = r.u32();
    s->koff = r.u32();
    s->irq_flag = r.u8();
    s->noise_lfsr = r.u16();
    s->noise_timer = r.i32();
    s->rev_cur = r.u32();
    s->rev_phase = r.u8();
    s->hold_l = r.i32();
    s->hold_r = r.i32();
    s->out_l = r.i32();
    s->out_r = r.i32();
    s->capture_pos = r.u32();
    for (SpuSweepSide& side : s->sweep_main.side) {
        side.level = r.i16();
        side.counter = r.i32();
    }
    if (s->transfer_addr > SPU_RAM_MASK || s->capture_pos > 0x3FF) return false;
    for (const SpuSweepSide& side : s->sweep_main.side)
        if (!counter_ok(side.counter)) return false;
    if (priv) {
        for (int v = 0; v < SPU_HW_VOICES; v++) {
            for (uint16_t& w : s->private_regs[v]) w = r.u16();
            s->private_modes[v] = r.u8();
            if (s->private_modes[v] > 3) return false;
            if (!spu_r_voice(r, &s->voices[SPU_HW_VOICES + v], &s->sweeps[SPU_HW_VOICES + v])) return false;
        }
    }
    s->phase = (size == SNAP_BASE + 4 || size == SNAP_PRIVATE + 4) ? r.u32() % SPU_CYCLES_PER_SAMPLE : 0;
    return true;
}

}  // namespace

uint32_t spu_snapshot_bytes() { return g_spu.private_enabled ? SNAP_PRIVATE + 4 : SNAP_BASE + 4; }

bool spu_snapshot_len_ok(int size) {
    return size == (int)SNAP_BASE || size == (int)SNAP_BASE + 4 || size == (int)SNAP_PRIVATE ||
           size == (int)SNAP_PRIVATE + 4;
}

void spu_snapshot_write(uint8_t* buffer) {
    spu_catch_up();
    if (!buffer) return;
    Writer w{buffer};
    for (uint16_t reg : g_spu.regs) w.u16(reg);
    for (int v = 0; v < SPU_HW_VOICES; v++) spu_w_voice(w, g_spu.voices[v], g_spu.sweep_voice[v]);
    w.u32(g_spu.transfer_addr);
    w.u32(g_spu.key_on_count);
    w.u32(g_spu.endx_latch);
    w.u32(g_spu.kon_latch);
    w.u32(g_spu.koff_latch);
    w.u8(g_spu.irq_flag);
    w.u16(g_spu.noise_lfsr);
    w.i32(g_spu.noise_timer);
    w.u32(g_spu.rev_cur);
    w.u8(g_spu.rev_phase);
    w.i32(g_spu.rev_in_hold_l);
    w.i32(g_spu.rev_in_hold_r);
    w.i32(g_spu.rev_out_l);
    w.i32(g_spu.rev_out_r);
    w.u32(g_spu.capture_pos);
    for (const SpuSweepSide& s : g_spu.sweep_main.side) {
        w.i16(s.level);
        w.i32(s.counter);
    }
    if (g_spu.private_enabled) {
        for (int v = 0; v < SPU_HW_VOICES; v++) {
            for (uint16_t reg : g_spu.private_regs[v]) w.u16(reg);
            w.u8(g_spu.private_modes[v]);
            spu_w_voice(w, g_spu.voices[SPU_HW_VOICES + v], g_spu.sweep_voice[SPU_HW_VOICES + v]);
        }
    }
    w.u32((uint32_t)(spu_now() - g_spu.clock));
}

int spu_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!data || !spu_snapshot_len_ok((int)size)) return 0;
    static Staged s;
    s = Staged{};
    if (!stage(data, size, &s)) return 0;

    bool priv = size >= SNAP_PRIVATE;
    memcpy(g_spu.regs, s.regs, sizeof s.regs);
    int n = priv ? SPU_ALL_VOICES : SPU_HW_VOICES;
    for (int v = 0; v < SPU_ALL_VOICES; v++) {
        g_spu.voices[v] = v < n ? s.voices[v] : SpuVoice{};
        g_spu.sweep_voice[v] = v < n ? s.sweeps[v] : SpuSweep{};
    }
    memcpy(g_spu.private_regs, s.private_regs, sizeof s.private_regs);
    memcpy(g_spu.private_modes, s.private_modes, sizeof s.private_modes);
    g_spu.private_enabled = priv;
    g_spu.transfer_addr = s.transfer_addr;
    g_spu.key_on_count = s.key_on_count;
    g_spu.endx_latch = s.endx;
    g_spu.kon_latch = s.kon;
    g_spu.koff_latch = s.koff;
    g_spu.irq_flag = s.irq_flag;
    g_spu.noise_lfsr = s.noise_lfsr;
    g_spu.noise_timer = s.noise_timer;
    g_spu.rev_cur = s.rev_cur;
    g_spu.rev_phase = s.rev_phase;
    g_spu.rev_in_hold_l = s.hold_l;
    g_spu.rev_in_hold_r = s.hold_r;
    g_spu.rev_out_l = s.out_l;
    g_spu.rev_out_r = s.out_r;
    g_spu.capture_pos = s.capture_pos;
    g_spu.sweep_main = s.sweep_main;

    uint64_t now = spu_now();
    g_spu.clock = s.phase > now ? now : now - s.phase;
    g_spu.clock_valid = true;
    spu_output_flush();
    return 1;
}

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * g_spu.cd_frame_count; }

void spu_cd_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    Writer w{buffer};
    w.u32(g_spu.cd_frame_count);
    for (uint32_t i = 0; i < g_spu.cd_frame_count; i++) {
        uint32_t slot = (g_spu.cd_read_pos + i) % SPU_CD_FRAMES;
        w.i16(g_spu.cd_ring[2 * slot]);
        w.i16(g_spu.cd_ring[2 * slot + 1]);
    }
}

int spu_cd_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!data || size < 4) return 0;
    Reader r{data};
    uint32_t count = r.u32();
    if (count > SPU_CD_FRAMES || size != 4 + 4 * count) return 0;
    for (uint32_t i = 0; i < count; i++) {
        g_spu.cd_ring[2 * i] = r.i16();
        g_spu.cd_ring[2 * i + 1] = r.i16();
    }
    g_spu.cd_read_pos = 0;
    g_spu.cd_write_pos = count % SPU_CD_FRAMES;
    g_spu.cd_frame_count = count;
    return 1;
}

void spu_snapshot_part_digests(uint32_t* regs, uint32_t* voices, uint32_t* global) {
    static std::vector<uint8_t> buf;
    uint32_t d[3] = {0, 0, 0};
    uint32_t need = spu_snapshot_bytes();
    bool ok = true;
    try {
        if (buf.size() < need) buf.resize(need);
    } catch (...) {
        ok = false;
    }
    if (ok) {
        spu_snapshot_write(buf.data());
        d[0] = (uint32_t)crc32(0L, buf.data(), 512);
        d[1] = (uint32_t)crc32(0L, buf.data() + 512, GLOBAL_OFFSET - 512);
        d[2] = (uint32_t)crc32(0L, buf.data() + GLOBAL_OFFSET, need - GLOBAL_OFFSET);
    }
    if (regs) *regs = d[0];
    if (voices) *voices = d[1];
    if (global) *global = d[2];
}
