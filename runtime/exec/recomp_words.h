/* Partial-word loads and stores of recompiled code, in C that both the C++ game units and the
   plain-C overlay libraries compile: the includer declares CPUState and psx_cyc_load_word first.
   The overlay toolchain ships a copy in its include folder. */
#ifndef MORVEX_RECOMP_WORDS_H
#define MORVEX_RECOMP_WORDS_H

/* Partial-word loads: the aligned word through the timed load, merged into rt. */
static inline uint32_t psx_recomp_lwl(CPUState* ctx, uint32_t ad, uint32_t cur, uint32_t rt, uint32_t mask) {
    const uint32_t w = psx_cyc_load_word(ctx, ad & ~3u, rt, mask);
    switch (ad & 3u) {
    case 0:
        return (w << 24) | (cur & 0x00FFFFFFu);
    case 1:
        return (w << 16) | (cur & 0x0000FFFFu);
    case 2:
        return (w << 8) | (cur & 0x000000FFu);
    default:
        return w;
    }
}

static inline uint32_t psx_recomp_lwr(CPUState* ctx, uint32_t ad, uint32_t cur, uint32_t rt, uint32_t mask) {
    const uint32_t w = psx_cyc_load_word(ctx, ad & ~3u, rt, mask);
    switch (ad & 3u) {
    case 0:
        return w;
    case 1:
        return (w >> 8) | (cur & 0xFF000000u);
    case 2:
        return (w >> 16) | (cur & 0xFFFF0000u);
    default:
        return (w >> 24) | (cur & 0xFFFFFF00u);
    }
}

/* Partial-word stores: read, merge and write back the aligned word, untimed. */
static inline void psx_recomp_swl(CPUState* ctx, uint32_t ad, uint32_t r) {
    const uint32_t a = ad & ~3u;
    const uint32_t m = ctx->read_word(a);
    uint32_t v;
    switch (ad & 3u) {
    case 0:
        v = (m & 0xFFFFFF00u) | (r >> 24);
        break;
    case 1:
        v = (m & 0xFFFF0000u) | (r >> 16);
        break;
    case 2:
        v = (m & 0xFF000000u) | (r >> 8);
        break;
    default:
        v = r;
        break;
    }
    ctx->write_word(a, v);
}

static inline void psx_recomp_swr(CPUState* ctx, uint32_t ad, uint32_t r) {
    const uint32_t a = ad & ~3u;
    const uint32_t m = ctx->read_word(a);
    uint32_t v;
    switch (ad & 3u) {
    case 0:
        v = r;
        break;
    case 1:
        v = (m & 0x000000FFu) | (r << 8);
        break;
    case 2:
        v = (m & 0x0000FFFFu) | (r << 16);
        break;
    default:
        v = (m & 0x00FFFFFFu) | (r << 24);
        break;
    }
    ctx->write_word(a, v);
}

#endif
