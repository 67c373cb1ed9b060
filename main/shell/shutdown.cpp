/*
 * Ends a run in two stages: first the runtime's services, then the renderer, window and SDL
 * objects. When the guest returns, finish_guest_run writes the trace, may halt for inspection,
 * prints the completion lines and only then calls shell_shutdown. That order matters because the
 * trace reads registers and guest memory through the CPU state, which needs the machine still
 * running. shell_shutdown can also be called alone, and then no trace is written.
 */
#include "main/shell/shutdown.h"

#include <cstdio>

#include "content/gpu_hd_textures.h"
#include "diag/diag.h"
#include "main/frontend/local_mouse.h"
#include "main/frontend/netplay.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/host_shell.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/host_audio.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/exec_view.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/scheduler.h"
#include "runtime/machine/machine.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"

namespace {
const ExecView& xv = exec_view();
}  // namespace

int write_exit_trace(const char* path, CPUState* cpu) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    // Read once, so that the printed count and the tail below agree. It is the number the next
    // record will get, which makes seq - 1 the newest one.
    const uint64_t seq = xv.fntrace_seq;
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu->pc, cpu->gpr[31], cpu->gpr[29], static_cast<unsigned long long>(seq));
    // With seq at 1000 the tail covers records 872 to 999. With seq at 5 it covers 0 to 4, and
    // with seq at 0 the list is empty.
    const uint64_t n = seq < 128 ? seq : 128;
    for (uint64_t s = seq - n; s < seq; ++s) {
        // Masking turns a sequence number into a ring index only while PSX_FNTRACE_RING_SIZE is a
        // power of two. The ring must also hold at least 128 records, or the tail would show the
        // same slot twice.
        const PsxFntraceRecord& r = xv.fntrace_ring[s & (PSX_FNTRACE_RING_SIZE - 1)];
        std::fprintf(
            f,
            "    "
            "{\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\"}%s\n",
            static_cast<unsigned long long>(s), r.frame, r.target, r.ra, r.sp, r.a0, r.a1, s + 1 < seq ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    // Rounded down to a word boundary, so a misaligned stack pointer still gives word-aligned
    // reads.
    const uint32_t base = cpu->gpr[29] & ~3u;
    // Covers 16 words below the stack pointer and 24 from it upward. A negative offset relies on
    // unsigned wrap-around: base 0x801FFF00 with -64 gives 0x801FFEC0. If these bounds change, the
    // comma test below must change with them to keep the JSON valid.
    for (int off = -64; off <= 92; off += 4) {
        const uint32_t addr = base + static_cast<uint32_t>(off);
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, cpu->read_word(addr),
                     off < 92 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
    return 1;
}

void shutdown_runtime(void) {
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    if (gpu_hd_textures_active()) gpu_hd_textures_shutdown();  // texture dumps still pending are written first
    autocompile_finish(AUTOCOMPILE_EXIT_WAIT_MS);  // a run still at work leaves its libraries for the next start
    overlay_cache_report_exit();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    host_audio_shutdown();  // closes the stream before the resampler buffers it reads
    machine_stop();         // the devices in the reverse of their start order, after the audio stream
    close_controller();
    debug_server_shutdown();
}

void host_video_teardown(void) {
    // The GL renderer is shut down while the windows still exist, since releasing GL objects needs
    // a live context.
    if (frontend_gl_active()) gl_renderer_shutdown();
    frontend_set_gl_active(0);
    frontend_release_texture();
    // The order runs from dependent to owner: texture, renderer, window, then SDL itself. Each
    // stored handle is set to null after its object is destroyed, so later code cannot pick up a
    // stale one.
    psx_sdl_renderer_destroy(frontend_renderer());
    frontend_set_renderer(nullptr);
    psx_sdl_destroy_window(frontend_window());
    frontend_set_window(nullptr);
    psx_sdl_destroy_window(frontend_headless_gl_window());
    frontend_set_headless_gl_window(nullptr);
    psx_sdl_quit();
}

void shell_shutdown(void) {
    shutdown_runtime();
    host_video_teardown();
}

int finish_guest_run(CPUState* cpu) {
    (void)psx_return_to_lobby_requested();
    // The result is ignored, so a folder that cannot be written to does not hold up the exit.
    // Writing the trace before the halt below means the file is already there during inspection.
    write_exit_trace("psx_cps_exit_trace.json", cpu);
    if (env_switch_read("PSX_EXIT_HALT", false))
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit — inspect live)");
    std::printf("morvex runtime: execution completed, PC=0x%08X\n", cpu->pc);
    std::printf(
        "morvex runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X reason=%u "
        "iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
        static_cast<unsigned long long>(xv.slice_fired), static_cast<unsigned long long>(xv.slice_irq_taken),
        static_cast<unsigned long long>(xv.dirty_ram_insns_run), xv.slice_exit_pc, xv.slice_exit_reason, xv.slice_exit_iter,
        xv.slice_exit_dispatchable, xv.slice_exit_dirty, xv.slice_exit_in_text, xv.slice_exit_want);
    // Flushed before the teardown, so the completion lines are out even if releasing a service
    // stalls.
    std::fflush(stdout);
    shell_shutdown();
    return 0;
}
