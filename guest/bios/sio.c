/* Controllers and memory cards through the serial port, polled byte by byte. */
#include "kernel.h"

#define JOY_DATA REG8(0x1F801040)
#define JOY_STAT REG32(0x1F801044)
#define JOY_MODE REG16(0x1F801048)
#define JOY_CTRL REG16(0x1F80104A)
#define JOY_BAUD REG16(0x1F80104E)

#define STAT_RX_READY 0x0002u
#define STAT_ACK 0x0080u

static u8* k_pad_buf[2];
static u32 k_pad_size[2];
static u32 k_pad_on;
static u32 k_card_on;

static void sio_select(u32 slot) {
    JOY_MODE = 0x000D;
    JOY_BAUD = 0x0088;
    JOY_CTRL = (u16)(0x1003u | (slot << 13));
    for (volatile int i = 0; i < 16; ++i) {}
}

static void sio_deselect(void) {
    JOY_CTRL = 0x0010; /* acknowledge, drop the select line */
    JOY_CTRL = 0;
    I_STAT = ~0x80u;
}

/* A short pause between status reads. A byte takes about a thousand cycles on the wire; reading
   the status back to back only keeps the bus busy, and the pause is plain register work. */
static void sio_pause(void) { __asm__ volatile(".rept 24\n\tnop\n\t.endr"); }

/* Sends one byte and answers the reply. With acked given, waits for the device to pull /ACK and
   tells whether it did (about a hundred microseconds at most); a last byte is never acknowledged,
   so its caller passes none. */
static u32 sio_xfer(u32 byte, int* acked) {
    JOY_CTRL = (u16)(JOY_CTRL | 0x0010u);
    JOY_DATA = (u8)byte;
    u32 spins = 0;
    while (!(JOY_STAT & STAT_RX_READY)) {
        if (++spins > 4000u) break;
        sio_pause();
    }
    const u32 r = JOY_DATA;
    if (!acked) return r;
    spins = 0;
    *acked = 0;
    while (spins++ < 100u) {
        if (JOY_STAT & STAT_ACK) {
            *acked = 1;
            break;
        }
        sio_pause();
    }
    return r;
}

void pad_init(u8* buf1, u32 size1, u8* buf2, u32 size2) {
    k_pad_buf[0] = buf1;
    k_pad_buf[1] = buf2;
    k_pad_size[0] = size1;
    k_pad_size[1] = size2;
    for (u32 i = 0; i < size1; ++i) buf1[i] = 0xFF;
    for (u32 i = 0; i < size2; ++i) buf2[i] = 0xFF;
}

void pad_start(void) {
    k_pad_on = 1;
    I_MASK |= 1u;
}

void pad_stop(void) { k_pad_on = 0; }

/* Reads both controllers into the buffers InitPad named: status byte (0 = answered, 0xFF =
   nothing), the device's id byte, then its data. */
void pad_poll(void) {
    if (!k_pad_on) return;
    for (u32 slot = 0; slot < 2; ++slot) {
        u8* buf = k_pad_buf[slot];
        const u32 size = k_pad_size[slot];
        if (!buf || size < 2) continue;
        int ack;
        sio_select(slot);
        sio_xfer(0x01, &ack);
        if (!ack) {
            sio_deselect();
            buf[0] = 0xFF;
            continue;
        }
        const u32 id = sio_xfer(0x42, &ack);
        u32 n = (id & 0x0Fu) * 2u;
        if (n == 0) n = 32;
        u32 got = 0;
        u8 data[34];
        if (ack) sio_xfer(0x00, &ack); /* 0x5A */
        while (ack && got + 1 < n) data[got++] = (u8)sio_xfer(0x00, &ack);
        if (ack && got + 1 == n) data[got++] = (u8)sio_xfer(0x00, 0);
        sio_deselect();
        buf[0] = got == n ? 0x00 : 0xFF;
        buf[1] = (u8)id;
        for (u32 i = 0; i < n && i + 2 < size; ++i) buf[i + 2] = data[i];
    }
}

u32 card_init(u32 pads) {
    (void)pads;
    k_card_on = 0;
    return 1;
}

u32 card_start(void) {
    k_card_on = 1;
    return 1;
}

u32 card_stop(void) {
    k_card_on = 0;
    return 1;
}

/* Sector transfers answer at once: the completion event is delivered before the call returns.
   They run with interrupts held off, so the vertical blank's pad poll cannot cut into a card
   exchange on the same port. */
static u32 irq_hold(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr & ~1u));
    return sr;
}

static void irq_restore(u32 sr) { __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr)); }

static u32 card_done(int ok) {
    DeliverEvent(EV_CLASS_SWCARD, ok ? EV_SPEC_IOE : EV_SPEC_ERROR);
    return 1;
}

/* Both answer 1 when the card took or gave the sector whole. */
/* Selects the card, sends the command and the sector number; 0 (deselected) when no card answers. */
static int card_begin(u32 port, u32 cmd, u32 sector) {
    int ack;
    sio_select((port >> 4) & 1u);
    sio_xfer(0x81, &ack);
    if (!ack) {
        sio_deselect();
        return 0;
    }
    sio_xfer(cmd, &ack);
    sio_xfer(0x00, &ack);
    sio_xfer(0x00, &ack);
    sio_xfer(sector >> 8, &ack);
    sio_xfer(sector & 0xFFu, &ack);
    return 1;
}

static int card_write_held(u32 port, u32 sector, const u8* src) {
    int ack;
    if (!card_begin(port, 0x57, sector)) return 0;
    u8 sum = (u8)(sector >> 8) ^ (u8)sector;
    for (u32 i = 0; i < 128; ++i) {
        sum ^= src[i];
        sio_xfer(src[i], &ack);
    }
    sio_xfer(sum, &ack);
    sio_xfer(0x00, &ack);
    sio_xfer(0x00, &ack);
    const u32 end = sio_xfer(0x00, &ack);
    sio_deselect();
    return end == 0x47;
}

static int card_read_held(u32 port, u32 sector, u8* dst) {
    int ack;
    if (!card_begin(port, 0x52, sector)) return 0;
    sio_xfer(0x00, &ack); /* 0x5C */
    sio_xfer(0x00, &ack); /* 0x5D */
    const u32 msb = sio_xfer(0x00, &ack);
    const u32 lsb = sio_xfer(0x00, &ack);
    u8 sum = (u8)(msb ^ lsb);
    for (u32 i = 0; i < 128; ++i) {
        dst[i] = (u8)sio_xfer(0x00, &ack);
        sum ^= dst[i];
    }
    const u32 check = sio_xfer(0x00, &ack);
    const u32 end = sio_xfer(0x00, &ack);
    sio_deselect();
    return check == sum && end == 0x47 && ((msb << 8) | lsb) == sector;
}

int card_sector(int write, u32 port, u32 sector, u8* buf) {
    const u32 sr = irq_hold();
    const int ok = write ? card_write_held(port, sector, buf) : card_read_held(port, sector, buf);
    irq_restore(sr);
    return ok;
}

u32 card_write(u32 port, u32 sector, const u8* src) { return card_done(card_sector(1, port, sector, (u8*)src)); }

u32 card_read(u32 port, u32 sector, u8* dst) { return card_done(card_sector(0, port, sector, dst)); }
