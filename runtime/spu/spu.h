// Sound processing unit: registers, voices, sound RAM, mixer, reverb, rings, mod voices,
// snapshot and debug accessors. One SPU per process; all state is module-level.
#pragma once

#include <cstdint>

extern "C" {

// Services the SPU takes from the machine. By default these are the guest clock, the
// interrupt controller and the host frame counter; tests install their own. A null entry
// falls back to a neutral value (clock 0, interrupt dropped, frame stamp 0).
struct SpuLinks {
    uint64_t (*cycle_count)();                // guest clock in CPU cycles
    void (*irq_raise)(int line, int detail);  // interrupt controller
    uint32_t (*frame_stamp)();                // low 32 bits of the host frame counter
};
void spu_set_links(const SpuLinks* links);  // null restores the machine's services

// Lifecycle and device interface.
void spu_init();
void spu_reset();                     // same as spu_init
void spu_shutdown();                  // frees the mod sample banks
void spu_advance(uint32_t cycles);    // renders what is owed up to the guest clock
uint32_t spu_cycles_to_next_event();  // next 768-cycle boundary while IRQ enable is set

// Guest access.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint32_t spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();
uint32_t spu_ctrl_read();
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();

// Mixer.
uint64_t spu_catch_up();

// Forms of the mixer's vector work (interpolation, ADPCM decoding, the trace's counts): the
// build's baseline and the AVX2 one. Both give the same samples; the fastest the CPU runs is used
// unless a form is chosen here (tests and benchmarks run each). Answers 0, keeping the choice,
// for a form this CPU or build cannot run.
enum { SPU_MIX_BASELINE = 0, SPU_MIX_AVX2 = 1, SPU_MIX_FORMS = 2 };
int spu_use_mix_form(int form);

// Output ring (no catch-up).
void spu_set_output_gate(int (*gate)());
uint32_t spu_output_available();
uint32_t spu_output_pop(uint32_t* frames, uint32_t n);
void spu_output_drop(uint32_t n);
void spu_output_flush();
uint64_t spu_output_overflow_drops();

// CD-audio ring: frames are interleaved (left, right).
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();

// Mod sample banks and private voices.
int spu_register_sample_bank(uint32_t index, const void* data, uint32_t length);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t voice, uint32_t bank, const uint16_t params[8], uint32_t mode);
void spu_private_voice_stop(uint32_t voice_mask);
int spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right);
uint32_t spu_private_voice_active();

// Snapshot: section 9 (state), section 10 (sound RAM, raw), section 21 (CD-audio ring).
uint32_t spu_snapshot_bytes();
bool spu_snapshot_len_ok(int size);
void spu_snapshot_write(uint8_t* buffer);
int spu_snapshot_read(const uint8_t* data, uint32_t size);
uint32_t spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(uint8_t* buffer);
int spu_cd_snapshot_read(const uint8_t* data, uint32_t size);
void spu_snapshot_part_digests(uint32_t* regs, uint32_t* voices, uint32_t* global);

// Debug accessors: read the state without catching up.
struct SpuDebugInfo {
    uint16_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    uint64_t cd_frames, cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};
void spu_debug_info(SpuDebugInfo* out);

struct SpuGlobalState {
    uint16_t ctrl, main_vol_l, main_vol_r;
    uint32_t kon, koff;
    uint32_t pmon, non, eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_on;
    uint32_t irq_addr, reverb_mbase;
    uint32_t reverb_cur, capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint32_t sweep_main;
};
void spu_get_global_state(SpuGlobalState* out);

struct SpuVoiceState {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
    uint32_t cur_addr, repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;
    int16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l, vol_cur_r;
};
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);

enum SpuEventKind : uint8_t {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5,
};
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;
    uint8_t voice;
    uint16_t pitch;
    uint32_t address;
    uint16_t env_lo, env_hi;
    uint16_t vol_l, vol_r;
};
uint64_t spu_event_total();
uint64_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset();
uint32_t spu_ram_peek(uint32_t address, void* buffer, uint32_t length);

}  // extern "C"
