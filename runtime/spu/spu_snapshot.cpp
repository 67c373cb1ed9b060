// SPU snapshot (state image and CD-audio ring) and state digests.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/snap_stream.h"
#include "runtime/spu/spu_state.h"

namespace {

// Registers take 512 bytes, 24 hardware voices 24 * 114 = 2736 and the global fields 64, which
// makes 3312. A field added to or dropped from the writer must change these sizes and the reader
// together.
constexpr uint32_t SNAP_BASE = 3312;
// The base image plus 24 private voices, each with eight registers (16 bytes), a mode byte and a
// voice block of 114: 3312 + 24 * 131 = 6456.
constexpr uint32_t SNAP_PRIVATE = 6456;
constexpr uint32_t VOICE_BLOCK = 114;
// Where the global fields start, just past the registers and hardware voices: 512 + 2736. The part
// digests cut the image here.
constexpr uint32_t GLOBAL_OFFSET = 3248;

// The field order is the format: spu_r_voice reads the same fields in the same order and widths,
// with the voice's two volume sweeps at the end.
void spu_w_voice(SnapStream* w, const SpuVoice& v, const SpuSweep& sw) {
    snap_i32(w, v.active);
    snap_u32(w, v.cur_addr);
    snap_u32(w, v.repeat_addr);
    snap_i32(w, v.bank);
    snap_i32(w, v.next_bank);
    for (int16_t s : v.decoded) snap_i16(w, s);
    for (int16_t s : v.prev_tail) snap_i16(w, s);
    snap_i32(w, v.sample_index);
    snap_u32(w, v.pitch_counter);
    snap_i16(w, v.hist_new);
    snap_i16(w, v.hist_old);
    snap_u8(w, v.block_flags);
    snap_i16(w, v.env_level);
    snap_i32(w, v.env_counter);
    snap_u8(w, v.env_phase);
    for (const SpuSweepSide& s : sw.side) {
        snap_i16(w, s.level);
        snap_i32(w, s.counter);
    }
}

// The envelope adds at most 0x8000 to a counter and then tests bit 15. From 0x7FFF that gives
// 0xFFFF and ticks; from 0x8000 it would give 0x10000, where bit 15 is clear and the tick is
// missed.
bool counter_ok(int32_t c) { return c >= 0 && c <= 0x7FFF; }

// Reads one voice block; false when a value would put the mixer out of its bounds.
bool spu_r_voice(SnapReader* r, SpuVoice* v, SpuSweep* sw) {
    v->active = snap_get_i32(r);
    v->cur_addr = snap_get_u32(r);
    v->repeat_addr = snap_get_u32(r);
    v->bank = snap_get_i32(r);
    v->next_bank = snap_get_i32(r);
    for (int16_t& s : v->decoded) s = snap_get_i16(r);
    for (int16_t& s : v->prev_tail) s = snap_get_i16(r);
    v->sample_index = snap_get_i32(r);
    v->pitch_counter = snap_get_u32(r);
    v->hist_new = snap_get_i16(r);
    v->hist_old = snap_get_i16(r);
    v->block_flags = snap_get_u8(r);
    v->env_level = snap_get_i16(r);
    v->env_counter = snap_get_i32(r);
    v->env_phase = snap_get_u8(r);
    for (SpuSweepSide& s : sw->side) {
        s.level = snap_get_i16(r);
        s.counter = snap_get_i32(r);
    }
    // Rate counters carry at most 15 bits before they tick over; a larger one would overflow.
    bool counters_ok = counter_ok(v->env_counter) && v->env_phase <= 3;
    for (const SpuSweepSide& s : sw->side) counters_ok = counters_ok && counter_ok(s.counter);
    // The unsigned casts turn a negative bank into a huge number, so one comparison rejects both
    // ends. A sample index of 28 is valid: it marks a used-up block, and the render fetches the
    // next one before it interpolates.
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

// Reads in the order spu_snapshot_write writes. On false the staging record may be half filled,
// but g_spu is untouched. The caller must have checked size against the four accepted lengths,
// since only size tells which sections are present.
bool stage(const uint8_t* data, uint32_t size, Staged* s) {
    bool priv = size >= SNAP_PRIVATE;
    SnapReader reader = snap_reader(data, size);
    SnapReader* r = &reader;
    for (uint16_t& w : s->regs) w = snap_get_u16(r);
    for (int v = 0; v < SPU_HW_VOICES; v++)
        if (!spu_r_voice(r, &s->voices[v], &s->sweeps[v])) return false;
    s->transfer_addr = snap_get_u32(r);
    s->key_on_count = snap_get_u32(r);
    s->endx = snap_get_u32(r);
    s->kon = snap_get_u32(r);
    s->koff = snap_get_u32(r);
    s->irq_flag = snap_get_u8(r);
    s->noise_lfsr = snap_get_u16(r);
    s->noise_timer = snap_get_i32(r);
    s->rev_cur = snap_get_u32(r);
    s->rev_phase = snap_get_u8(r);
    s->hold_l = snap_get_i32(r);
    s->hold_r = snap_get_i32(r);
    s->out_l = snap_get_i32(r);
    s->out_r = snap_get_i32(r);
    s->capture_pos = snap_get_u32(r);
    for (SpuSweepSide& side : s->sweep_main.side) {
        side.level = snap_get_i16(r);
        side.counter = snap_get_i32(r);
    }
    if (s->transfer_addr > SPU_RAM_MASK || s->capture_pos > 0x3FF) return false;
    for (const SpuSweepSide& side : s->sweep_main.side)
        if (!counter_ok(side.counter)) return false;
    if (priv) {
        for (int v = 0; v < SPU_HW_VOICES; v++) {
            for (uint16_t& w : s->private_regs[v]) w = snap_get_u16(r);
            s->private_modes[v] = snap_get_u8(r);
            // Only bits 0 (noise) and 1 (reverb) of a mode are used by the render, so 3 is the
            // largest value accepted.
            if (s->private_modes[v] > 3) return false;
            if (!spu_r_voice(r, &s->voices[SPU_HW_VOICES + v], &s->sweeps[SPU_HW_VOICES + v])) return false;
        }
    }
    // The last word is optional, and an image without it starts at phase 0. The remainder keeps
    // the phase below one sample's 768 cycles, so 800 becomes 32.
    s->phase = (size == SNAP_BASE + 4 || size == SNAP_PRIVATE + 4) ? snap_get_u32(r) % SPU_CYCLES_PER_SAMPLE : 0;
    return true;
}

}  // namespace

// Follows the current private_enabled: 6460 bytes with private voices, 3316 without. A caller
// sizes its buffer from this, so the flag must not change before the write.
uint32_t spu_snapshot_bytes() { return g_spu.private_enabled ? SNAP_PRIVATE + 4 : SNAP_BASE + 4; }

bool spu_snapshot_len_ok(int size) {
    return size == (int)SNAP_BASE || size == (int)SNAP_BASE + 4 || size == (int)SNAP_PRIVATE ||
           size == (int)SNAP_PRIVATE + 4;
}

// The image holds registers, voices, sweeps and mixer state. Sound RAM, bank data and both audio
// rings are not in it, though each voice's bank number is.
void spu_snapshot_write(uint8_t* buffer) {
    // Runs before the null test, so even a call without a buffer brings the mixer up to date. The
    // fields below then belong to one moment.
    spu_catch_up();
    if (!buffer) return;
    SnapStream stream = snap_stream(buffer, spu_snapshot_bytes());
    SnapStream* w = &stream;
    for (uint16_t reg : g_spu.regs) snap_u16(w, reg);
    for (int v = 0; v < SPU_HW_VOICES; v++) spu_w_voice(w, g_spu.voices[v], g_spu.sweep_voice[v]);
    snap_u32(w, g_spu.transfer_addr);
    snap_u32(w, g_spu.key_on_count);
    snap_u32(w, g_spu.endx_latch);
    snap_u32(w, g_spu.kon_latch);
    snap_u32(w, g_spu.koff_latch);
    snap_u8(w, g_spu.irq_flag);
    snap_u16(w, g_spu.noise_lfsr);
    snap_i32(w, g_spu.noise_timer);
    snap_u32(w, g_spu.rev_cur);
    snap_u8(w, g_spu.rev_phase);
    snap_i32(w, g_spu.rev_in_hold_l);
    snap_i32(w, g_spu.rev_in_hold_r);
    snap_i32(w, g_spu.rev_out_l);
    snap_i32(w, g_spu.rev_out_r);
    snap_u32(w, g_spu.capture_pos);
    for (const SpuSweepSide& s : g_spu.sweep_main.side) {
        snap_i16(w, s.level);
        snap_i32(w, s.counter);
    }
    if (g_spu.private_enabled) {
        for (int v = 0; v < SPU_HW_VOICES; v++) {
            for (uint16_t reg : g_spu.private_regs[v]) snap_u16(w, reg);
            snap_u8(w, g_spu.private_modes[v]);
            spu_w_voice(w, g_spu.voices[SPU_HW_VOICES + v], g_spu.sweep_voice[SPU_HW_VOICES + v]);
        }
    }
    // Stores how far the clock trails the present rather than the clock itself, so a load can
    // place it against a different current time.
    snap_u32(w, (uint32_t)(spu_now() - g_spu.clock));
}

int spu_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!data || !spu_snapshot_len_ok((int)size)) return 0;
    // Static, which keeps a record of several kilobytes off the stack; calls must therefore not
    // overlap. Clearing it each time stops values of an earlier load from showing through, and
    // leaves the private registers and modes zero for a base image.
    static Staged s;
    s = Staged{};
    if (!stage(data, size, &s)) return 0;

    bool priv = size >= SNAP_PRIVATE;
    memcpy(g_spu.regs, s.regs, sizeof s.regs);
    int n = priv ? SPU_ALL_VOICES : SPU_HW_VOICES;
    for (int v = 0; v < SPU_ALL_VOICES; v++) {
        // With a base image, voices 24 to 47 are reset to inactive instead of keeping what they
        // were playing.
        g_spu.voices[v] = v < n ? s.voices[v] : SpuVoice{};
        g_spu.sweep_voice[v] = v < n ? s.sweeps[v] : SpuSweep{};
    }
    memcpy(g_spu.private_regs, s.private_regs, sizeof s.private_regs);
    memcpy(g_spu.private_modes, s.private_modes, sizeof s.private_modes);
    // The image's length decides this, whatever the setting was before the load, and so also the
    // size of the next snapshot.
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
    // Puts the clock back by the saved phase: at 100000 with phase 300 it becomes 99700. If less
    // time than the phase has passed, it takes the present, as the unsigned subtraction would
    // wrap.
    g_spu.clock = s.phase > now ? now : now - s.phase;
    g_spu.clock_valid = true;
    spu_output_flush();
    return 1;
}

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * g_spu.cd_frame_count; }

void spu_cd_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    SnapStream stream = snap_stream(buffer, spu_cd_snapshot_bytes());
    SnapStream* w = &stream;
    snap_u32(w, g_spu.cd_frame_count);
    for (uint32_t i = 0; i < g_spu.cd_frame_count; i++) {
        // Frames go out oldest first from the read position, wrapping at the ring's end: with the
        // read position at 352799, the second frame comes from slot 0.
        uint32_t slot = (g_spu.cd_read_pos + i) % SPU_CD_FRAMES;
        snap_i16(w, g_spu.cd_ring[2 * slot]);
        snap_i16(w, g_spu.cd_ring[2 * slot + 1]);
    }
}

int spu_cd_snapshot_read(const uint8_t* data, uint32_t size) {
    if (!data || size < 4) return 0;
    SnapReader reader = snap_reader(data, size);
    SnapReader* r = &reader;
    uint32_t count = snap_get_u32(r);
    // The count is bounded first, so 4 + 4 * count cannot overflow. Both tests come before the
    // first store, and a rejected image leaves the ring as it was.
    if (count > SPU_CD_FRAMES || size != 4 + 4 * count) return 0;
    for (uint32_t i = 0; i < count; i++) {
        g_spu.cd_ring[2 * i] = snap_get_i16(r);
        g_spu.cd_ring[2 * i + 1] = snap_get_i16(r);
    }
    g_spu.cd_read_pos = 0;
    // A full ring wraps the write position to 0, equal to the read position, just as in an empty
    // one; cd_frame_count tells the two apart.
    g_spu.cd_write_pos = count % SPU_CD_FRAMES;
    g_spu.cd_frame_count = count;
    return 1;
}

// Checksums one fresh snapshot in three parts, which also catches the mixer up. Each output
// pointer may be null. The buffer is shared between calls and only grows.
void spu_snapshot_part_digests(uint32_t* regs, uint32_t* voices, uint32_t* global) {
    static std::vector<uint8_t> buf;
    uint32_t d[3] = {0, 0, 0};
    uint32_t need = spu_snapshot_bytes();
    bool ok = true;
    try {
        if (buf.size() < need) buf.resize(need);
    } catch (...) {
        // When memory runs out no snapshot is taken, and all three digests are 0.
        ok = false;
    }
    if (ok) {
        spu_snapshot_write(buf.data());
        d[0] = (uint32_t)crc32(0L, buf.data(), 512);
        d[1] = (uint32_t)crc32(0L, buf.data() + 512, GLOBAL_OFFSET - 512);
        // Runs to the end of the image, so it covers the private voices, when enabled, and the
        // clock phase as well as the global fields: 68 bytes without private voices, 3212 with
        // them.
        d[2] = (uint32_t)crc32(0L, buf.data() + GLOBAL_OFFSET, need - GLOBAL_OFFSET);
    }
    if (regs) *regs = d[0];
    if (voices) *voices = d[1];
    if (global) *global = d[2];
}
