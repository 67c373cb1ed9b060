/*
 * Holds the list of known switches and is the gate through which the environment is read. env_get
 * looks up a PSX_ name in the list before it touches the environment, and ends the process when
 * the name is absent; other names go straight to getenv. The lookup is a binary search, so it
 * depends on the rows standing in strcmp order. The table is constant and nothing here writes to
 * it, so the functions share no changing state and need no set-up call. The rows only describe:
 * the default text in a row is never handed to a reader.
 */
#include "runtime/exec/env_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sorted by name. "setting": unset leaves the value the configuration files gave.
// clang-format off
constexpr EnvSwitchInfo kSwitches[] = {
    {"PSX_AA_MODE", "setting", "main/shell", "anti-aliasing mode of the OpenGL picture"},
    {"PSX_ACCURATE_BLENDING", "setting", "main/shell", "on/off: exact semi-transparent blending in the OpenGL renderer"},
    {"PSX_ANISO", "setting", "main/shell", "anisotropic filtering level of the OpenGL renderer"},
    {"PSX_AUDIO_SHADOW", "setting", "runtime/spu", "on/off: keep the SPU shadow trace for audio diagnostics"},
    {"PSX_BENCH_PROFILE", "off", "runtime/exec", "1: measure the share of host time each part of the machine takes (bench_demo)"},
    {"PSX_BENCH_WINDOW", "none", "main/frontend", "START-END frames measured by the runtime performance report"},
    {"PSX_BIOS_HLE", "setting", "main/shell", "on/off: high-level emulation of BIOS kernel calls"},
    {"PSX_BIOS_HLE_KEEP_INTRO", "setting", "main/shell", "on/off: keep the BIOS intro while kernel calls are emulated"},
    {"PSX_BLOOM", "setting", "render/gl", "bloom strength of the post-effect chain (0 off)"},
    {"PSX_CD_DMA_TRACE", "off", "runtime/cdrom", "on/off: note CD-ROM DMA transfers in the audio trace"},
    {"PSX_DEBUG_CD_REINSERT", "off", "main/frontend", "on/off: a hotkey ejects and reinserts the disc"},
    {"PSX_DEFER_SWITCH", "on", "runtime/exec", "on/off: a guest thread switch asked for inside an exception waits for the next safe point"},
    {"PSX_DEVTRACE", "off", "main/shell", "on/off: arm the device trace ring at start-up"},
    {"PSX_DEV_INPUT", "none", "main/frontend", "input device of every player: keyboard, gamepad or none"},
    {"PSX_DIRTY_ENTRY_POLL", "on", "runtime/exec", "on/off: check for interrupts at each entry into code run from RAM"},
    {"PSX_DITHERING", "setting", "main/shell", "dithering mode of the OpenGL renderer"},
    {"PSX_DYNRES", "setting", "main/shell", "on/off: dynamic internal resolution"},
    {"PSX_DYNRES_FORCE", "none", "main/frontend", "hold dynamic resolution at this level (1 up)"},
    {"PSX_DYNRES_GPU_TIMER", "on", "render/gl", "on/off: measure render cost with GPU timer queries"},
    {"PSX_DYNRES_MIN", "setting", "main/shell", "lowest scale dynamic resolution may choose"},
    {"PSX_DYNRES_TIMING", "off", "render/gl", "on/off: print the dynamic-resolution controller's timings"},
    {"PSX_DYNRES_TRACE", "none", "main/frontend", "file that receives the dynamic-resolution decisions as CSV"},
    {"PSX_EVENT_STEP_CONSERVATIVE", "off", "runtime/bus", "1: bring devices up to time one event at a time"},
    {"PSX_EXC_CLEAR_RESUME_LATCH", "1", "runtime/exec", "1 clears, 0 keeps the compiled-code resume latch at exception entry"},
    {"PSX_EXIT_HALT", "off", "main/shell", "on/off: stop with a crash report when the guest returns, for inspection"},
    {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "on", "runtime/exec", "on/off: end the run at a guest address that no code covers"},
    {"PSX_FAST_FORWARD_SPEED", "4", "main/frontend", "fast-forward speed multiple; max or 0 runs unpaced"},
    {"PSX_FIBER_STACK_KB", "1024", "runtime/exec", "stack of each guest-thread fiber in KiB"},
    {"PSX_FMV_CHROMA", "setting", "main/shell", "on/off: smooth the chroma of movie frames"},
    {"PSX_FNTRACE_ALL", "off", "runtime/exec", "on/off: record every dispatched function in the function trace"},
    {"PSX_FORCE_INTERP", "off", "runtime/bus", "on/off: run all guest code in the interpreter"},
    {"PSX_FPS_TELEMETRY", "off", "main/frontend", "on/off: print the frame-rate readout"},
    {"PSX_FRAME_BLEND", "off", "main/frontend", "1: blend consecutive frames on the software present path"},
    {"PSX_FRAME_GEN", "setting", "main/shell", "on/off: frame generation"},
    {"PSX_FRAME_GEN_METHOD", "setting", "main/shell", "frame generation method"},
    {"PSX_FRAME_INTERPOLATION", "setting", "main/shell", "0/1: temporal blending between guest frames"},
    {"PSX_FRAME_INTERPOLATION_FPS", "setting", "main/shell", "present rate of temporal blending (0, or 90 up)"},
    {"PSX_FRAME_REPORT_MS", "0", "main/frontend", "milliseconds between frame report lines (0 none)"},
    {"PSX_GEOMETRY_CORRECTION", "setting", "runtime/gte", "on/off: precise (sub-pixel) geometry"},
    {"PSX_GL_FORCE_CPU_PRESENT", "off", "main/shell", "on/off: OpenGL presents the picture composed on the CPU"},
    {"PSX_GL_HIRES_WINDOW", "none", "render/gl", "window size (WxH) the internal scale is chosen for"},
    {"PSX_GL_MAX_DIM", "0", "render/gl", "largest surface side of the OpenGL renderer (0: the driver's)"},
    {"PSX_GL_PBO_UPLOAD", "off", "render/gl", "on/off: upload video memory through pixel buffer objects"},
    {"PSX_GL_PRESENT_PROBE", "off", "render/gl", "1: record what each present drew"},
    {"PSX_GL_TEXWIN_BATCH", "setting", "main/shell", "on/off: batch draws across texture-window changes"},
    {"PSX_GL_VRAM_BUDGET_MB", "none", "render/gl", "video memory budget in MiB that caps the internal scale"},
    {"PSX_GL_WIDE_STENCIL_FULL", "off", "render/gl", "1: stencil the whole wide target, not only its margins"},
    {"PSX_GTE_FOV_SCALE", "setting", "main/shell", "field-of-view scale of the projection (above 0, at most 8)"},
    {"PSX_GUEST_CYCLE_SCALE", "setting", "main/shell", "guest cycle scale in percent (1 up)"},
    {"PSX_HEADLESS", "off", "main/shell", "on/off: run without a window, sound device or host input"},
    {"PSX_HLE_SCHEDULER", "BIOS", "runtime/exec", "on/off: the runtime's own scheduler switches guest threads (unset: as the BIOS asks)"},
    {"PSX_HOLD_PADS", "none", "main/frontend", "button words (hex) held on pads 1 and 2: W1[,W2]"},
    {"PSX_HOST_REFRESH_HZ", "display", "main/frontend", "refresh rate of the host display in Hz"},
    {"PSX_HOST_REFRESH_MAX_HZ", "display", "main/frontend", "highest refresh rate of the host display in Hz"},
    {"PSX_ICACHE", "on", "runtime/bus", "on/off: emulate the instruction cache's timing"},
    {"PSX_IDLE_SKIP", "setting", "runtime/devices", "1: skip the guest's idle loops to the next event"},
    {"PSX_INTERNAL_RESOLUTION", "setting", "main/shell", "internal resolution: native, 720p, 1080p, 1440p, 4k, 5k, 8k, display or lines"},
    {"PSX_KERNEL_BLESS", "on", "runtime/bus", "on/off: run the BIOS kernel's copied bodies natively"},
    {"PSX_KERNEL_PATCH_RANGES", "on", "runtime/bus", "on/off: honour the BIOS image's kernel patch ranges"},
    {"PSX_LANG", "setting", "content", "language of the game text translation (wins over game.toml and settings.toml)"},
    {"PSX_LOAD_DELAY", "on", "runtime/bus", "on/off: emulate the load delay slot"},
    {"PSX_LOAD_SLOT", "none", "main/shell", "savestate slot loaded once the game has started"},
    {"PSX_LOW_LATENCY_INPUT", "setting", "main/shell", "0/1: sample the pads as late in the frame as possible"},
    {"PSX_MIXED_OWNER", "on", "runtime/exec", "on/off: compiled and interpreted code may share one guest call"},
    {"PSX_MIXED_STACK_KB", "700", "runtime/exec", "host stack in KiB kept free for mixed calls (64 up)"},
    {"PSX_MMIO_WAIT", "on", "runtime/bus", "on/off: charge the wait states of device registers"},
    {"PSX_NATIVE_BLOCK", "none", "runtime/overlay", "overlay entry addresses that always run interpreted (a list)"},
    {"PSX_NETPLAY", "off", "main/frontend", "on/off: ask for a netplay session (this build has none)"},
    {"PSX_NET_BIND", "none", "main/frontend", "netplay: local address"},
    {"PSX_NET_DELAY", "setting", "main/frontend", "netplay: input delay in frames"},
    {"PSX_NET_FORCE_TURN", "off", "main/frontend", "netplay: on/off, go through a relay"},
    {"PSX_NET_GUEST_MEMCARD", "setting", "main/frontend", "netplay: on/off, the guest side uses its own memory card"},
    {"PSX_NET_HOST_SPECTATES", "setting", "main/frontend", "netplay: on/off, the host only watches"},
    {"PSX_NET_INPUT_PLAYER", "setting", "main/frontend", "netplay: the player whose input this side sends"},
    {"PSX_NET_LOBBY_URL", "none", "main/frontend", "netplay: lobby address"},
    {"PSX_NET_MODE", "setting", "main/frontend", "netplay: session mode"},
    {"PSX_NET_PEER", "none", "main/frontend", "netplay: peer address"},
    {"PSX_NET_PREDICTION", "setting", "main/frontend", "netplay: frames predicted ahead"},
    {"PSX_NET_SESSION_ID", "none", "main/frontend", "netplay: session number"},
    {"PSX_NET_SLOT", "setting", "main/frontend", "netplay: this side's slot"},
    {"PSX_NET_SLOTS", "setting", "main/frontend", "netplay: slots in the session"},
    {"PSX_NET_TRANSPORT", "setting", "main/frontend", "netplay: transport"},
    {"PSX_NET_VRAM_DIRTY_VERIFY", "off", "runtime/gpu", "on/off: check the dirty video-memory rows against a full compare"},
    {"PSX_OVERLAY_ARCH_ABI", "linux-x64", "runtime/overlay", "given to the overlay compiler: the platform its libraries are built for"},
    {"PSX_OVERLAY_AUTOCOMPILE_CMD", "toolchain", "runtime/overlay", "command that compiles captured overlays (unset: the bundled toolchain)"},
    {"PSX_OVERLAY_AUTOCOMPILE_CWD", "project", "runtime/overlay", "working folder of the overlay compile command"},
    {"PSX_OVERLAY_AUTOCOMPILE_OFF", "off", "runtime/overlay", "set and not 0: never compile captured overlays"},
    {"PSX_OVERLAY_BACKEND", "setting", "runtime/overlay", "compiler the overlay toolchain uses: gcc or tcc"},
    {"PSX_OVERLAY_CACHE_DIR", "cache", "runtime/overlay", "given to the overlay compiler: the cache folder it publishes into"},
    {"PSX_OVERLAY_CACHE_INVENTORY", "off", "runtime/overlay", "on/off: list the overlay cache's libraries at start-up"},
    {"PSX_OVERLAY_CAPTURES", "project", "runtime/overlay", "file of the captured overlay code"},
    {"PSX_OVERLAY_CAPTURE_ROOT", "project", "runtime/overlay", "folder of the captured overlay code"},
    {"PSX_OVERLAY_DIFF", "off", "runtime/overlay", "set: run native overlay code against the interpreter and report differences"},
    {"PSX_OVERLAY_DIFF_ADDR", "none", "runtime/overlay", "the one overlay entry the difference check watches"},
    {"PSX_OVERLAY_FLAVOR", "2", "runtime/overlay", "given to the overlay compiler: the flavour of code it writes"},
    {"PSX_OVERLAY_FP_LOG", "off", "runtime/overlay", "on/off: log overlay fingerprint checks"},
    {"PSX_OVERLAY_IMAGE_WARM", "on", "runtime/overlay", "0 or n: do not warm overlay candidates from the disc image"},
    {"PSX_OVERLAY_IRQ_BUDGET", "none", "runtime/overlay", "guest cycles between interrupt checks of native overlay code"},
    {"PSX_OVERLAY_IRQ_DEFER_CDROM", "off", "runtime/overlay", "set: CD-ROM interrupts wait for native overlay code to return"},
    {"PSX_OVERLAY_IRQ_NO_CDROM", "off", "runtime/overlay", "set: native overlay code checks no CD-ROM-only interrupts"},
    {"PSX_OVERLAY_IRQ_POST_PUMP", "off", "runtime/overlay", "set: check interrupts when native overlay code returns"},
    {"PSX_OVERLAY_IRQ_RATELIMIT", "none", "runtime/overlay", "native overlay code checks interrupts every N calls"},
    {"PSX_OVERLAY_IRQ_SUPPRESS", "off", "runtime/overlay", "set: native overlay code checks no interrupts"},
    {"PSX_OVERLAY_LIVE_AUTOCOMPILE", "1", "runtime/overlay", "given to the overlay compiler: it runs beside a live game"},
    {"PSX_OVERLAY_NATIVE_OFF", "off", "runtime/overlay", "set: run no native overlay code"},
    {"PSX_OVERLAY_REGION_FLOOR", "game text end", "main/shell", "lowest RAM offset where overlays may load"},
    {"PSX_OVERLAY_UNIT_DEFER", "on", "runtime/overlay", "0 or n: enter native overlay units at once rather than deferred"},
    {"PSX_PARITY_TCB", "0xA000E35C", "main/shell", "thread control block the parity trace follows"},
    {"PSX_PARITY_TRACE", "off", "main/shell", "on/off: arm the parity trace at start-up"},
    {"PSX_PARITY_TRIGGER", "0x800CD3F8", "main/shell", "guest address that starts the parity trace"},
    {"PSX_PARITY_WATCH", "built-in", "main/shell", "guest words the parity trace watches (a list)"},
    {"PSX_PERSPECTIVE_TEXTURING", "setting", "runtime/gte", "on/off: perspective-correct texturing from precise geometry"},
    {"PSX_PGXP_COLOR", "setting", "main/shell", "on/off: perspective-correct colours from precise geometry"},
    {"PSX_PGXP_CPU_MODE", "setting", "runtime/gte", "on/off: precise geometry follows values through CPU instructions"},
    {"PSX_PGXP_CULLING", "setting", "runtime/gte", "on/off: back-face culling from precise geometry"},
    {"PSX_PGXP_DEPTH", "setting", "main/shell", "on/off: depth buffer from precise geometry"},
    {"PSX_PGXP_DEPTH_NEAR", "1024", "render/gl", "nearest depth of the precise depth buffer"},
    {"PSX_PGXP_DEPTH_THRESHOLD", "setting", "main/shell", "depth difference the precise depth test lets pass"},
    {"PSX_PGXP_DEPTH_TOL", "0.02", "render/gl", "depth tolerance of the precise depth test (0 to 0.5)"},
    {"PSX_PGXP_SEAM", "setting", "main/shell", "seam closing of precise geometry (mode)"},
    {"PSX_PGXP_SEAM_PX", "1", "render/gl", "width in pixels that seam closing widens edges by"},
    {"PSX_PGXP_TRI_LOG", "none", "render/gl", "file that receives the precise triangles drawn"},
    {"PSX_POLLHACK_VBLANK", "off", "runtime/gpu", "1: flip the line bit on long GPUSTAT polls"},
    {"PSX_POLL_PROOF", "0", "runtime/bus", "level of the proof that a quiet poll loop may be skipped"},
    {"PSX_POST_LOAD_PROBE", "off", "main/shell", "1: print the post-load probe line and the CD boost after a savestate load"},
    {"PSX_POST_SHADER", "setting", "render/gl", "user post-effect shader file"},
    {"PSX_PRECISE_ALWAYS", "off", "runtime/exec", "1: slice every run of compiled code precisely"},
    {"PSX_PRECISE_MARGIN", "0", "runtime/exec", "cycles before a device event at which precise slicing starts"},
    {"PSX_PRECISE_SLICE", "setting", "runtime/exec", "1: end compiled code at device events precisely"},
    {"PSX_PRESENT_SHOT_BURST", "0", "render/gl", "presents written as screenshots in a row (at most 240)"},
    {"PSX_PRESENT_THREAD", "setting", "main/shell", "on/off: present through the present thread"},
    {"PSX_PRESENT_THREAD_SLOTS", "setting", "main/shell", "swap slots of the present thread (2 to 4)"},
    {"PSX_QUARN_CARD_EVCB_PROTECT", "off", "runtime/bus", "1: keep the game's memory-card event blocks from stray writes"},
    {"PSX_RB_CD_BISECT", "off", "runtime/cdrom", "on/off: print CD-ROM timing records for bisecting a desync"},
    {"PSX_RB_SELFCHECK", "off", "savestate", "on/off: the determinism self-check"},
    {"PSX_RB_SELFCHECK_FAULT", "off", "savestate", "on/off: the self-check plants a fault to prove it finds one"},
    {"PSX_RB_SELFCHECK_INTERVAL", "600", "savestate", "frames between self-check snapshots"},
    {"PSX_RB_SELFCHECK_MASH", "off", "savestate", "on/off: the self-check presses random buttons"},
    {"PSX_RB_SELFCHECK_MASH_RATE", "75", "savestate", "percent of frames with random buttons (1 to 100)"},
    {"PSX_RB_SELFCHECK_MASH_SEED", "12648430", "savestate", "seed of the self-check's random buttons"},
    {"PSX_RB_SELFCHECK_PRIME", "1", "savestate", "self-check rounds run before checking (0 to 4)"},
    {"PSX_RB_SELFCHECK_SPAN", "32", "savestate", "frames replayed per self-check (4 up)"},
    {"PSX_RB_SPU_DIG_REGS_ONLY", "off", "savestate", "1: the SPU's state digest leaves out its RAM"},
    {"PSX_RECURSION_LIMIT", "256", "runtime/exec", "nesting of guest calls run from RAM (32 up)"},
    {"PSX_RENDER_THREAD", "setting", "main/shell", "on/off: the OpenGL render thread"},
    {"PSX_RENDER_THREAD_FRAMES", "setting", "main/shell", "frames in flight on the render thread (1 to 8)"},
    {"PSX_RUMBLE_TRACE", "off", "main/frontend", "set: trace controller rumble requests"},
    {"PSX_RUNTIME_PERF_DIAG", "off", "main/frontend", "on/off: the runtime performance report (also read by render/gl and runtime/overlay)"},
    {"PSX_RUNTIME_PERF_DIAG_MS", "1000", "main/frontend", "milliseconds between runtime performance reports"},
    {"PSX_SAME_THREAD_RESTORE", "-1", "runtime/exec", "how an exception that returns to the same guest thread restores it (-1 to 3)"},
    {"PSX_SCANLINES", "setting", "main/shell", "on/off: scanlines over the picture"},
    {"PSX_SCANLINE_STRENGTH", "setting", "main/shell", "scanline strength (0 to 1)"},
    {"PSX_SCREEN", "setting", "runtime/gpu", "colour model of the screen the picture is shown on"},
    {"PSX_SHELLWIN_INTERP", "off", "runtime/bus", "on/off: run the BIOS shell's RAM window in the interpreter"},
    {"PSX_SIO_PAD_SYNC_RX", "off", "runtime/devices", "1: the pad's reply byte is ready at once instead of after its delay"},
    {"PSX_SMOOTH_60FPS", "setting", "main/shell", "0/1: present at 60 frames per second from 50 or 30"},
    {"PSX_SPU_SAMPLE_EVENTS", "on", "runtime/bus", "0: the SPU is brought up to time only when read, not per sample"},
    {"PSX_START_BISECT", "off", "main/frontend", "1: print every Start-button sample on its way to the pad"},
    {"PSX_START_CONSUMER", "off", "main/frontend", "1: print the Start button as the serial port hands it to the game"},
    {"PSX_SUPERSAMPLE", "setting", "main/shell", "supersampling factor of the internal resolution"},
    {"PSX_TEXTURE_FILTER", "setting", "main/shell", "texture filter of the OpenGL renderer"},
    {"PSX_TEXTURE_LOD", "setting", "main/shell", "texture level-of-detail mode of the OpenGL renderer"},
    {"PSX_VSYNC", "setting", "main/shell", "-1 adaptive, 0 off, 1 on, 2 variable refresh"},
    {"PSX_WS_FORCE_2D", "off", "runtime/gpu", "1: the widescreen layer treats every scene as 2D"},
    {"PSX_XLATE_ALLOW_NUL", "off", "content", "1: translation also rewrites strings holding control bytes"},
    {"PSX_XLATE_CAPTURE", "off", "content", "1: record the untranslated strings the game shows"},
    {"PSX_XLATE_LE", "off", "content", "1: translation writes full-width codes low byte first"},
    {"PSX_XPROBE_FRAME_TRIP", "0", "runtime/exec", "frame at which the execution probe trips"},
    {"PSX_XPROBE_STK_KB", "0", "runtime/exec", "host stack in KiB below which the execution probe trips"},
    {"PSX_XPROBE_WARMUP", "0", "runtime/exec", "frames the execution probe waits before it arms"},
    {"PSX_XPROBE_WATCH", "none", "runtime/exec", "guest addresses the execution probe watches (a list)"},
};
// clang-format on

}  // namespace

// Gives the whole table for walking, while env_switch_info finds a single row. The array has no
// end marker row, so a caller that loops over it needs the count; one that passes null gets only
// the start of the table and has no bound to stop at.
const EnvSwitchInfo* env_table(size_t* count) {
    // The count comes from the array's own size, so adding or removing a row needs no second edit.
    // This works only where kSwitches is visible as an array: on a pointer the same division would
    // give a wrong number.
    if (count) *count = sizeof kSwitches / sizeof kSwitches[0];
    // The array has static storage, so the pointer stays valid for the whole run and the caller
    // must not free it. The rows are const and their strings are literals.
    return kSwitches;
}

// Binary search over the sorted rows. With the present 171 rows it needs at most 8 comparisons. A
// row put in the wrong place can make the search miss that row or a neighbour, and env_get would
// then abort on a name that is in fact listed. The order is by byte, not by word: '_' sorts after
// the capital letters, so PSX_NETPLAY comes before PSX_NET_BIND, and PSX_DEVTRACE before
// PSX_DEV_INPUT. `name` must not be null, since strcmp reads it at once.
const EnvSwitchInfo* env_switch_info(const char* name) {
    // The search range is half open: `lo` is the first row that may still match and `hi` is one
    // past the last. Starting `hi` at the row count therefore includes the final row without ever
    // reading beyond it.
    size_t lo = 0, hi = sizeof kSwitches / sizeof kSwitches[0];
    // Each pass keeps one rule: rows below `lo` sort before `name`, and rows at `hi` or above sort
    // after it. When the two meet, no candidate is left. The range shrinks on every pass, so the
    // loop ends.
    while (lo < hi) {
        // Rounds down, so `mid` is always below `hi` and is a valid index. For PSX_LANG, at index
        // 59, the probes run 85, 42, 64, 53, 59: the first lowers `hi` to 85, the second raises
        // `lo` to 43, the third lowers `hi` to 64, the fourth raises `lo` to 54, and the fifth
        // hits. The sum cannot overflow, as both bounds stay within the row count.
        const size_t mid = (lo + hi) / 2;
        // Compares exactly, with case, and only the sign of the result counts. This must stay the
        // same ordering the rows are sorted by; a comparison that ignored case would place '_'
        // differently against the letters and send the search to the wrong half.
        const int c = std::strcmp(name, kSwitches[mid].name);
        // Names are expected once each. If one were listed twice, the row returned would be
        // whichever the halving reached first, not necessarily the upper one.
        if (c == 0) return &kSwitches[mid];
        // The two halves are cut differently because the range is half open. `hi` moves to `mid`
        // itself, which already excludes that row, while `lo` has to step past it. With `lo` set
        // to plain `mid`, a range of one row whose name sorts before the wanted one would repeat
        // forever.
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    // Reached when the range is empty. For a name such as PSX_FOO both bounds end at 30, between
    // PSX_FNTRACE_ALL and PSX_FORCE_INTERP, which is also where a row of that name would have to
    // be inserted. Null is an ordinary answer here; it is env_get that treats it as fatal.
    return nullptr;
}

// Returns the raw text and leaves its meaning to the caller. Null means unset, while a variable
// set to nothing gives an empty string; env_switch_first_of relies on that difference to answer -1
// or 0. The `unset` column is not applied here, so changing it alters the description of a switch
// but not its behaviour: the default lives in the reader, for example in the `unset` argument of
// env_switch_read.
const char* env_get(const char* name) {
    // The prefix test comes first, so names such as HOME skip the search and are never refused
    // here. It compares four characters with case, including the underscore; a shorter name such
    // as "PSX" differs at its terminator and is not checked. The test looks at the name the
    // program asks for, not at what the environment holds, so an unlisted switch stops the run
    // even when nobody has set it. A new PSX_ reader therefore needs its row in kSwitches from the
    // first call.
    if (std::strncmp(name, "PSX_", 4) == 0 && !env_switch_info(name)) {
        // Printed before the abort because nothing later could name the switch. Standard error is
        // not fully buffered, and the line ends with a newline, so the text is not left waiting in
        // a buffer when the process ends.
        std::fprintf(stderr, "morvex: environment switch %s is read but not listed in runtime/exec/env_table.cpp\n",
                     name);
        // Ends the process abnormally through SIGABRT: destructors and atexit handlers do not run,
        // so work still held in memory is lost. It does not return, so no caller has to handle an
        // unlisted name.
        std::abort();
    }
    // The text belongs to the C library, so the caller must neither free nor change it. A later
    // setenv or putenv in the same process may overwrite or invalidate it; a caller that needs the
    // value for longer should copy or parse it at once, as the readers in env_switch.cpp do. The
    // environment is asked anew on each call and nothing is cached here, so every read of a PSX_
    // switch pays for the table search as well.
    return std::getenv(name);
}
