// Interrupt controller (I_STAT / I_MASK mirrored into CAUSE bit 10), the vertical-blank
// event, SPU sample events and NTSC/PAL video timing.
#pragma once

#include <cstdint>

extern "C" {

enum {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SPU = 9,
};

// Shared: the interrupt lines: read and raised inline by the core and the devices per access.
extern uint32_t i_stat;
extern uint32_t i_mask;
extern uint32_t g_psx_vblank_cycles;    // 564,480 NTSC / 677,376 PAL
extern uint32_t g_psx_hblank_cycles;    // 2,146 NTSC / 2,157 PAL; shared: the timers' advance tests it on every call
extern uint32_t g_psx_lines_per_frame;  // 263 NTSC / 314 PAL
extern uint64_t g_vblank_raise_count;
extern uint64_t g_vblank_ack_count;

// The execution core's phase (0 compiled, 1 interpreting, 2 native overlay, 3 nested host call),
// which the GPU below the core sets around a host call, and the resume pc of its interpreted run
// at the safe point: reset with the interrupt state here.
// Shared: what is running (compiled, interpreted, overlay, host call), set per dispatch by the
// core.
extern int32_t g_exec_phase;
// Shared: the core's resume point, set per dispatch; the checkpoint and the self-check keep it.
extern uint32_t g_dirty_safe_resume_pc;
// The core's dispatcher invocations running and the key of the BIOS function it dispatched last,
// reset and recorded with the interrupt state here.
// Shared: counted per dispatch by the core and by BIOS modules through their slot table.
extern int32_t g_psx_dispatch_depth;
// Shared: stamped per call by compiled code; devices and the frontend name it in traces.
extern uint32_t g_debug_current_func_addr;

// Raises line n: sets bit n of i_stat and refreshes CAUSE.
void psx_irq_raise(uint32_t line, uint32_t detail);
void psx_irq_refresh_cause_ip2(void);
void psx_irq_set_cause_ptr(uint32_t* cause);

// MMIO side of the two registers. value/lane_mask already placed in their lane.
void interrupt_write_stat_ack(uint32_t value, uint32_t lane_mask);
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width);

struct PsxImaskTraceRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func;
    uint32_t store_pc;
    uint8_t width;
    uint8_t line7_on;
    uint8_t line7_off;
    uint8_t in_exception;
};
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const PsxImaskTraceRecord* memory_get_imask_trace(int* next_index, uint32_t* total);

typedef void (*PsxAudioPumpFn)(void);
void psx_set_midframe_audio_pump(PsxAudioPumpFn fn);

void interrupts_service_scheduled_events(void);
void interrupts_advance_cycles(uint32_t n);
uint32_t interrupts_cycles_to_vblank(void);
// As interrupts_cycles_to_vblank, but a vertical blank that is due and held back (while an
// exception is handled, or by a card or pad transfer) is as far as the earliest cycle the hold
// can end by itself within one device service: never for an exception, the stall limit for a
// transfer. A transfer's own progress comes at the serial port's events, which bound a service's
// steps already; a guest access services the devices again.
uint32_t interrupts_cycles_to_vblank_release(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t v);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
uint32_t cycles_to_next_event(void);

int psx_video_timing_set_pal(int flag);
int psx_video_timing_is_pal(void);
uint32_t psx_video_timing_generation(void);

void interrupts_init(void);
void interrupts_reset(void);     // interrupts_init, then CAUSE bit 10 follows the cleared lines
void interrupts_shutdown(void);  // holds nothing to give back
void interrupts_resync_after_restore(void);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);

// Interrupt snapshot section: 12 bytes (8-byte sections are accepted on load).
uint32_t interrupts_snapshot_bytes(void);
void interrupts_snapshot_write(uint8_t* dst);
int interrupts_snapshot_read(const uint8_t* src, uint32_t len);

}  // extern "C"
