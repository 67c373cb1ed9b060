// The machine's rooms wired into the floors below them: the device modules into the bus's device
// table; the execution core, the devices' cycle scale, the precise geometry and the overlay
// loader into the bus's table of rooms; the DMA controller's channel 3 query into the drive's
// services; the execution core, the serial port, the MDEC, the overlay shadow and the fatal halt
// into the GPU's and the GTE's services, the GPU's widescreen answers and correction switch
// into the GTE's, and the overlay loader into the execution core's table of it.
#include "runtime/bus/bus_rooms.h"
#include "runtime/bus/device_ports.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/exec/overlay_links.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gpu/gpu_diag.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gte/gte_projection.h"
#include "runtime/gte/pgxp.h"
#include "runtime/machine/machine.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_datashard.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// Designated initialisers have to follow the order in which PsxDeviceOps declares its members, and
// a pointer left out here is null unless the struct gives it a default. A new device call
// therefore goes in at its declared position.
constexpr PsxDeviceOps kDevices = {
    .gpu_write_gp0 = gpu_write_gp0,
    .gpu_set_gp0_source = gpu_set_gp0_source,
    .gpu_write_gp1 = gpu_write_gp1,
    .gpu_read_gpustat = gpu_read_gpustat,
    .gpu_read_gpuread = gpu_read_gpuread,
    .gpu_vblank_tick = gpu_vblank_tick,
    .cdrom_read = cdrom_read,
    .cdrom_write = cdrom_write,
    .cdrom_advance = cdrom_advance,
    .cdrom_cycles_to_irq = cdrom_cycles_to_irq,
    .spu_read = spu_read,
    .spu_write = spu_write,
    .spu_ctrl_read = spu_ctrl_read,
    .timers_read = timers_read,
    .timers_write = timers_write,
    .timers_advance = timers_advance,
    .timers_cycles_to_irq = timers_cycles_to_irq,
    .dma_read = dma_read,
    .dma_write = dma_write,
    .dma_write_masked = dma_write_masked,
    .dma_advance = dma_advance,
    .dma_cycles_to_internal_event = dma_cycles_to_internal_event,
    .dma_cycles_to_irq = dma_cycles_to_irq,
    .sio_read = sio_read,
    .sio_write = sio_write,
    .sio_tick = sio_tick,
    .sio_advance = sio_advance,
    .sio_cycles_to_irq = sio_cycles_to_irq,
    .sio_card_protocol_active = sio_card_protocol_active,
    .sio_get_seq = sio_get_seq,
    .sio_card_handoff_on_imask = sio_card_handoff_on_imask,
    .mdec_read = mdec_read,
    .mdec_write = mdec_write,
    .gpu_vblank_clear_deferred_present = gpu_vblank_clear_deferred_present,
    .dma_quiescent = dma_quiescent,
    .sio_timing_active = sio_timing_active,
    .gpu_write_gp0_words = gpu_write_gp0_words,
    .dma_cycles_to_deliverable_irq = dma_cycles_to_deliverable_irq,
};

// Static storage keeps the address handed to core_install_overlay_links valid for the whole run.
// Being constexpr, the table is also filled in before any code runs, which an installation ahead
// of main depends on.
constexpr CoreOverlayLinks kOverlay = {
    .is_candidate = overlay_loader_is_candidate,
    .dispatch = overlay_loader_dispatch,
    .call_native = overlay_loader_call_native,
    .shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail,
    .shadow_escape_fixup = overlay_loader_shadow_escape_fixup,
    .shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup,
    .note_thread_switch = ds_note_thread_switch,
    .autocompile_degraded_reason = autocompile_degraded_reason,
    .fp_enabled = overlay_fp_enabled,
    .regs_snap = overlay_regs_snap,
    .fp_log = overlay_fp_log,
    .crash_status = overlay_loader_crash_status,
};

// The calls the bus makes upward: questions it asks, vblank notices, clean-up and resynchronising
// after a restored state, and hooks for written words and code. Like the tables above, it needs no
// start-up code of its own.
constexpr BusRooms kRooms = {
    .in_exception = psx_get_in_exception,
    .game_started = fntrace_is_game_started,
    .safe_point_note_vblank = psx_safe_point_note_vblank,
    .safe_point_reset = psx_safe_point_reset,
    .safe_point_resync_after_restore = psx_safe_point_resync_after_restore,
    .exec_bitmaps_clear = dirty_ram_exec_bitmaps_clear,
    .ld_delay_discard = dirty_ram_ld_delay_discard,
    .irq_ambient_resync_after_restore = dirty_ram_irq_ambient_resync_after_restore,
    .cycle_scale_vblank = psx_guest_cycle_scale_vblank,
    .cycle_scale_snapshot = psx_guest_cycle_scale_snapshot,
    .cycle_scale_restore = psx_guest_cycle_scale_restore,
    .idle_skip_reset_after_restore = psx_idle_skip_reset_after_restore,
    .pgxp_invalidate_word = pgxp_invalidate_word,
    .overlay_note_code_write = overlay_loader_note_code_write,
    .overlay_active_write_check = overlay_loader_active_write_check,
    .overlay_resync_after_restore = overlay_loader_resync_validation_after_restore,
};

// A function pointer has to match its link's return type exactly, so these two adapters stand
// between the device queries and the GPU's record. They also reduce the answer to 0 or 1.
int hold_for_card() { return sio_hold_present_for_card() ? 1 : 0; }
int mdec_recent(uint32_t frames) { return mdec_recently_active(frames) ? 1 : 0; }

// Has its value before any start-up code runs. That matters because machine_wired.cpp calls the
// installer from its own static initialiser, and the order of such initialisers between source
// files is not fixed: a flag set by run-time code could be reset to false after the installation.
// It is a plain bool, so the first call must not race with a second one.
bool s_installed = false;

}  // namespace

extern "C" {

// In a program that links machine_wired.cpp this runs before main, so it may rely only on constant
// data such as the tables above, not on objects with constructors in other source files. The later
// call from machine_start then finds the flag set and returns, leaving alone whatever has been
// installed in between.
void machine_install_rooms(void) {
    if (s_installed) return;
    // Set before the installing calls, so a call that came back in through one of them would
    // return instead of starting over.
    s_installed = true;
    psx_device_ops_install(&kDevices);
    bus_set_rooms(&kRooms);
    core_install_overlay_links(&kOverlay);
    // The braces clear the record, so a link that is not assigned is null rather than random. The
    // GPU and GTE records below start the same way. All three are locals that end with this
    // function, so their installers must take what they need before they return.
    CdromLinks drive{};
    drive.dma_active = dma_cdrom_transfer_active;
    cdrom_install_machine_links(&drive);
    GpuLinks gpu{};
    gpu.netplay_active = psx_netplay_active;
    gpu.in_exception = psx_get_in_exception;
    gpu.hold_present_for_card = hold_for_card;
    gpu.compiled_irq_resume_pc = psx_compiled_irq_resume_pc;
    gpu.last_irq_check_pc = psx_last_irq_check_pc;
    gpu.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    gpu.mdec_recently_active = mdec_recent;
    gpu.halt = psx_fatal_halt;
    gpu_install_machine_links(&gpu);
    // The GTE's widescreen and correction questions are answered by GPU functions, and reach it as
    // pointers. Only this file has to know both sides.
    GteLinks gte{};
    gte.netplay_active = psx_netplay_active;
    gte.overlay_shadow_diff_active = psx_overlay_shadow_diff_active;
    gte.halt = psx_fatal_halt;
    gte.present_native_43 = gpu_ws_present_native_43;
    gte.note_project = psx_ws_note_gte_project;
    gte.precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    gte.precise_geometry_rederive = gpu_pgxp_rederive_enable;
    gte.texture_correction_set = gpu_texture_correction_set;
    gte_install_machine_links(&gte);
}

}  // extern "C"
