// Machine set-up shared by the benchmarks that drive the core directly.
#pragma once

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/cycles.h"

// Gives `cpu` a fresh record wired to the core as at boot: status and cause registers, the
// interrupt controller, an empty instruction cache and idle CPU timing. The caller resets the clock
// before and recomputes the device deadline once its own devices are up.
inline void bench_wire_cpu(CPUState* cpu) {
  psx_cpu_state_init(cpu);
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
  interrupts_init();
  psx_icache_reset();
  psx_cpu_timing_reset(cpu);
}
