// The SPU's one state record, shared by the files of runtime/spu. Not for other folders.
#pragma once

#include <cstdint>

#include "runtime/spu/spu.h"

constexpr uint32_t SPU_RAM_BYTES = 0x80000;
constexpr uint32_t SPU_RAM_MASK = 0x7FFFF;
constexpr int SPU_HW_VOICES = 24;
constexpr int SPU_ALL_VOICES = 48;
constexpr uint32_t SPU_CYCLES_PER_SAMPLE = 768;
constexpr uint32_t SPU_BLOCK_FRAMES = 2048;
constexpr uint32_t SPU_OUT_FRAMES = 16384;
constexpr uint32_t SPU_CD_FRAMES = 352800;
constexpr uint32_t SPU_EVENT_SLOTS = 1u << 20;
constexpr int SPU_BANKS = 32;

// Register word indices (word i mirrors 0x1F801C00 + 2i).
enum SpuReg : uint32_t {
    R_VOICE_VOL_L = 0,
    R_VOICE_VOL_R = 1,
    R_VOICE_PITCH = 2,
    R_VOICE_START = 3,
    R_VOICE_ENV_LO = 4,
    R_VOICE_ENV_HI = 5,
    R_VOICE_LEVEL = 6,
    R_VOICE_REPEAT = 7,
    R_MAIN_VOL_L = 0xC0,
    R_MAIN_VOL_R = 0xC1,
    R_REV_OUT_L = 0xC2,
    R_REV_OUT_R = 0xC3,
    R_KON_LO = 0xC4,
    R_KON_HI = 0xC5,
    R_KOFF_LO = 0xC6,
    R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8,
    R_PMON_HI = 0xC9,
    R_NON_LO = 0xCA,
    R_NON_HI = 0xCB,
    R_EON_LO = 0xCC,
    R_EON_HI = 0xCD,
    R_ENDX_LO = 0xCE,
    R_ENDX_HI = 0xCF,
    R_REV_START = 0xD1,
    R_IRQ_ADDR = 0xD2,
    R_XFER_ADDR = 0xD3,
    R_XFER_DATA = 0xD4,
    R_CTRL = 0xD5,
    R_STATUS = 0xD7,
    R_CD_VOL_L = 0xD8,
    R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC,
    R_CUR_MAIN_R = 0xDD,
    R_REVERB = 0xE0,
};

struct SpuVoice {
    int32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    int32_t bank;
    int32_t next_bank;
    int16_t decoded[28];
    int16_t prev_tail[3];
    int32_t sample_index;
    uint32_t pitch_counter;
    int16_t hist_new, hist_old;
    uint8_t block_flags;
    int16_t env_level;
    int32_t env_counter;
    uint8_t env_phase;
};

struct SpuSweepSide {
    int16_t level;
    int32_t counter;
};
struct SpuSweep {
    SpuSweepSide side[2];
};

struct SpuBank {
    uint8_t* data;
    uint32_t length;
};

struct SpuState {
    uint8_t ram[SPU_RAM_BYTES];
    uint16_t regs[256];
    SpuVoice voices[SPU_ALL_VOICES];
    SpuSweep sweep_voice[SPU_ALL_VOICES];
    SpuSweep sweep_main;

    uint32_t transfer_addr;
    uint8_t irq_flag;
    uint32_t kon_latch, koff_latch;
    uint32_t endx_latch;
    uint32_t key_on_count;

    // Mixer.
    uint64_t clock;
    bool clock_valid;
    bool catching_up;
    int (*output_gate)();
    int16_t block[SPU_BLOCK_FRAMES * 2];
    int16_t voice_sums[SPU_BLOCK_FRAMES * 2];
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t capture_pos;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint32_t rev_cur;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;

    // Output ring.
    uint32_t out[SPU_OUT_FRAMES];
    uint32_t out_head, out_count;
    uint64_t out_drops;

    // CD-audio ring, frames interleaved.
    int16_t cd_ring[SPU_CD_FRAMES * 2];
    uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

    // Mod banks and private voices.
    SpuBank banks[SPU_BANKS];
    uint16_t private_regs[SPU_HW_VOICES][8];
    uint8_t private_modes[SPU_HW_VOICES];
    bool private_enabled;

    // Event log.
    SpuEvent events[SPU_EVENT_SLOTS];
    uint32_t event_idx;
    uint64_t event_seq;
};

extern SpuState g_spu;
extern SpuLinks g_spu_links;

// Shared helpers.
uint64_t spu_now();
uint32_t spu_frame_stamp();
void spu_irq_check(uint32_t addr, uint32_t n);
void spu_log_event(uint8_t kind, int voice, uint32_t address);
const uint16_t* spu_voice_regs(int v);
int16_t spu_effective_volume(uint16_t reg, int16_t sweep_level);
void spu_voice_clear_play_state(SpuVoice* vc);
void spu_reverb_step(int32_t in_l, int32_t in_r, int write_enable);
// The reverb over a block: its half-rate feed from the block's wet sums (interleaved left,
// right) and the output at each sample into rev. SPU interrupts must be unable to fire.
// Answers whether every output was zero.
bool spu_reverb_block(const int32_t* wet, uint32_t m, int32_t* rev);
void sweep_env_step(SpuSweepSide* side, uint16_t reg);
