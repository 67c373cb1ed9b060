// Machine set-up shared by the benchmarks that drive the core directly.
#pragma once

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/machine/machine.h"

// Starts the machine core with a ROM of zeros and `cpu` as its fresh CPU record: memory, the
// interrupt controller, a reset clock, an empty instruction cache and idle CPU timing. The
// devices in `with` (MACHINE_* bits) are started too; the rest are left to the benchmark.
inline void bench_start_machine(CPUState* cpu, uint32_t with = 0) {
    MachineOptions m{};
    m.leave_out = (MACHINE_GPU | MACHINE_DEVICES | MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS) & ~with;
    machine_start(&m, cpu);
}
