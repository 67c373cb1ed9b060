/* The overlay of the compile test: read from the disc into RAM at 0x80100000 and called every
   frame. It keeps no static data and exercises what compiled overlay code must match the
   interpreter on: a loop, calls between its own functions, a jump table, loads and stores of
   every width, multiply and divide, and a call back into the main program. */
#include "ovl_api.h"

static uint32_t mix(uint32_t a, uint32_t b) {
    a ^= b + 0x9E3779B9u + (a << 6) + (a >> 2);
    return a;
}

static __attribute__((noinline)) int32_t scale(int32_t v, int32_t num, int32_t den) {
    const int32_t m = v * num;
    return m / den + (int32_t)((uint32_t)m % 7u);
}

static __attribute__((noinline)) uint32_t step_kind(uint32_t k, uint32_t x) {
    switch (k & 7u) { /* a jump table */
    case 0:
        return x + 3u;
    case 1:
        return x ^ 0x5A5A5A5Au;
    case 2:
        return x * 5u;
    case 3:
        return x >> 3;
    case 4:
        return (uint32_t)((int32_t)x >> 5);
    case 5:
        return x | 0x100u;
    case 6:
        return ~x;
    default:
        return x - 11u;
    }
}

__attribute__((section(".text.start"))) uint32_t _start(const OvlApi* api, OvlState* st, uint32_t frame) {
    uint32_t h = st->hash;
    for (uint32_t i = 0; i < OVL_WORDS; ++i) {
        const uint32_t w = st->words[i];
        st->words[i] = step_kind(frame + i, w + frame);
        h = mix(h, st->words[i]);
    }
    for (uint32_t i = 0; i < OVL_BYTES; ++i) st->bytes[i] = (uint8_t)(st->bytes[i] * 3u + (uint8_t)h + i);
    for (uint32_t i = 0; i < OVL_HALVES; ++i)
        st->halves[i] = (int16_t)scale(st->halves[i] + (int32_t)i, 7, 3 + (int32_t)(i & 3u));
    h = mix(h, st->bytes[frame % OVL_BYTES]);
    h = mix(h, (uint32_t)(int32_t)st->halves[frame % OVL_HALVES]);
    st->hash = h;
    if ((frame & 63u) == 0) h = api->note(frame, h);
    return h;
}
