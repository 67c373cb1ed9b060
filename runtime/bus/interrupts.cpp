// Interrupt controller, vertical-blank events, SPU sample events and video timing.
#include "runtime/bus/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/bus_rooms.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/exec/env_table.h"
#include "runtime/links/diag_links.h"

extern "C" {
// The execution core's dispatch depth, resume point and last BIOS function: reset and recorded
// with the interrupt state here.
int32_t g_psx_dispatch_depth;
// Its phase, which the GPU below the core sets around a host call.
int32_t g_exec_phase;
uint32_t g_dirty_safe_resume_pc;
uint32_t g_debug_current_func_addr;

uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint32_t g_psx_vblank_cycles = 564480;
// The line length is not an exact divisor of the frame: 2,146 x 263 is 564,398, slightly under
// 564,480. The three timing values change together in psx_video_timing_set_pal.
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_vblank_raise_count = 0;
uint64_t g_vblank_ack_count = 0;
}

namespace {

constexpr uint32_t kLineBits = 0x7FFu;
constexpr uint32_t kSpuSamplePeriod = 768;  // 33,868,800 Hz / 44,100 Hz
constexpr int kImaskTraceSize = 4096;

uint32_t* s_cause_ptr = nullptr;
// Can exceed one frame's length while a vertical blank is held back; the excess is kept and paid
// out later.
uint32_t cycles_since_vblank = 0;
// One second of the CPU clock: far more than a card transfer ever holds vblank back.
constexpr uint32_t kMostHeldVblankCycles = 33868800u;
int s_pal = 0;
uint32_t s_generation = 0;
PsxAudioPumpFn s_midframe_audio_pump = nullptr;
// The last serial sequence number seen and the cycle at which it changed. Together they tell a
// transfer that is progressing from one that has stalled.
uint32_t last_sio_seq_seen = 0;
uint64_t last_sio_progress_cycle = 0;
PsxImaskTraceRecord imask_trace[kImaskTraceSize];
int imask_trace_idx = 0;
uint32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;
// -1 until the environment has been read, then 0 or 1.
int s_spu_sample_events_enabled = -1;

// Only the exact text "0" turns the events off; an unset variable or another value leaves them on.
[[gnu::noinline]] void spu_sample_events_resolve() {
    const char* e = env_get("PSX_SPU_SAMPLE_EVENTS");
    s_spu_sample_events_enabled = (e && std::strcmp(e, "0") == 0) ? 0 : 1;
}

// Asked twice at every device service: the environment is read once, out of line.
inline bool spu_sample_events_enabled() {
    if (s_spu_sample_events_enabled < 0) spu_sample_events_resolve();
    return s_spu_sample_events_enabled == 1;
}

}  // namespace

extern "C" {

// Recomputes the bit from both registers instead of latching it, so it has to run after each
// change to i_stat or i_mask. Until a CAUSE pointer is set it does nothing.
void psx_irq_refresh_cause_ip2(void) {
    if (!s_cause_ptr) return;
    if (i_stat & i_mask & kLineBits)
        *s_cause_ptr |= PSX_CAUSE_IP2;
    else
        *s_cause_ptr &= ~PSX_CAUSE_IP2;
}

void psx_irq_raise(uint32_t line, uint32_t detail) {
    // The remainder keeps the shift inside 32 bits, where a larger shift would be undefined.
    i_stat |= 1u << (line % 32);
    psx_irq_refresh_cause_ip2();
    g_diag_links.device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

// A 0 bit acknowledges a line and a 1 bit keeps it; bits outside the written lane are forced to 1
// so they survive. With i_stat 0x89, a byte write of 0xFE in lane 0xFF leaves 0x88 and counts one
// vblank acknowledge.
void interrupt_write_stat_ack(uint32_t value, uint32_t lane_mask) {
    uint32_t v = value | ~lane_mask;
    uint32_t old = i_stat;
    i_stat = old & (v | ~kLineBits);
    if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width) {
    uint32_t old = i_mask;
    // Bits outside the lane keep their old value, so a byte or half write changes only its own
    // part of the mask.
    uint32_t now = ((old & ~lane_mask) | (value & lane_mask)) & kLineBits;
    i_mask = now;
    PsxImaskTraceRecord& r = imask_trace[imask_trace_idx];
    r.old_mask = old;
    r.new_mask = now;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.width = (uint8_t)width;
    r.line7_on = !(old & 0x80u) && (now & 0x80u);
    r.line7_off = (old & 0x80u) && !(now & 0x80u);
    r.in_exception = (uint8_t)(g_bus_rooms.in_exception() != 0);
    if (r.line7_on) ++imask_bit7_set_count;
    if (r.line7_off) ++imask_bit7_clear_count;
    imask_trace_idx = (imask_trace_idx + 1) % kImaskTraceSize;
    ++imask_trace_count;
    // The port is told after i_mask already holds the new value. CAUSE is refreshed last, so it
    // also reflects a line raised during this call.
    g_psx_device_ops.sio_card_handoff_on_imask(old, now);
    psx_irq_refresh_cause_ip2();
}

uint32_t memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }
// Returns the live ring, not a copy. *next_index is the slot written next, which holds the oldest
// record once *total has reached 4096.
const PsxImaskTraceRecord* memory_get_imask_trace(int* next_index, uint32_t* total) {
    if (next_index) *next_index = imask_trace_idx;
    if (total) *total = imask_trace_count;
    return imask_trace;
}

void psx_set_midframe_audio_pump(PsxAudioPumpFn fn) {
    s_midframe_audio_pump = fn;
    psx_devices_touch(PSX_DEV_ALL);  // the SPU sample event comes or goes with it
}

uint32_t interrupts_cycles_to_vblank_release(void) {
    if (cycles_since_vblank < g_psx_vblank_cycles) return g_psx_vblank_cycles - cycles_since_vblank;
    if (g_bus_rooms.in_exception()) return 0xFFFFFFFFu;
    // With no transfer the blank can be released now. A changed sequence number also answers 0, so
    // that the service runs and notes the progress.
    if (!g_psx_device_ops.sio_card_protocol_active() || g_psx_device_ops.sio_get_seq() != last_sio_seq_seen) return 0;
    const uint64_t stall_at = last_sio_progress_cycle + 10ull * g_psx_vblank_cycles;
    const uint64_t now = psx_get_cycle_count();
    if (now >= stall_at) return 0;
    // Capped one below 0xFFFFFFFF, because that value would read as no event at all.
    return stall_at - now > 0xFFFFFFFEull ? 0xFFFFFFFEu : (uint32_t)(stall_at - now);
}

void interrupts_service_scheduled_events(void) {
    // Progress is noted before the early return below, so the stall clock stays right even on
    // calls where no frame is due.
    uint32_t seq = g_psx_device_ops.sio_get_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
    // Asked only when a frame is due: nearly every call finds none.
    if (cycles_since_vblank < g_psx_vblank_cycles || g_bus_rooms.in_exception()) return;
    // Pays out one vblank per whole frame accumulated. At 564,480 cycles a frame, a count of
    // 1,200,000 gives two and leaves 71,040, so subtracting instead of zeroing keeps the phase.
    // The hold is tested again on each turn.
    while (cycles_since_vblank >= g_psx_vblank_cycles) {
        // A memory-card or pad transfer holds the frame back until it ends or stalls.
        if (g_psx_device_ops.sio_card_protocol_active() &&
            psx_get_cycle_count() - last_sio_progress_cycle < 10ull * g_psx_vblank_cycles)
            break;
        cycles_since_vblank -= g_psx_vblank_cycles;
        // The frame's host work (presentation, input, menus, loads) may reach any device.
        psx_devices_touch(PSX_DEV_ALL);
        g_bus_rooms.safe_point_note_vblank();
        uint64_t now = psx_get_cycle_count();
        g_diag_links.event_ring_record_aux(10, 16, (uint32_t)now);
        g_diag_links.event_ring_record_aux(9, 16, (uint32_t)(now + g_psx_vblank_cycles));
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        // The device trace notes the raise once, when the GPU's vertical blank raises line 0.
        ++g_vblank_raise_count;
        g_diag_links.event_ring_record(3, 0);
        g_psx_device_ops.gpu_vblank_tick();
        g_bus_rooms.cycle_scale_vblank();
        if (s_midframe_audio_pump) s_midframe_audio_pump();
    }
}

void interrupts_advance_cycles(uint32_t n) {
    cycles_since_vblank += n;
    interrupts_service_scheduled_events();
}

uint32_t interrupts_cycles_to_vblank(void) {
    return cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - cycles_since_vblank;
}

uint32_t interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }
// Only stores the count; a value of a frame or more takes effect at the next service.
void interrupts_set_cycles_since_vblank(uint32_t v) { cycles_since_vblank = v; }

// Samples fall on multiples of 768 of the cycle count: at cycle 1,000 the remainder is 232, so the
// answer is 536. Exactly on a multiple it answers 768, as that sample belongs to the service at
// the current cycle.
uint32_t psx_spu_sample_event_cycles_to_next(void) {
    if (!spu_sample_events_enabled() || !s_midframe_audio_pump || !(g_psx_device_ops.spu_ctrl_read() & 0x40u))
        return PSX_NO_EVENT;
    return kSpuSamplePeriod - (uint32_t)(psx_get_cycle_count() % kSpuSamplePeriod);
}

// Pumps only when the cycle count is exactly on a multiple of 768, so the caller has to stop
// there, using the distance above. A second call at the same cycle pumps again.
void psx_spu_sample_event_service(void) {
    if (!s_midframe_audio_pump || !spu_sample_events_enabled()) return;
    if ((g_psx_device_ops.spu_ctrl_read() & 0x40u) && psx_get_cycle_count() % kSpuSamplePeriod == 0)
        s_midframe_audio_pump();
}

// The smallest distance among the interrupt sources asked here. Vblank counts only while unmasked,
// and the devices receive the mask to judge for themselves. SPU sample events are not included.
uint32_t cycles_to_next_event(void) {
    uint32_t best = PSX_NO_EVENT;
    if (i_mask & 1u) best = interrupts_cycles_to_vblank();
    uint32_t d = g_psx_device_ops.timers_cycles_to_irq(i_mask);
    if (d < best) best = d;
    d = g_psx_device_ops.cdrom_cycles_to_irq(i_mask);
    if (d < best) best = d;
    d = g_psx_device_ops.dma_cycles_to_irq(i_mask);
    if (d < best) best = d;
    d = g_psx_device_ops.sio_cycles_to_irq(i_mask);
    if (d < best) best = d;
    return best;
}

// Returns 1 only when the standard really changes, and then bumps the generation so that users of
// the timing can notice. cycles_since_vblank is kept: a count of 600,000 is short of a PAL frame
// but already due after a switch to NTSC.
int psx_video_timing_set_pal(int flag) {
    int pal = flag != 0;
    if (pal == s_pal) return 0;
    s_pal = pal;
    g_psx_vblank_cycles = pal ? 677376 : 564480;  // 33,868,800 / 50 and / 60
    g_psx_hblank_cycles = pal ? 2157 : 2146;
    g_psx_lines_per_frame = pal ? 314 : 263;
    psx_devices_touch(PSX_DEV_ALL);  // the line clock of counter 1
    ++s_generation;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
uint32_t psx_video_timing_generation(void) { return s_generation; }

// Reads the serial port's sequence through the device table, so the table in force at this moment
// sets the baseline. The PAL/NTSC choice and the audio pump are kept.
void interrupts_init(void) {
    i_stat = 0;
    i_mask = 0;
    cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    g_bus_rooms.safe_point_reset();
    g_psx_dispatch_depth = 0;
    g_dirty_safe_resume_pc = 0;
    last_sio_seq_seen = g_psx_device_ops.sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

// A reset while the CPU runs must not leave CAUSE pointing at lines that are gone.
void interrupts_reset(void) {
    interrupts_init();
    psx_irq_refresh_cause_ip2();
}
void interrupts_shutdown(void) {}

// Restarts the stall clock from the restored cycle count; a transfer restored in mid-flight thus
// gets the full ten frames before it counts as stalled.
void interrupts_resync_after_restore(void) {
    g_bus_rooms.safe_point_resync_after_restore();
    g_dirty_safe_resume_pc = 0;
    last_sio_seq_seen = g_psx_device_ops.sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
    g_ls_suppress_record = 0;
    g_psx_device_ops.gpu_vblank_clear_deferred_present();
}

// A 64-bit FNV-1a step over each byte, low byte first, so the host's byte order does not matter.
// The seed allows chaining with other hashes; both sides of a comparison need the same field
// order.
uint64_t interrupts_cosim_hash(uint64_t seed) {
    uint64_t h = seed;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
    for (int i = 0; i < 4; ++i) mix((uint8_t)(cycles_since_vblank >> (8 * i)));
    for (int i = 0; i < 8; ++i) mix((uint8_t)(last_sio_progress_cycle >> (8 * i)));
    mix((uint8_t)g_bus_rooms.in_exception());
    return h;
}

void interrupts_cosim_dump(uint32_t* csv, uint32_t* in_exception) {
    if (csv) *csv = cycles_since_vblank;
    if (in_exception) *in_exception = (uint32_t)g_bus_rooms.in_exception();
}

uint32_t interrupts_snapshot_bytes(void) { return 12; }
// The field order must match interrupts_snapshot_read, and dst must have room for 12 bytes.
void interrupts_snapshot_write(uint8_t* dst) {
    SnapStream s = snap_stream(dst, interrupts_snapshot_bytes());
    snap_u32(&s, i_stat);
    snap_u32(&s, i_mask);
    snap_u32(&s, cycles_since_vblank);
}
// Everything is read into locals and checked before any state changes, so a rejected section
// leaves the controller as it was. An 8-byte section has no vblank count and starts the frame at
// 0.
int interrupts_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || (len != 12 && len != 8)) return 0;
    SnapReader r = snap_reader(src, len);
    const uint32_t stat = snap_get_u32(&r);
    const uint32_t mask = snap_get_u32(&r);
    const uint32_t since = len == 12 ? snap_get_u32(&r) : 0;
    // More than a card transfer can hold back would be paid out as a burst of vblanks in one
    // service.
    if (!r.ok || since > kMostHeldVblankCycles) return 0;
    i_stat = stat;
    i_mask = mask & kLineBits;
    cycles_since_vblank = since;
    psx_irq_refresh_cause_ip2();
    return 1;
}

}  // extern "C"
