/* The code overlay: read from the disc into RAM by the game and called there, so it runs in the
   interpreter while the game's own code runs compiled, until the overlay cache has compiled it.
   It places the gems once a round, and every frame turns and lifts the gem and rolls a wave of
   light over the floor's rows and columns, so that a round calls it often at any frame rate. It keeps no static
   data (nothing clears a BSS for it) and calls back into the game only through the table it is
   handed. */
#include "overlay.h"

static uint32_t gem_spin(uint32_t frame);
static int32_t gem_lift(uint32_t frame);
static int32_t floor_wave(uint32_t frame, uint32_t line);

__attribute__((section(".text.start"))) int _start(const OverlayApi* api, int16_t* gems, uint32_t round,
                                                   OverlayExports* out) {
    uint32_t seed = 0x2545F491u ^ (round * 0x9E3779B9u);
    for (int i = 0; i < GEM_COUNT; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* on the floor within +-768, never where the player starts */
        int x = (int)((seed >> 16) % 1537u) - 768;
        seed = seed * 1103515245u + 12345u;
        int z = (int)((seed >> 16) % 1537u) - 768;
        if (x > -200 && x < 200 && z > -200 && z < 200) x += x < 0 ? -400 : 400;
        gems[2 * i] = (int16_t)x;
        gems[2 * i + 1] = (int16_t)z;
    }
    out->gem_spin = gem_spin;
    out->gem_lift = gem_lift;
    out->floor_wave = floor_wave;
    api->print("OVERLAY: round %u gems placed %d\n", round, GEM_COUNT);
    return GEM_COUNT;
}

/* The gem turns steadily and rocks forth and back on top of that, every 64 frames. */
static uint32_t gem_spin(uint32_t frame) {
    uint32_t rock = frame & 63u;
    if (rock >= 32u) rock = 64u - rock;
    return frame * 6u + rock * 4u;
}

/* The gem hovers up to 48 units above its place and back down, every 48 frames. */
static int32_t gem_lift(uint32_t frame) {
    const int32_t t = (int32_t)(frame % 48u);
    return 2 * (t < 24 ? t : 48 - t);
}

/* A triangle wave of +-8 that rolls along the rows every 64 frames and along the columns every
   96, each line a little behind the one before it. */
static int32_t floor_wave(uint32_t frame, uint32_t line) {
    const uint32_t period = line < 8u ? 64u : 96u;
    const int32_t t = (int32_t)((frame + 8u * (line & 7u)) % period);
    const int32_t half = (int32_t)period / 2;
    return (16 * (t < half ? t : (int32_t)period - t)) / half - 8;
}
