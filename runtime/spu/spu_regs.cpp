// SPU register file, key-on/off, transfers into sound RAM and the SPU interrupt.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/links/diag_links.h"
#include "runtime/spu/audio_trace.h"
#include "runtime/spu/spu_shadow.h"
#include "runtime/spu/spu_state.h"
#include "runtime/spu/spu_voice.h"

// Models the sound chip as the CPU and DMA see it, with registers, voices, sound RAM and transfer
// address held in g_spu. Register and DMA accesses first call spu_catch_up, then act on the state.
// A write is stored in the raw register array before its side effects run, because helpers such as
// key_on and spu_irq_check read their settings back from there. Transfers test the interrupt
// address before they move the transfer address. The clock, interrupt line and frame number are
// reached through g_spu_links, so a host can replace them.
SpuState g_spu;

namespace {

uint64_t machine_cycle_count() { return psx_get_cycle_count(); }
void machine_irq_raise(int line, int detail) { psx_irq_raise((uint32_t)line, (uint32_t)detail); }
uint32_t machine_frame_stamp() { return (uint32_t)s_frame_count; }

constexpr SpuLinks kMachineLinks = {
    .cycle_count = machine_cycle_count,
    .irq_raise = machine_irq_raise,
    .frame_stamp = machine_frame_stamp,
};

// Neutral services for the slots a caller leaves empty.
uint64_t no_cycle_count() { return 0; }
void no_irq_raise(int, int) {}
uint32_t no_frame_stamp() { return 0; }

}  // namespace

// Starts out as the machine's own services, so the links can be called before any spu_set_links.
SpuLinks g_spu_links = kMachineLinks;

namespace {

constexpr uint32_t SPU_BASE = 0x1F801C00;
// The mirror starts 0x200 above SPU_BASE, just past the register window. Its 0x60 bytes hold a
// left and a right 16-bit volume per voice.
constexpr uint32_t SPU_MIRROR_BASE = 0x1F801E00;
constexpr uint32_t SPU_MIRROR_END = 0x1F801E5F;

// Bit 15 clear means a fixed volume, stored at half scale: 0x3FFF gives level 0x7FFE. With bit 15
// set the old level stays, so a sweep starts from the volume last in force.
void sweep_from_fixed(SpuSweepSide* side, uint16_t value) {
    if (!(value & 0x8000)) side->level = (int16_t)(uint16_t)(value * 2);
    side->counter = 0;
}

// Bit b of mask starts voice first_voice + b, so bit 3 of the high register is voice 19. Bits
// beyond the hardware voices are ignored. A voice that is already playing is restarted.
void key_on(uint32_t mask, int first_voice) {
    for (int b = 0; b < 16; b++) {
        int v = first_voice + b;
        if (v >= SPU_HW_VOICES || !(mask & (1u << b))) continue;
        SpuVoice* vc = &g_spu.voices[v];
        // The chosen bank serves one key-on only; the next one falls back to bank 0 unless
        // next_bank is set again.
        vc->bank = vc->next_bank;
        vc->next_bank = 0;
        spu_voice_clear_play_state(vc);
        vc->active = 1;
        const uint16_t* r = &g_spu.regs[v * 8];
        // Address registers count 8-byte units, and dropping the low bit aligns to a 16-byte ADPCM
        // block: 0x1235 becomes 0x1234 * 8 = 0x91A0.
        vc->cur_addr = (uint32_t)(r[R_VOICE_START] & 0xFFFE) * 8;
        vc->repeat_addr = (uint32_t)(r[R_VOICE_REPEAT] & 0xFFFE) * 8;
        // An ADPCM block holds 28 samples, numbered 0 to 27, so 28 marks the current block as used
        // up.
        vc->sample_index = 28;
        g_spu.key_on_count++;
        g_spu.endx_latch &= ~(1u << v);
        spu_log_event(SPU_EV_KEYON, v, vc->cur_addr);
    }
}

// Only moves the envelope to phase 3. The voice stays active and env_level is kept, so the sound
// is not cut here. Voices that are not active are skipped and log no event.
void key_off(uint32_t mask, int first_voice) {
    for (int b = 0; b < 16; b++) {
        int v = first_voice + b;
        if (v >= SPU_HW_VOICES || !(mask & (1u << b))) continue;
        SpuVoice* vc = &g_spu.voices[v];
        if (!vc->active) continue;
        spu_log_event(SPU_EV_KEYOFF, v, vc->cur_addr);
        vc->env_phase = 3;
        vc->env_counter = 0;
    }
}

uint16_t effective_u16(uint16_t reg, int16_t sweep_level) { return (uint16_t)spu_effective_volume(reg, sweep_level); }

}  // namespace

// Null restores the machine's services. Empty slots in a caller's table get neutral functions,
// which is why the callers of g_spu_links never test for null.
void spu_set_links(const SpuLinks* links) {
    SpuLinks& l = g_spu_links;
    l = links ? *links : kMachineLinks;
    if (!l.cycle_count) l.cycle_count = no_cycle_count;
    if (!l.irq_raise) l.irq_raise = no_irq_raise;
    if (!l.frame_stamp) l.frame_stamp = no_frame_stamp;
}

uint64_t spu_now() { return g_spu_links.cycle_count(); }

uint32_t spu_frame_stamp() { return g_spu_links.frame_stamp(); }

// Voices numbered from SPU_HW_VOICES up have no place in the hardware register array and use
// private_regs instead. Both layouts share the same R_VOICE_ offsets.
const uint16_t* spu_voice_regs(int v) {
    return v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.private_regs[v - SPU_HW_VOICES];
}

int16_t spu_effective_volume(uint16_t reg, int16_t sweep_level) {
    return (reg & 0x8000) ? sweep_level : (int16_t)(uint16_t)(reg * 2);
}

void spu_voice_clear_play_state(SpuVoice* vc) {
    memset(vc->decoded, 0, sizeof vc->decoded);
    memset(vc->prev_tail, 0, sizeof vc->prev_tail);
    vc->pitch_counter = 0;
    vc->hist_new = vc->hist_old = 0;
    vc->block_flags = 0;
    vc->env_level = 0;
    vc->env_counter = 0;
    vc->env_phase = 0;
}

namespace {

// Clears the slot first, since an interrupt event fills no voice fields and would otherwise show
// those of the event it overwrites. For SPU_EV_IRQ the voice argument is ignored.
void write_event(SpuEvent* e, uint8_t kind, int voice, uint32_t address) {
    *e = SpuEvent{};
    e->seq = g_spu.event_seq;
    e->frame = spu_frame_stamp();
    e->kind = kind;
    e->address = address;
    if (kind == SPU_EV_IRQ) {
        e->voice = 0xFF;
    } else {
        const uint16_t* r = spu_voice_regs(voice);
        e->voice = (uint8_t)voice;
        e->pitch = r[R_VOICE_PITCH];
        e->env_lo = r[R_VOICE_ENV_LO];
        e->env_hi = r[R_VOICE_ENV_HI];
        e->vol_l = r[R_VOICE_VOL_L];
        e->vol_r = r[R_VOICE_VOL_R];
    }
    g_spu.event_idx++;
    g_spu.event_seq++;
}

}  // namespace

void spu_log_event(uint8_t kind, int voice, uint32_t address) {
    // event_idx runs on without being wrapped; the mask picks the slot, which needs
    // SPU_EVENT_SLOTS to be a power of two.
    write_event(&g_spu.events[g_spu.event_idx & (SPU_EVENT_SLOTS - 1)], kind, voice, address);
}

void spu_log_events(const SpuHeldEvent* list, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        // The ring's slots were last written a million events ago: their lines are asked for well
        // before they are written.
        __builtin_prefetch(&g_spu.events[(g_spu.event_idx + 16) & (SPU_EVENT_SLOTS - 1)], 1);
        write_event(&g_spu.events[g_spu.event_idx & (SPU_EVENT_SLOTS - 1)], list[k].kind, list[k].voice,
                    list[k].address);
    }
}

// Compares the 8-byte units touched by n bytes at addr with the interrupt address. Four bytes at
// 0x1006 end at 0x1009, so units 0x200 and 0x201 are both tested. n must be at least 1, because
// the last byte is found by subtracting one.
void spu_irq_check(uint32_t addr, uint32_t n) {
    if (!(g_spu.regs[R_CTRL] & 0x40)) return;
    uint32_t a = addr & SPU_RAM_MASK;
    uint32_t last = (a + n - 1) >> 3;
    uint16_t target = g_spu.regs[R_IRQ_ADDR];
    for (uint32_t u = a >> 3; u <= last; u++) {
        if ((uint16_t)u != target) continue;
        // While the flag is set, further hits raise nothing. spu_write drops it when control bit
        // 0x40 is cleared.
        if (!g_spu.irq_flag) {
            g_spu.irq_flag = 1;
            g_spu_links.irq_raise(9, (int)(u * 8));
            spu_log_event(SPU_EV_IRQ, 0, u * 8);
        }
        return;
    }
}

void spu_init() {
    for (int i = 1; i < SPU_BANKS; i++) free(g_spu.banks[i].data);
    // The event log is large; only the slots ever written need clearing.
    uint64_t used = g_spu.event_seq < SPU_EVENT_SLOTS ? g_spu.event_seq : SPU_EVENT_SLOTS;
    memset(g_spu.events, 0, used * sizeof(SpuEvent));
    int (*gate)() = g_spu.output_gate;
    // Clears only what is declared ahead of events in SpuState. The event counters are therefore
    // reset by name, and a new field's position decides whether this clears it.
    memset(reinterpret_cast<void*>(&g_spu), 0, offsetof(SpuState, events));
    g_spu.event_idx = 0;
    g_spu.event_seq = 0;
    g_spu.output_gate = gate;  // installed by the host, not part of the machine state
    spu_shadow_tap_clear();
    spu_shadow_reset();
}

void spu_reset() { spu_init(); }

void spu_shutdown() {
    for (int i = 1; i < SPU_BANKS; i++) {
        free(g_spu.banks[i].data);
        // Emptying the entry leaves a null pointer, so a later shutdown or init does not free the
        // block twice.
        g_spu.banks[i] = SpuBank{};
    }
}

// The cycle count passed in is ignored; elapsed time comes from the linked clock.
void spu_advance(uint32_t) { spu_catch_up(); }

// Cycles until the next sample boundary, or 0xFFFFFFFF when interrupts are disabled or the clock
// is not valid. On an exact boundary it returns a whole sample period, never 0.
uint32_t spu_cycles_to_next_event() {
    if (!(g_spu.regs[R_CTRL] & 0x40) || !g_spu.clock_valid) return 0xFFFFFFFFu;
    uint64_t now = spu_now();
    if (now < g_spu.clock) return SPU_CYCLES_PER_SAMPLE;
    uint64_t owed = now - g_spu.clock;
    return (uint32_t)(SPU_CYCLES_PER_SAMPLE - owed % SPU_CYCLES_PER_SAMPLE);
}

void spu_write(uint32_t address, uint32_t value) {
    spu_catch_up();
    uint32_t off = address - SPU_BASE;
    // One unsigned test covers both ends, as an address below SPU_BASE wraps to a huge offset.
    // Writes to the volume mirror also end here.
    if (off > 0x1FF) return;
    uint16_t v16 = (uint16_t)value;
    audio_trace_event(AUDIO_EV_REG, (int32_t)address, v16);
    uint32_t w = off >> 1;
    g_spu.regs[w] = v16;

    if (w < R_MAIN_VOL_L) {
        // Eight registers per voice: offset 0x1A is word 13, which is voice 1, register 5.
        int voice = (int)(w >> 3);
        switch (w & 7) {
        case R_VOICE_REPEAT:
            // Takes effect at once, replacing the address key_on loaded. The mask gives the same
            // 16-byte alignment.
            g_spu.voices[voice].repeat_addr = ((uint32_t)v16 * 8) & 0x7FFF0;
            break;
        case R_VOICE_VOL_L:
            sweep_from_fixed(&g_spu.sweep_voice[voice].side[0], v16);
            break;
        case R_VOICE_VOL_R:
            sweep_from_fixed(&g_spu.sweep_voice[voice].side[1], v16);
            break;
        default:
            break;
        }
        return;
    }
    switch (w) {
    case R_MAIN_VOL_L:
        sweep_from_fixed(&g_spu.sweep_main.side[0], v16);
        break;
    case R_MAIN_VOL_R:
        sweep_from_fixed(&g_spu.sweep_main.side[1], v16);
        break;
    case R_KON_LO:
        // Each half replaces its own 16 bits of the latch and leaves the other half alone.
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | v16;
        key_on(v16, 0);
        break;
    case R_KON_HI:
        g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | ((uint32_t)v16 << 16);
        key_on(v16, 16);
        break;
    case R_KOFF_LO:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | v16;
        key_off(v16, 0);
        break;
    case R_KOFF_HI:
        g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | ((uint32_t)v16 << 16);
        key_off(v16, 16);
        break;
    case R_REV_START:
        g_spu.rev_cur = (uint32_t)v16 * 8;
        break;
    case R_IRQ_ADDR:
        // A new interrupt address is tested against the current transfer address at once, so this
        // write can raise the interrupt without any data moving.
        spu_irq_check(g_spu.transfer_addr, 2);
        break;
    case R_XFER_ADDR:
        g_spu.transfer_addr = (uint32_t)v16 * 8;
        spu_irq_check(g_spu.transfer_addr, 1);
        break;
    case R_XFER_DATA:
        spu_irq_check(g_spu.transfer_addr, 2);
        if (g_spu.transfer_addr + 1 < SPU_RAM_BYTES) {
            g_spu.ram[g_spu.transfer_addr] = (uint8_t)v16;
            g_spu.ram[g_spu.transfer_addr + 1] = (uint8_t)(v16 >> 8);
        }
        g_spu.transfer_addr = (g_spu.transfer_addr + 2) & SPU_RAM_MASK;
        break;
    case R_CTRL:
        if (!(v16 & 0x40))
            g_spu.irq_flag = 0;
        else
            spu_irq_check(g_spu.transfer_addr, 2);
        break;
    default:
        break;
    }
}

uint32_t spu_read(uint32_t address) {
    spu_catch_up();
    // Mirror reads give the volume in force. Address 0x1F801E06 is offset 6: voice 1, right side.
    if (address >= SPU_MIRROR_BASE && address <= SPU_MIRROR_END) {
        uint32_t o = address - SPU_MIRROR_BASE;
        int voice = (int)(o / 4);
        int side = (o >> 1) & 1;
        return effective_u16(g_spu.regs[voice * 8 + side], g_spu.sweep_voice[voice].side[side].level);
    }
    uint32_t off = address - SPU_BASE;
    if (off > 0x1FF) return 0;
    uint32_t w = off >> 1;
    uint16_t stored = g_spu.regs[w];
    if (w < R_MAIN_VOL_L) {
        int voice = (int)(w >> 3);
        switch (w & 7) {
        case R_VOICE_VOL_L:
        case R_VOICE_VOL_R:
            // A fixed volume reads back as written, not doubled: 0x1000 reads 0x1000 here but
            // 0x2000 through the mirror.
            return (stored & 0x8000) ? (uint16_t)g_spu.sweep_voice[voice].side[w & 1].level : stored;
        case R_VOICE_LEVEL:
            return (uint16_t)g_spu.voices[voice].env_level;
        default:
            return stored;
        }
    }
    switch (w) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
        return (stored & 0x8000) ? (uint16_t)g_spu.sweep_main.side[w & 1].level : stored;
    case R_ENDX_LO:
        return g_spu.endx_latch & 0xFFFF;
    case R_ENDX_HI:
        return (g_spu.endx_latch >> 16) & 0xFF;
    case R_STATUS: {
        uint32_t ctrl = g_spu.regs[R_CTRL];
        // Control bits 0 to 5 are echoed, the interrupt flag is bit 6, control bit 5 is repeated
        // as bit 7, and bit 9 of capture_pos lands in bit 11. Control 0x61 with the flag set gives
        // 0xE1, plus 0x800 in the second capture half.
        uint32_t s =
            (ctrl & 0x3F) | (g_spu.irq_flag ? 0x40u : 0u) | ((ctrl & 0x20) << 2) | ((g_spu.capture_pos & 0x200) << 2);
        return s & 0xFFFF;
    }
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R: {
        int side = (int)(w - R_CUR_MAIN_L);
        return effective_u16(g_spu.regs[R_MAIN_VOL_L + side], g_spu.sweep_main.side[side].level);
    }
    default:
        return stored;
    }
}

// Stores one word, low byte first, and returns the advanced transfer address. A word that would
// cross the end of RAM is not stored, yet the interrupt test and the advance still happen: from
// two bytes before the end, the address wraps to 2.
uint32_t spu_dma_write(uint32_t word) {
    spu_catch_up();
    uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    if (a + 3 <= SPU_RAM_MASK) {
        g_spu.ram[a] = (uint8_t)word;
        g_spu.ram[a + 1] = (uint8_t)(word >> 8);
        g_spu.ram[a + 2] = (uint8_t)(word >> 16);
        g_spu.ram[a + 3] = (uint8_t)(word >> 24);
    }
    g_spu.transfer_addr = (a + 4) & SPU_RAM_MASK;
    return g_spu.transfer_addr;
}

// Shares transfer_addr with the write path, so reads and writes advance the same position. A word
// crossing the end of RAM reads as 0.
uint32_t spu_dma_read() {
    spu_catch_up();
    uint32_t a = g_spu.transfer_addr;
    spu_irq_check(a, 4);
    uint32_t word = 0;
    if (a + 3 <= SPU_RAM_MASK) {
        word = (uint32_t)g_spu.ram[a] | ((uint32_t)g_spu.ram[a + 1] << 8) | ((uint32_t)g_spu.ram[a + 2] << 16) |
               ((uint32_t)g_spu.ram[a + 3] << 24);
    }
    g_spu.transfer_addr = (a + 4) & SPU_RAM_MASK;
    return word;
}

// Transfers finish inside the call, so there is never a wait.
int spu_dma_ready() { return 1; }

uint32_t spu_ctrl_read() { return g_spu.regs[R_CTRL]; }

// Access through this pointer skips the catch-up, the interrupt test and the transfer address.
uint8_t* spu_get_ram() { return g_spu.ram; }
uint8_t* spu_get_ram_ptr() { return g_spu.ram; }
uint32_t spu_get_ram_bytes() { return SPU_RAM_BYTES; }
