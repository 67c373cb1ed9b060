// A read-only view of the bus's shared records (interrupt lines, clock, RAM, store traces) for
// the diagnostics, the renderers and the frontend's post-load probe above it, so that they name none of its
// globals. Each field refers to the live
// global, so a read through the view sees exactly what a direct read would.
#pragma once

#include "runtime/bus/bios_image.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"

struct BusView {
  const decltype(::g_plp_adv_calls)& plp_adv_calls;
  const decltype(::g_plp_adv_max_chunk)& plp_adv_max_chunk;
  const decltype(::g_plp_adv_sum)& plp_adv_sum;
  const decltype(::g_plp_svc_calls)& plp_svc_calls;
  const decltype(::g_d44_ring)& d44_ring;
  const decltype(::g_d44_seq)& d44_seq;
  const decltype(::g_debug_current_func_addr)& debug_current_func_addr;
  const decltype(::g_debug_last_store_pc)& debug_last_store_pc;
  const decltype(::g_dirty_safe_resume_pc)& dirty_safe_resume_pc;
  const decltype(::g_psx_cyc_batch)& psx_cyc_batch;
  const decltype(::g_psx_hblank_cycles)& psx_hblank_cycles;
  const decltype(::g_psx_last_fn_entry)& psx_last_fn_entry;
  const decltype(::g_psx_lines_per_frame)& psx_lines_per_frame;
  const decltype(::g_psx_ram)& psx_ram;
  const decltype(::g_psx_ram_mask)& psx_ram_mask;
  const decltype(::g_psx_ram_size)& psx_ram_size;
  const decltype(::g_psx_store_traces)& psx_store_traces;
  const decltype(::g_psx_vblank_cycles)& psx_vblank_cycles;
  const decltype(::g_vblank_ack_count)& vblank_ack_count;
  const decltype(::g_vblank_raise_count)& vblank_raise_count;
  const decltype(::i_mask)& i_mask;
  const decltype(::i_stat)& i_stat;
  const decltype(::g_psx_exact_switches)& psx_exact_switches;
  const decltype(::psx_bios_image)& psx_bios_image;
  const decltype(::psx_cycle_count)& psx_cycle_count;
  const decltype(::psx_cycle_sample_hook)& psx_cycle_sample_hook;
  const decltype(::psx_cycle_sample_period)& psx_cycle_sample_period;
};

// The view; it never changes, so callers may keep the reference.
const BusView& bus_view(void);

// What diagnostics set on the bus: their store-trace bits, the cycle sampler and the last
// function entry the crash trace names.
void bus_set_store_trace_bits(uint32_t bits, int on);  // sets or clears `bits` of the trace mask
void bus_set_cycle_sample_hook(PsxCycleSampleHook hook, uint32_t period);
void bus_set_last_fn_entry(uint32_t address);
void bus_set_event_step_conservative(int32_t on);
// The RAM read watch: compiled code then loads through the bus, which reports the reads.
void bus_set_read_watch(int32_t on);
// The post-load probe's cycle counters: on clears them and starts counting, off stops.
void bus_set_plp_cycle_diag(int32_t on);

// "Now" in guest cycles, unflushed charges included (psx_get_cycle_count, out of line).
uint64_t bus_cycle_now(void);
