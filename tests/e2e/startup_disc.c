/* The program of the start-up test disc: what a player's session needs from the machine the
   program brings up. Pad 1 answers as an analog pad and port 2 is empty; a memory-card sector
   written in slot 1 reads back; then the program ends by jumping to address 0. */
#include <stdint.h>

#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))
#define OpenEvent(c, s, m, h) B0(0x08, c, s, m, h)
#define CloseEvent(e) B0(0x09, e, 0, 0, 0)
#define TestEvent(e) B0(0x0B, e, 0, 0, 0)
#define EnableEvent(e) B0(0x0C, e, 0, 0, 0)

static volatile uint32_t vblanks;
static void vblank_handler(void) { vblanks += 1; }

static uint8_t pad1[34], pad2[34];

static void check_pads(void) {
    B0(0x12, pad1, 34, pad2, 34); /* InitPad */
    B0(0x13, 0, 0, 0, 0);         /* StartPad */
    const uint32_t e = OpenEvent(0xF2000003u, 0x0002u, 0x1000, vblank_handler);
    EnableEvent(e);
    while (vblanks < 3) {}
    CloseEvent(e);
    B0(0x14, 0, 0, 0, 0);           /* StopPad */
    GUEST_CHECK_EQ(pad1[0], 0x00u); /* port 1 answered */
    GUEST_CHECK_EQ(pad1[1], 0x73u); /* analog pad: three half-words */
    GUEST_CHECK_EQ(pad1[2], 0xFFu); /* nothing pressed */
    GUEST_CHECK_EQ(pad1[3], 0xFFu);
    GUEST_CHECK_EQ(pad2[0], 0xFFu); /* port 2: nothing there */
}

static uint8_t sector_out[128], sector_in[128];

static void check_card(void) {
    B0(0x4A, 1, 0, 0, 0); /* InitCard */
    B0(0x4B, 0, 0, 0, 0); /* StartCard */
    const uint32_t done = OpenEvent(0xF4000001u, 0x0004u, 0x2000, 0);
    const uint32_t fail = OpenEvent(0xF4000001u, 0x8000u, 0x2000, 0);
    EnableEvent(done);
    EnableEvent(fail);
    /* sector 200 of card 1: byte i = (i * 11 + 5) & 0xFF, which the test reads from card1.mcd */
    for (uint32_t i = 0; i < 128; ++i) sector_out[i] = (uint8_t)(i * 11u + 5u);
    GUEST_CHECK_EQ(B0(0x4E, 0x00, 200, sector_out, 0), 1u); /* _card_write */
    GUEST_CHECK_EQ(TestEvent(done), 1u);
    GUEST_CHECK_EQ(B0(0x4F, 0x00, 200, sector_in, 0), 1u); /* _card_read */
    GUEST_CHECK_EQ(TestEvent(done), 1u);
    GUEST_CHECK_EQ(TestEvent(fail), 0u);
    uint32_t same = 1;
    for (uint32_t i = 0; i < 128; ++i) same &= sector_in[i] == sector_out[i];
    GUEST_CHECK(same);
    CloseEvent(done);
    CloseEvent(fail);
}

int main(void) {
    check_pads();
    check_card();
    guest_verdict("startup_disc");
    __asm__ volatile("jr $zero\n\tnop");
    return 0;
}
