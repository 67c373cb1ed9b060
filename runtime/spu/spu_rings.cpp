// SPU output ring, CD-audio input ring, mod sample banks and the private voices.
#include <cstdlib>
#include <cstring>

#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_state.h"

// Drains the mixed output ring, feeds the CD-audio ring, and plays registered sample banks on
// private voices, all through the shared g_spu state. Both rings pair a position with a frame
// count, so empty and full stay distinct. A bank has to be registered before a voice can be bound
// to it or play it. Private voices sit in the slots after the hardware voices, while callers
// number them from 0.
void spu_set_output_gate(int (*gate)()) { g_spu.output_gate = gate; }

uint32_t spu_output_available() { return g_spu.out_count; }

// Hands over the oldest frames first and may return fewer than asked: 500 wanted with 300 queued
// gives 300. The index mask wraps correctly only while SPU_OUT_FRAMES is a power of two.
uint32_t spu_output_pop(uint32_t* frames, uint32_t n) {
    if (!frames) return 0;
    uint32_t k = n < g_spu.out_count ? n : g_spu.out_count;
    for (uint32_t i = 0; i < k; i++) frames[i] = g_spu.out[(g_spu.out_head + i) & (SPU_OUT_FRAMES - 1)];
    g_spu.out_head = (g_spu.out_head + k) & (SPU_OUT_FRAMES - 1);
    g_spu.out_count -= k;
    return k;
}

void spu_output_drop(uint32_t n) {
    uint32_t k = n < g_spu.out_count ? n : g_spu.out_count;
    g_spu.out_head = (g_spu.out_head + k) & (SPU_OUT_FRAMES - 1);
    g_spu.out_count -= k;
}

void spu_output_flush() {
    g_spu.out_head = 0;
    g_spu.out_count = 0;
}

uint64_t spu_output_overflow_drops() { return g_spu.out_drops; }

void spu_cd_audio_push(const int16_t* frames, int count) {
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t n = (uint32_t)count;
    // A push longer than the ring keeps only its newest SPU_CD_FRAMES frames; the pointer moves
    // two samples per stereo frame.
    if (n > SPU_CD_FRAMES) {
        uint32_t skip = n - SPU_CD_FRAMES;
        frames += 2 * (size_t)skip;
        g_spu.cd_overflow_frames += skip;
        n = SPU_CD_FRAMES;
    }
    // Room is made by dropping the oldest queued frames. With 10 places free and 30 frames coming,
    // the read position skips 20 and the ring ends exactly full.
    if (g_spu.cd_frame_count + n > SPU_CD_FRAMES) {
        uint32_t excess = g_spu.cd_frame_count + n - SPU_CD_FRAMES;
        g_spu.cd_read_pos = (g_spu.cd_read_pos + excess) % SPU_CD_FRAMES;
        g_spu.cd_frame_count -= excess;
        g_spu.cd_overflow_frames += excess;
    }
    // The copy splits at the ring's end, at 4 bytes a frame; if all fits before it, the second
    // memcpy copies nothing.
    uint32_t first = SPU_CD_FRAMES - g_spu.cd_write_pos;
    if (first > n) first = n;
    memcpy(&g_spu.cd_ring[2 * g_spu.cd_write_pos], frames, (size_t)first * 4);
    memcpy(&g_spu.cd_ring[0], frames + 2 * (size_t)first, (size_t)(n - first) * 4);
    g_spu.cd_write_pos = (g_spu.cd_write_pos + n) % SPU_CD_FRAMES;
    g_spu.cd_frame_count += n;
    g_spu.cd_push_frames += n;
    audio_trace_pcm(AUDIO_TAP_CD_IN, frames, (int)n);
    audio_trace_event(AUDIO_EV_CD_PUSH, (int32_t)(uint32_t)spu_now(), g_spu.cd_frame_count);
}

void spu_cd_audio_reset() {
    // The ring's frames are read only below its count, which starts again at zero: its 1.4 MB
    // are left as they are.
    g_spu.cd_read_pos = g_spu.cd_write_pos = g_spu.cd_frame_count = 0;
    g_spu.cd_push_frames = g_spu.cd_overflow_frames = g_spu.cd_underflow_frames = 0;
}

// A slot is filled once: registering the same bytes again succeeds, different bytes fail and leave
// the first copy. The length must be whole 16-byte ADPCM blocks.
int spu_register_sample_bank(uint32_t index, const void* data, uint32_t length) {
    if (index < 1 || index >= SPU_BANKS || !data || length % 16 != 0 || length < 1 || length > SPU_RAM_BYTES) return 0;
    SpuBank& b = g_spu.banks[index];
    if (b.data) return (b.length == length && memcmp(b.data, data, length) == 0) ? 1 : 0;
    uint8_t* copy = static_cast<uint8_t*>(malloc(length));
    if (!copy) return 0;
    memcpy(copy, data, length);
    b.data = copy;
    b.length = length;
    return 1;
}

// Bank 0 needs no registered data, unlike the others. Only next_bank changes here, not the voice's
// current bank.
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    if (voice > 23 || bank > 31 || (bank != 0 && !g_spu.banks[bank].data)) return 0;
    g_spu.voices[voice].next_bank = (int32_t)bank;
    return 1;
}

int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t params[8], uint32_t mode) {
    if (voice > 23 || bank < 1 || bank > 31 || !g_spu.banks[bank].data || mode > 3 || !params) return 0;
    g_spu.private_enabled = true;
    g_spu.private_modes[voice] = (uint8_t)mode;
    memcpy(g_spu.private_regs[voice], params, 16);
    int v = SPU_HW_VOICES + (int)voice;
    SpuVoice* vc = &g_spu.voices[v];
    *vc = SpuVoice{};
    vc->bank = (int32_t)bank;
    vc->active = 1;
    // Address registers count 8-byte units, and clearing the low bit aligns them to 16-byte
    // blocks: 0x0203 becomes 0x0202 * 8 = 0x1010.
    vc->cur_addr = (uint32_t)(params[R_VOICE_START] & 0xFFFE) * 8;
    vc->repeat_addr = (uint32_t)(params[R_VOICE_REPEAT] & 0xFFFE) * 8;
    // An ADPCM block holds 28 samples, so the index starts past the last one.
    vc->sample_index = 28;
    SpuSweep& sw = g_spu.sweep_voice[v];
    for (int side = 0; side < 2; side++) {
        uint16_t p = params[side];
        // With bit 15 clear the volume is fixed and takes hold at once, doubled: 0x3FFF gives
        // 0x7FFE. With it set, the present level is kept.
        if (!(p & 0x8000)) sw.side[side].level = (int16_t)(uint16_t)(p * 2);
        sw.side[side].counter = 0;
    }
    g_spu.key_on_count++;
    spu_log_event(SPU_EV_KEYON, v, vc->cur_addr);
    return 1;
}

void spu_private_voice_stop(uint32_t voice_mask) {
    for (int v = 0; v < SPU_HW_VOICES; v++) {
        if (!(voice_mask & (1u << v))) continue;
        SpuVoice* vc = &g_spu.voices[SPU_HW_VOICES + v];
        if (!vc->active) continue;
        spu_log_event(SPU_EV_KEYOFF, SPU_HW_VOICES + v, vc->cur_addr);
        // The voice stays active after this, so spu_private_voice_active still reports it until
        // that flag clears.
        vc->env_phase = 3;
        vc->env_counter = 0;
    }
}

int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right) {
    if (voice > 23) return 0;
    uint16_t vals[2] = {(uint16_t)left, (uint16_t)right};
    SpuSweep& sw = g_spu.sweep_voice[SPU_HW_VOICES + voice];
    for (int side = 0; side < 2; side++) {
        g_spu.private_regs[voice][side] = vals[side];
        if (!(vals[side] & 0x8000)) sw.side[side].level = (int16_t)(uint16_t)(vals[side] * 2);
        sw.side[side].counter = 0;
    }
    return 1;
}

uint32_t spu_private_voice_active() {
    uint32_t mask = 0;
    for (int v = 0; v < SPU_HW_VOICES; v++)
        if (g_spu.voices[SPU_HW_VOICES + v].active) mask |= 1u << v;
    return mask;
}
