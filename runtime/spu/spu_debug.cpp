// Read-only views of the SPU for diagnostics; no catch-up, no locks.
#include <cstring>

#include "runtime/spu/spu_state.h"

namespace {

// Covers the hardware voices only; private voices sit above SPU_HW_VOICES in the same array and
// are left out.
uint32_t active_hw_mask() {
    uint32_t mask = 0;
    for (int v = 0; v < SPU_HW_VOICES; v++)
        if (g_spu.voices[v].active) mask |= 1u << v;
    return mask;
}

// Joins two neighbouring 16-bit registers, the lower index giving bits 0 to 15, as the mixer does
// for its voice masks.
uint32_t reg_pair(uint32_t lo) { return (uint32_t)g_spu.regs[lo] | ((uint32_t)g_spu.regs[lo + 1] << 16); }

}  // namespace

// Clears the whole result first, so a field not filled below reads 0. A null pointer is ignored.
void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    *out = SpuDebugInfo{};
    out->ctrl = g_spu.regs[R_CTRL];
    out->active_mask = active_hw_mask();
    // Halved, as the mixer halves volumes for its shadow taps; spu_get_voice_state gives its
    // current volumes unhalved.
    out->main_l = (int16_t)(spu_effective_volume(g_spu.regs[R_MAIN_VOL_L], g_spu.sweep_main.side[0].level) >> 1);
    out->main_r = (int16_t)(spu_effective_volume(g_spu.regs[R_MAIN_VOL_R], g_spu.sweep_main.side[1].level) >> 1);
    out->cd_l = (int16_t)g_spu.regs[R_CD_VOL_L];
    out->cd_r = (int16_t)g_spu.regs[R_CD_VOL_R];
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = g_spu.render_frames;
    out->nonzero_frames = g_spu.nonzero_frames;
    out->last_peak = g_spu.last_peak;
    out->peak = g_spu.peak;
    out->cd_frames = g_spu.cd_frame_count;
    out->cd_push_frames = g_spu.cd_push_frames;
    out->cd_overflow_frames = g_spu.cd_overflow_frames;
    out->cd_underflow_frames = g_spu.cd_underflow_frames;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    *out = SpuGlobalState{};
    out->ctrl = g_spu.regs[R_CTRL];
    out->main_vol_l = g_spu.regs[R_MAIN_VOL_L];
    out->main_vol_r = g_spu.regs[R_MAIN_VOL_R];
    out->kon = g_spu.kon_latch & 0xFFFFFF;
    out->koff = g_spu.koff_latch & 0xFFFFFF;
    out->pmon = reg_pair(R_PMON_LO);
    out->non = reg_pair(R_NON_LO);
    out->eon = reg_pair(R_EON_LO);
    out->endx = g_spu.endx_latch & 0xFFFFFF;
    out->active_mask = active_hw_mask();
    out->irq_flag = g_spu.irq_flag;
    // The same control bit the mixer hands to spu_reverb_step.
    out->reverb_on = (g_spu.regs[R_CTRL] >> 7) & 1;
    // The register counts units of eight bytes: 0x200 stands for byte address 0x1000.
    out->irq_addr = (uint32_t)g_spu.regs[R_IRQ_ADDR] * 8;
    out->reverb_mbase = (uint32_t)g_spu.regs[R_REV_START] * 8;
    out->reverb_cur = g_spu.rev_cur;
    out->capture_pos = g_spu.capture_pos;
    out->noise_lfsr = g_spu.noise_lfsr;
    for (int v = 0; v < SPU_HW_VOICES; v++) {
        // Bit 15 puts a volume register in sweep mode; without it sweep_env_step leaves the level
        // alone.
        if (g_spu.regs[v * 8 + R_VOICE_VOL_L] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (g_spu.regs[v * 8 + R_VOICE_VOL_R] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    // Bit 0 is the left side, bit 1 the right.
    out->sweep_main = ((g_spu.regs[R_MAIN_VOL_L] >> 15) & 1) | (((g_spu.regs[R_MAIN_VOL_R] >> 15) & 1) << 1);
}

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return;
    *out = SpuVoiceState{};
    // An unknown voice leaves the result zeroed, which reads the same as an idle voice with
    // cleared registers.
    if (voice >= (uint32_t)SPU_HW_VOICES) return;
    const SpuVoice& vc = g_spu.voices[voice];
    // Each voice owns eight consecutive registers, so the R_VOICE_ indices are offsets from here.
    const uint16_t* r = &g_spu.regs[voice * 8];
    out->active = vc.active;
    out->vol_l = r[R_VOICE_VOL_L];
    out->vol_r = r[R_VOICE_VOL_R];
    out->pitch = r[R_VOICE_PITCH];
    out->start = r[R_VOICE_START];
    out->adsr_lo = r[R_VOICE_ENV_LO];
    out->adsr_hi = r[R_VOICE_ENV_HI];
    out->loop = r[R_VOICE_REPEAT];
    out->cur_addr = vc.cur_addr;
    out->repeat_addr = vc.repeat_addr;
    out->flags = vc.block_flags;
    out->sample_idx = (uint8_t)vc.sample_index;
    out->phase = (uint16_t)vc.pitch_counter;
    out->env = vc.env_level;
    out->env_phase = vc.env_phase;
    out->vol_cur_l = spu_effective_volume(r[R_VOICE_VOL_L], g_spu.sweep_voice[voice].side[0].level);
    out->vol_cur_r = spu_effective_volume(r[R_VOICE_VOL_R], g_spu.sweep_voice[voice].side[1].level);
}

uint64_t spu_event_total() { return g_spu.event_seq; }

// Copies the newest events in the order they were logged. event_seq bounds how many exist, while
// event_idx says where the next one goes; the two are separate counters, so the start is worked
// out from the index.
uint64_t spu_event_get(SpuEvent* out, uint32_t n) {
    if (!out) return 0;
    uint64_t k = n;
    if (k > g_spu.event_seq) k = g_spu.event_seq;
    if (k > SPU_EVENT_SLOTS) k = SPU_EVENT_SLOTS;
    uint64_t first = g_spu.event_idx - k;
    // The mask wraps the position, which needs SPU_EVENT_SLOTS to be a power of two.
    for (uint64_t i = 0; i < k; i++) out[i] = g_spu.events[(first + i) & (SPU_EVENT_SLOTS - 1)];
    return k;
}

void spu_event_reset() {
    // Until the ring has filled once, only the slots used so far need clearing.
    uint64_t used = g_spu.event_seq < SPU_EVENT_SLOTS ? g_spu.event_seq : SPU_EVENT_SLOTS;
    memset(g_spu.events, 0, used * sizeof(SpuEvent));
    g_spu.event_idx = 0;
    g_spu.event_seq = 0;
}

// Clips at the end of sound RAM and does not wrap: a request for 64 bytes that starts 16 bytes
// before the end copies 16 and answers 16. An address past the end or a null buffer gives 0.
uint32_t spu_ram_peek(uint32_t address, void* buffer, uint32_t length) {
    if (address > SPU_RAM_MASK || !buffer) return 0;
    uint32_t k = SPU_RAM_BYTES - address;
    if (length < k) k = length;
    memcpy(buffer, &g_spu.ram[address], k);
    return k;
}
