// Savestate images: the checked loader over a freshly started machine, then the same
// resynchronisation a slot load does, then a few thousand cycles of running.
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "savestate/boot_state.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPUState* cpu = fuzz::start_machine();
    if (!boot_state_load_buffer(data, size, fuzz::kStateChecksum, fuzz::kStateEntry, cpu)) return 0;
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    fuzz::run_machine(4000);
    gpu_read_gpustat();
    return 0;
}
