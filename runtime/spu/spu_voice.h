// Voice steps shared by the mixer's two paths: block fetch and ADPCM decoding, the envelope
// and the rate arithmetic, and the voice-by-voice render of a whole block. Not for callers
// outside runtime/spu.
#pragma once

#include <cstdint>

#include "runtime/spu/spu_state.h"

// Events a voice-by-voice render logs, held back so that they reach the log in the order
// sample by sample rendering gives: by sample, then by voice.
struct SpuHeldEvent {
    uint32_t sample;
    uint8_t kind;
    uint8_t voice;
    uint32_t address;
};
struct SpuHeldEvents {
    SpuHeldEvent* list;
    uint32_t count, room;
    uint32_t sample;  // the sample being rendered
};

// Logs held events in their order, as spu_log_event would one by one.
void spu_log_events(const SpuHeldEvent* list, uint32_t count);

// The mixer's form in use (SPU_MIX_*).
int spu_mix_form();

// Fetches and decodes the voice's next block; with `held`, its event is held there instead.
void spu_fetch_block(int v, SpuVoice* vc, SpuHeldEvents* held);

// The rate arithmetic of the envelope and the sweeps: the counter's increment and the level's
// step (before the exponential decrease scales it by the level) for rate r. `high` is whether
// an exponential increase has reached the level's top quarter.
struct SpuRate {
    int32_t inc;
    int32_t step;
};
SpuRate spu_rate(int r, bool decreasing, bool exponential, bool high, int frozen_rate);

// Adds the rate's increment; on a tick, answers true with the level change in *step_out.
bool spu_rate_tick(int32_t* counter, int r, bool decreasing, bool exponential, int32_t level, int frozen_rate,
                   int32_t* step_out);

void spu_envelope_step(SpuVoice* vc, uint16_t lo, uint16_t hi);

// What a voice-by-voice render of a block needs and gives. Sums are interleaved left, right.
struct SpuVoiceBlock {
    uint32_t m;
    int n_voices;
    uint32_t non, eon;
    const int16_t* noise;  // the noise generator's value at each sample; null when no voice takes it
    int32_t* dry_only;     // voices without reverb, summed
    int32_t* wet;          // voices with reverb, summed
    int16_t* cap1;         // voice 1's and voice 3's samples, zero where they are silent
    int16_t* cap3;
    SpuHeldEvents* held;
};

// Whether every fetch the active voices could make within m samples reads sound RAM that the
// block's capture and reverb writes leave alone, and there are at most max_fetches of them, so
// that voices may be rendered one by one.
bool spu_voices_fetch_apart(uint32_t m, int n_voices, uint32_t reverb_base, bool reverb_writes, uint32_t max_fetches);

// Renders every voice over the block, one voice at a time, stepping the voice sweeps of all.
// The sums must be zeroed by the caller. SPU interrupts must be unable to fire. It must follow
// the block's spu_voices_fetch_apart that answered true with nothing changed in between: the
// AVX2 form decodes ahead the blocks that walk found.
void spu_voices_render_block(const SpuVoiceBlock* b);
