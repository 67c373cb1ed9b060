/* The compile test's program, booted by the BIOS from its own disc: loads its overlay from the
   disc into RAM and calls it once every frame for 300 frames, then prints the results. */
#include <stdint.h>

#include "ovl_api.h"
#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);
#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))
#define OpenEvent(c, s, m, f) B0(0x08, c, s, m, f)
#define EnableEvent(e) B0(0x0C, e, 0, 0, 0)

#define FRAMES 300u

static volatile uint32_t vblanks;
static void vblank_handler(void) { vblanks += 1; }

static uint32_t notes;
static uint32_t note(uint32_t frame, uint32_t hash) {
    notes += 1;
    return hash ^ frame;
}

static const OvlApi api = {note};
static OvlState state;

int main(void) {
    const int fd = (int)B0(0x32, "cdrom:\\OVL.BIN;1", 1, 0, 0);
    GUEST_CHECK(fd >= 0);
    const uint32_t n = B0(0x34, fd, (void*)OVL_ADDR, OVL_MAX, 0);
    B0(0x36, fd, 0, 0, 0);
    GUEST_CHECK(n > 0 && n <= OVL_MAX);
    tty_printf("overlay loaded %u bytes\n", n);

    for (uint32_t i = 0; i < OVL_WORDS; ++i) state.words[i] = i * 0x01010101u;
    for (uint32_t i = 0; i < OVL_BYTES; ++i) state.bytes[i] = (uint8_t)i;
    for (uint32_t i = 0; i < OVL_HALVES; ++i) state.halves[i] = (int16_t)(i * 100 - 500);
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, vblank_handler);
    EnableEvent(e);

    /* The drive settles before the first call. */
    for (uint32_t start = vblanks; vblanks - start < 2u;) {}

    const OvlEntry entry = (OvlEntry)OVL_ADDR;
    uint32_t h = 0;
    for (uint32_t frame = 1; frame <= FRAMES; ++frame) {
        const uint32_t seen = vblanks;
        h ^= entry(&api, &state, frame);
        while (vblanks == seen) {}
    }
    GUEST_CHECK_EQ(notes, FRAMES / 64u);
    tty_printf("overlay hash %08x state %08x\n", h, state.hash);
    return guest_verdict("overlay_compile");
}
