/*
 * Emulates the serial port that carries pad and memory card traffic, from register access down to
 * the timing of each byte. A data write starts or buffers a shift; sio_pace_walk spends the cycles
 * given by sio_tick and sio_advance, and a finished shift goes through route_byte to the pad or
 * card protocol. The device's acknowledge is held back and shown later by ack_event, which may
 * raise the interrupt. All of this shares the one g_sio state, so sio_init must run before the
 * port is used. A second, access-counted interrupt path runs in countdown_step.
 */
#include "runtime/devices/sio.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/sio_diag.h"
#include "runtime/devices/sio_state.h"
#include "runtime/exec/env_switch.h"

SioState g_sio;

namespace {

// Cycles to shift one byte, then from the end of the shift to its acknowledge. kSyncAckDelay is
// their sum, 1088 + 170 = 1258, so both transmit paths acknowledge equally late.
constexpr int32_t kByteCycles = 1088;
constexpr int32_t kAckDelay = 170;
constexpr int32_t kSyncAckDelay = 1258;
constexpr int32_t kAckVisibleReads = 2;
constexpr uint64_t kHoldLimit = 5644800;
constexpr uint16_t CTRL_TX_ENABLE = 1u << 0, CTRL_SELECT = 1u << 1, CTRL_ACK = 1u << 4, CTRL_RESET = 1u << 6,
                   CTRL_ACK_IRQ = 1u << 12;

SioState& s = g_sio;

inline uint32_t ctrl_slot() { return (s.ctrl >> 13) & 1; }
inline uint32_t ctrl_ack_irq() { return (s.ctrl & CTRL_ACK_IRQ) ? 1 : 0; }

// Calls the debug poll on every 1024th register access, when the low ten bits of the counter wrap
// to 0.
void count_access() {
    if ((++g_sio_counters.debug_poll_counter & 0x3FF) == 0) sio_env_debug_poll();
}

// Drops the byte in flight, the buffered byte and the waiting acknowledge. Callers settle
// timing_active and the status bits themselves.
void cancel_engine() {
    s.shift_active = 0;
    s.shift_remaining = 0;
    s.tx_buffered = 0;
    s.pending_ack = 0;
    s.ack_remaining = 0;
    s.pending_ack_irq_en = 0;
}

// Overwrites the live record s.mc with the slot's stored one; progress that was not stored
// beforehand is lost.
void load_card(uint32_t slot) { std::memcpy(&s.mc, &s.mc_slots[slot], sizeof(SioCardTxn)); }

void note_abort() {
    g_sio_counters.mc_abort_count++;
    g_sio_counters.mc_abort_state = s.mc.state;
    g_sio_counters.mc_abort_ctrl = s.ctrl;
}

void no_answer() {
    s.rx_data = 0xFF;
    s.stat |= SIO_STAT_RESET;
}

// A card transaction in progress is parked in its slot before the pad takes over, so route_byte
// can pick it up again later. The slot check keeps the copy within entries 0 and 1.
void start_pad_transaction() {
    if (s.mc.state != 0) {
        if (s.mc_slot <= 1) std::memcpy(&s.mc_slots[s.mc_slot], &s.mc, sizeof(SioCardTxn));
        s.mc.state = 0;
    }
    s.active_device = SIO_DEV_PAD;
    pad_process_byte(0x01);
}

// Hands one card byte to the protocol and keeps its transaction record.
void card_byte(uint8_t byte) {
    uint32_t before = s.mc.state;
    uint32_t acks = g_sio_counters.mc_ack_count;
    mc_process_byte(byte);
    sio_diag_txn_byte(byte, before, acks);
}

// Picks the device for one byte. With nobody addressed, 0x81 opens the card and 0x01 the pad;
// after that bytes stay with the active device.
void route_byte(uint8_t byte) {
    uint32_t slot = ctrl_slot();
    switch (s.active_device) {
    case SIO_DEV_NONE:
        s.selected_slot = slot;
        if (byte == 0x81) {
            load_card(slot);
            // The slot still held an unfinished transaction. It is counted and closed before its
            // state is cleared, because both records describe the old one.
            if (s.mc.state != 0) {
                note_abort();
                sio_diag_txn_close(SIO_TXN_ABORTED_BY_ADDRESS);
                s.mc.state = 0;
            }
            s.active_device = SIO_DEV_CARD;
            s.mc_slot = slot;
            g_sio_counters.mc_probe_count++;
            g_sio_counters.mc_last_caller = sio_env_func_addr();
            sio_diag_txn_open();
            card_byte(0x81);
        } else if (byte == 0x01) {
            start_pad_transaction();
        } else {
            load_card(slot);
            // Neither address byte: it can only continue a parked card transaction, and only in
            // the slot that transaction belongs to. Otherwise nobody answers and rx_data reads
            // 0xFF.
            if (s.mc.state != 0 && slot == s.mc_slot) {
                s.active_device = SIO_DEV_CARD;
                sio_diag_txn_open();
                card_byte(byte);
            } else {
                if (s.mc.state != 0) sio_diag_txn_close(SIO_TXN_OTHER_SLOT);
                s.mc.state = 0;
                no_answer();
            }
        }
        break;
    case SIO_DEV_PAD:
        pad_process_byte(byte);
        break;
    default:
        // A finished card stays active but accepts only 0x81 as a fresh start. Any other byte
        // releases it, and 0x01 then goes straight to the pad.
        if (s.mc.state != 0 || byte == 0x81) {
            if (s.mc.state == 0) sio_diag_txn_open();
            card_byte(byte);
        } else {
            s.active_device = SIO_DEV_NONE;
            s.selected_slot = slot;
            if (byte == 0x01)
                start_pad_transaction();
            else
                no_answer();
        }
        break;
    }
}

void sio_process_byte(uint8_t byte) {
    // Taken before routing, which changes all three; the trace needs the values the byte met.
    uint8_t mc_before = (uint8_t)s.mc.state;
    uint8_t dev_before = (uint8_t)s.active_device;
    uint32_t aborts = g_sio_counters.mc_abort_count;
    route_byte(byte);
    sio_diag_trace_byte(byte, mc_before, dev_before, aborts, s.irq_countdown);
}

// Delivers the shifted byte, schedules its acknowledge and starts the buffered byte, if there is
// one.
void shift_complete() {
    if (s.shift_byte == 0x01 && s.mc.state >= 10 && s.mc.state <= 12)
        g_sio_counters.pace_pad_byte_processed_in_card_data++;
    sio_process_byte(s.shift_byte);
    g_sio_counters.pace_shift_completes++;
    s.shift_active = 0;
    s.irq_pending_source = s.active_device == SIO_DEV_CARD ? 1 : 2;
    s.irq_pending_slot = (uint8_t)s.selected_slot;
    s.irq_pending_delay = (uint8_t)kAckDelay;
    s.irq_pending_mc_state = (uint8_t)s.mc.state;
    s.irq_pending_byte_seq = sio_get_seq() - 1;
    // After processing, the ACK bit means that the device answered. It becomes a 170-cycle delay,
    // using the interrupt enable latched when the byte was written.
    if (s.stat & SIO_STAT_ACK) {
        s.pending_ack = 1;
        s.ack_remaining = kAckDelay;
        s.pending_ack_irq_en = s.shift_ack_irq_en;
    }
    s.stat &= (uint16_t)~SIO_STAT_ACK;  // visible only at the ACK event
    // The buffered byte starts its own full 1088 cycles at once, while the previous byte's
    // acknowledge may still be counting down.
    if (s.tx_buffered) {
        s.shift_byte = s.tx_buffer;
        s.shift_active = 1;
        s.shift_remaining = kByteCycles;
        s.shift_ack_irq_en = s.tx_buffer_ack_irq_en;
        s.tx_buffered = 0;
        s.bus_byte_index++;
        s.stat |= SIO_STAT_RX_READY | SIO_STAT_TX_DONE;
        g_sio_counters.pace_tx_buffer_promoted++;
        if (s.bus_owner == 1) g_sio_counters.pace_tx_buffer_promoted_during_card++;
    } else {
        s.stat |= SIO_STAT_REPLY;
        // A waiting acknowledge must keep timing_active set, or sio_advance would return early and
        // never deliver it.
        if (!s.pending_ack) s.timing_active = 0;
    }
}

void raise_irq(uint32_t tag) {
    s.stat |= SIO_STAT_IRQ;
    psx_irq_raise(PSX_IRQ_SIO, tag);
    sio_env_event(10, 28, tag);
}

void ack_event() {
    s.pending_ack = 0;
    s.stat |= SIO_STAT_ACK;
    s.ack_visible_reads = kAckVisibleReads;
    // The interrupt fires if it was enabled either when the byte was written or now. The ACK bit
    // appears in both cases.
    if (s.pending_ack_irq_en || ctrl_ack_irq()) {
        s.pending_ack_irq_en = 0;
        uint32_t before = sio_env_i_stat();
        raise_irq(0);
        if (s.irq_pending_source == 1 && sio_diag_handoff_is_armed()) sio_diag_handoff(5, 0);
        sio_diag_irq_record(before);
        g_sio_counters.pace_ack_fires++;
        if (!s.shift_active && !s.tx_buffered) s.timing_active = 0;
    } else {
        s.pending_ack_irq_en = 0;
    }
}

// Jumps from event to event until the budget is used up. With 1300 cycles and a fresh shift that
// gets answered: 1088 complete the shift, 170 more fire the acknowledge, and the last 42 pass
// idle.
void sio_pace_walk(int64_t budget) {
    enum { EV_END, EV_SHIFT, EV_ACK };
    for (;;) {
        bool shift_due = s.shift_active && s.shift_remaining <= 0;
        bool ack_due = s.pending_ack && s.ack_remaining <= 0;
        // Events already at zero are still handled when no budget remains.
        if (budget <= 0 && !shift_due && !ack_due) return;
        int ev;
        int64_t step;
        if (shift_due) {
            ev = EV_SHIFT;
            step = 0;
        } else if (ack_due) {
            ev = EV_ACK;
            step = 0;
        } else {
            if (s.shift_active && s.shift_remaining > 0 && s.shift_remaining <= budget) {
                ev = EV_SHIFT;
                step = s.shift_remaining;
            } else {
                ev = EV_END;
                step = budget;
            }
            // An acknowledge wins if it comes before the chosen step, or exactly at the end of the
            // budget. On a tie with a shift, the shift goes first.
            if (s.pending_ack && s.ack_remaining > 0 &&
                (s.ack_remaining < step || (s.ack_remaining == step && ev == EV_END))) {
                ev = EV_ACK;
                step = s.ack_remaining;
            }
        }
        if (s.shift_active) s.shift_remaining -= (int32_t)step;
        if (s.pending_ack) s.ack_remaining -= (int32_t)step;
        budget -= step;
        if (ev == EV_END) return;
        if (ev == EV_SHIFT)
            shift_complete();
        else
            ack_event();
    }
}

// Counts calls, not cycles: each sio_tick takes one step whatever its argument, and so does each
// register access through sio_tick(0).
void countdown_step() {
    if (!s.irq_pending || s.irq_countdown <= 0) return;
    if (--s.irq_countdown != 0) return;
    s.stat |= SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK | SIO_STAT_IRQ;
    s.irq_pending = 0;
    s.ack_visible_reads = kAckVisibleReads;
    uint32_t before = sio_env_i_stat();
    raise_irq(1);
    sio_diag_irq_record(before);
}

void data_write(uint8_t byte) {
    s.tx_data = byte;
    g_sio_counters.tx_writes++;
    g_sio_counters.last_ctrl_on_tx = s.ctrl;
    if ((s.ctrl & CTRL_SELECT) && byte == 0x81) sio_diag_handoff_arm();
    if (sio_diag_handoff_is_armed() && (byte == 0x52 || byte == 0x53 || byte == 0x81 || byte == 0x57))
        sio_diag_handoff(4, byte);
    // With transmit disabled the byte is remembered in tx_data but never reaches a device.
    if (!(s.ctrl & CTRL_TX_ENABLE)) {
        g_sio_counters.tx_gated++;
        return;
    }
    // Optional path for pad bytes: the device answers within the write itself, so rx_data is ready
    // at once. Card traffic always stays on the paced path.
    if (sio_pad_sync_rx() && s.active_device != SIO_DEV_CARD &&
        (byte == 0x01 || s.active_device == SIO_DEV_PAD || s.bus_owner == 2)) {
        uint16_t before = s.stat;
        cancel_engine();
        s.bus_owner = 2;
        s.bus_byte_index++;
        s.timing_active = 0;
        sio_process_byte(byte);
        // The acknowledge is still hidden and delivered 1258 cycles later, as a paced byte's would
        // be.
        if ((s.stat & SIO_STAT_ACK) && (s.ctrl & CTRL_ACK_IRQ)) {
            s.stat &= (uint16_t) ~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK);
            s.pending_ack = 1;
            s.ack_remaining = kSyncAckDelay;
            s.pending_ack_irq_en = 1;
            s.timing_active = 1;
        } else {
            s.stat |= SIO_STAT_RESET;
        }
        sio_diag_arm_audit(before);
        return;
    }
    // The first byte of a selection names the bus owner: 1 for card, 2 for pad, 3 for anything
    // else.
    if (s.bus_byte_index == 0) s.bus_owner = byte == 0x81 ? 1 : (byte == 0x01 ? 2 : 3);
    s.bus_byte_index++;
    // One byte shifts and one waits behind it; a third is dropped. TX_DONE stays clear until the
    // waiting byte moves up.
    if (s.shift_active) {
        if (s.tx_buffered) {
            g_sio_counters.pace_tx_writes_dropped_busy++;
            return;
        }
        s.tx_buffered = 1;
        s.tx_buffer = byte;
        s.tx_buffer_ack_irq_en = ctrl_ack_irq();
        s.stat &= (uint16_t)~SIO_STAT_TX_DONE;
        g_sio_counters.pace_tx_writes_buffered++;
        return;
    }
    s.shift_byte = byte;
    s.shift_active = 1;
    s.shift_remaining = kByteCycles;
    s.shift_ack_irq_en = ctrl_ack_irq();
    s.stat &= (uint16_t) ~(SIO_STAT_TX_READY | SIO_STAT_TX_DONE);
    s.timing_active = 1;
}

// Ends the exchange for both slots. Of the card record only the flag is saved to its slot, which
// must happen before active_device is cleared; load_card brings it back next time.
void end_selection() {
    if (s.active_device == SIO_DEV_CARD && s.mc.state != 0) sio_diag_txn_close(SIO_TXN_OTHER_END);
    if (s.active_device == SIO_DEV_CARD && s.mc_slot <= 1) s.mc_slots[s.mc_slot].flag = s.mc.flag;
    s.mc.state = 0;
    for (SioCardTxn& p : s.mc_slots) {
        p.state = 0;
        p.cmd = 0;
        p.sector = 0;
        p.data_idx = 0;
        p.checksum = 0;
    }
    pad_protocol_reset();
    s.active_device = SIO_DEV_NONE;
    cancel_engine();
    s.bus_owner = 0;
    s.bus_byte_index = 0;
    s.timing_active = 0;
    s.stat |= SIO_STAT_RESET;
}

// Assigns the status rather than adding to it, so raised IRQ and ACK bits vanish. Unlike
// end_selection it also cancels the access-counted interrupt.
void port_reset() {
    if (s.mc.state != 0) note_abort();
    sio_diag_txn_close(SIO_TXN_PORT_RESET);
    s.stat = SIO_STAT_RESET;
    s.mode = 0;
    s.ctrl = 0;
    s.baud = 0;
    pad_protocol_reset();
    s.mc.state = 0;
    s.mc_slots[0].state = 0;
    s.mc_slots[1].state = 0;
    s.active_device = SIO_DEV_NONE;
    s.irq_pending = 0;
    s.irq_countdown = 0;
    s.ack_visible_reads = 0;
    cancel_engine();
    s.bus_owner = 0;
    s.bus_byte_index = 0;
    s.timing_active = 0;
}

// Later tests use old and value, not s.ctrl, because port_reset has zeroed the register by then. A
// write of 0x40 over a selected port thus resets it and also ends the selection.
void ctrl_write(uint16_t value) {
    uint16_t old = s.ctrl;
    s.ctrl = value;
    if (value & CTRL_ACK) {
        // Clears status bits 7 and 9.
        s.stat &= 0xFD7F;
        s.ack_visible_reads = 0;
    }
    if (value & CTRL_RESET) port_reset();
    // A new selection restarts the byte index, so its first byte chooses the owner again.
    if (!(old & CTRL_SELECT) && (value & CTRL_SELECT)) {
        s.bus_owner = 0;
        s.bus_byte_index = 0;
    }
    if ((old & CTRL_TX_ENABLE) && !(value & CTRL_TX_ENABLE) && (s.shift_active || s.tx_buffered || s.pending_ack)) {
        cancel_engine();
        if (!(value & CTRL_SELECT)) {
            s.bus_owner = 0;
            s.bus_byte_index = 0;
        }
        s.timing_active = 0;
        s.stat |= SIO_STAT_RESET;
    }
    if ((old & CTRL_SELECT) && !(value & CTRL_SELECT)) end_selection();
}

// Cycles for which a status read changes nothing and answers the same; 0 when unsure. An
// access-counted interrupt or acknowledge makes every read count.
uint32_t status_quiet_cycles() {
    // The answer is the nearest event: 500 cycles of shift and 170 of acknowledge give 170.
    // 0xFFFFFFFF means no timed event is running.
    if ((s.irq_pending && s.irq_countdown > 0) || s.ack_visible_reads > 0) return 0;
    uint32_t d = 0xFFFFFFFFu;
    if (!s.timing_active) return d;
    if (s.shift_active) {
        if (s.shift_remaining <= 0) return 0;
        d = (uint32_t)s.shift_remaining;
    }
    if (s.pending_ack) {
        if (s.ack_remaining <= 0) return 0;
        if ((uint32_t)s.ack_remaining < d) d = (uint32_t)s.ack_remaining;
    }
    return d;
}

}  // namespace

// The environment is read on the first call only; later changes to the variable have no effect.
bool sio_pad_sync_rx() {
    static int cached = -1;
    if (cached < 0) {
        cached = env_switch_is_one("PSX_SIO_PAD_SYNC_RX") ? 1 : 0;
    }
    return cached != 0;
}

// The zero fill must come first, as it would wipe the nonzero defaults set after it.
void sio_init() {
    std::memset(&s, 0, sizeof(s));
    s.rx_data = 0xFF;
    s.stat = SIO_STAT_RESET;
    pad_init_all();
    for (SioCardTxn& p : s.mc_slots) p.flag = 0x08;
    sio_diag_reset_open_txn();
}

void sio_reset() { sio_init(); }
void sio_shutdown() {}

uint32_t sio_read(uint32_t address) {
    count_access();
    // Must be computed before sio_tick and the read itself, which use up the very counts it
    // checks.
    const uint32_t quiet = address == 0x1F801044u ? status_quiet_cycles() : 0;
    sio_tick(0);
    uint32_t off = address - 0x1F801040u;
    // Rotates the offset right by one, so odd addresses get bit 31 and fall to the default.
    // 0x1F80104A has offset 10 and index 5, the control register.
    uint32_t index = (off >> 1) | (off << 31);
    switch (index) {
    case 0: {
        uint8_t v = s.rx_data;
        s.stat &= (uint16_t)~SIO_STAT_RX_READY;
        if (s.active_device == SIO_DEV_CARD && s.mc.state >= 10 && s.mc.state <= 12)
            sio_env_card_data_watch(v, s.mc.state, s.mc.data_idx, s.mc_slot);
        return v;
    }
    case 2: {
        uint16_t v = s.stat;
        if (quiet) mmio_note_quiet(quiet);
        // The value was copied first, so the read that spends the last count still shows ACK: with
        // 2 visible reads, the third no longer does.
        if (s.ack_visible_reads > 0 && --s.ack_visible_reads == 0) s.stat &= (uint16_t)~SIO_STAT_ACK;
        return v;
    }
    case 4:
        return s.mode;
    case 5:
        return s.ctrl;
    case 7:
        return s.baud;
    default:
        return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    sio_env_log_sio_write(address, value);
    switch (address - 0x1F801040u) {
    case 0x0:
        data_write((uint8_t)value);
        break;
    case 0x8:
        s.mode = (uint16_t)value;
        break;
    case 0xA:
        ctrl_write((uint16_t)value);
        break;
    case 0xE:
        s.baud = (uint16_t)value;
        break;
    default:
        break;
    }
    sio_tick(0);
}

void sio_tick(int32_t cycles) {
    if (cycles > 0) sio_pace_walk(cycles);
    countdown_step();
}

// Unlike sio_tick this takes no countdown step, and it costs almost nothing while the port is
// idle.
void sio_advance(uint32_t cycles) {
    if (cycles == 0) return;
    g_sio_counters.advance_called++;
    if (!s.timing_active) return;
    g_sio_counters.advance_with_work++;
    sio_pace_walk(cycles);
}

// Gives the earliest event that could lead to an interrupt. A shift counts too, since its end
// schedules the acknowledge: 900 left on the shift and 120 on the acknowledge give 120.
uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & 0x80)) return 0xFFFFFFFFu;
    uint32_t d = (s.irq_pending && s.irq_countdown > 0) ? (uint32_t)s.irq_countdown : 0xFFFFFFFFu;
    if (s.timing_active) {
        if (s.pending_ack && s.ack_remaining > 0 && (uint32_t)s.ack_remaining < d) d = (uint32_t)s.ack_remaining;
        if (s.shift_active && s.shift_remaining > 0 && (uint32_t)s.shift_remaining < d) d = (uint32_t)s.shift_remaining;
    }
    return d;
}

int sio_timing_active(void) { return s.timing_active != 0; }

void sio_tick_quantum() { sio_tick(64); }

int sio_card_protocol_active(void) { return s.mc.state != 0 || s.mc_slots[0].state != 0 || s.mc_slots[1].state != 0; }

// Holds while the sequence number from sio_get_seq keeps moving. Once it stands still for
// kHoldLimit cycles the answer turns false, so a stalled transaction cannot hold forever; a new
// number restarts the wait.
bool sio_hold_present_for_card() {
    if (!sio_card_protocol_active()) {
        s.hold_armed = 0;
        return false;
    }
    uint32_t seq = sio_get_seq();
    if (s.hold_armed && seq == s.hold_seq) return psx_get_cycle_count() - s.hold_cycle < kHoldLimit;
    s.hold_seq = seq;
    s.hold_cycle = psx_get_cycle_count();
    s.hold_armed = 1;
    return true;
}

// These peeks have no side effects: unlike sio_read they neither tick the port, clear RX_READY nor
// use up visible ACK reads.
uint16_t sio_peek_stat() { return s.stat; }
uint16_t sio_peek_ctrl() { return s.ctrl; }
uint8_t sio_peek_rx_data() { return s.rx_data; }
int32_t sio_peek_ack_visible_reads() { return s.ack_visible_reads; }
