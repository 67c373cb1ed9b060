#include "runtime/machine/machine.h"

#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/neighbours.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/spu/spu.h"
#include "runtime/spu/spu_shadow.h"

namespace {

bool s_cards_open = false;
bool s_started = false;
uint32_t s_left_out = 0;  // MACHINE_* parts the running machine was started without

}  // namespace

extern "C" {

void machine_start(const MachineOptions* o, CPUState* cpu) {
    machine_install_rooms();
    machine_stop();
    const uint32_t out = o->leave_out;
    psx_ram_reset_size_request();
    if (o->ram_8mb) psx_mod_set_main_ram_8mb(1);
    psx_cycles_reset_for_boot();
    gte_projection_reset();
    // /dev/zero reads as a ROM of zeros: memory_init wants a 512 KB file.
    memory_init(o->bios_path ? o->bios_path : "/dev/zero");
    // Frame stamps of every diagnostic record count from the BIOS load.
    s_frame_count = 0;

    // The CPU record first: devices that raise interrupts at init see its cause register.
    psx_cpu_state_init(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);

    if (!(out & MACHINE_GPU)) gpu_init();
    if (!(out & MACHINE_DEVICES)) {
        dma_init();
        mdec_init();
        timers_init();
    }
    interrupts_init();
    if (!(out & MACHINE_DEVICES)) sio_init();
    psx_event_step_conservative_env_init();
    if (!(out & MACHINE_SPU)) {
        spu_shadow_set_enabled(o->spu_hq ? 1 : 0);
        spu_init();
    }
    if (!(out & MACHINE_CDROM)) cdrom_init(o->disc_path && o->disc_path[0] ? o->disc_path : nullptr);
    if (!(out & MACHINE_CARDS) && o->memcard_dir) {
        memcard_init_slots(o->memcard_dir, o->memcard_slots);
        s_cards_open = true;
    }

    psx_icache_reset();
    psx_cpu_timing_reset(cpu);
    psx_devices_recompute_deadline();
    s_left_out = out;
    s_started = true;
}

void machine_stop(void) {
    if (s_cards_open) memcard_flush_all();
    s_cards_open = false;
    if (s_started) {
        // The reverse of the start order.
        const uint32_t out = s_left_out;
        if (!(out & MACHINE_CDROM)) cdrom_shutdown();
        if (!(out & MACHINE_SPU)) spu_shutdown();
        if (!(out & MACHINE_DEVICES)) sio_shutdown();
        interrupts_shutdown();
        if (!(out & MACHINE_DEVICES)) {
            timers_shutdown();
            mdec_shutdown();
            dma_shutdown();
        }
        if (!(out & MACHINE_GPU)) gpu_shutdown();
        s_started = false;
    }
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_ram_reset_size_request();
}

}  // extern "C"
