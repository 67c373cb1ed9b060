// psx-run: the headless test driver. Runs a guest program (a side-loaded PS-X EXE, or a BIOS
// image from its reset vector) without a window or sound, prints the guest's TTY lines on
// standard output and turns the first verdict line into the exit status:
//   0 PASS, 1 FAIL or a fatal stop, 2 usage error, 3 no verdict (the guest returned, or the
//   cycle limit ran out). A game that prints no verdict runs for --frames vertical blanks and
//   then ends with 0; --pad-script feeds it pad input frame by frame. --game FILE reads a project
//   file and, when it enables the overlay cache, sets the cache up as the program does (capture,
//   loader, toolchain beside psx-run, autocompile) and ticks it every vertical blank; at the end
//   --compile-wait N waits up to N seconds for a running compiler run to finish. --record-gp0 F:FILE
//   writes what the GPU got during frame F (from its Fth vertical blank to the next) with the
//   video memory before and after, so that a drawing model can replay it. --switch-on NAME@F turns
//   PGXP (pgxp), precise slices (slice) or the load/store verifier's recording (verifier) on at
//   the Fth vertical blank, in the middle of the run, as a player's setting change would.
//   --diag-out DIR writes the event ring (event_ring.json) and the guest cycle profile of every
//   frame (gcp.csv) into DIR when the run ends.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/overlay_digest.h"
#include "content/content_links.h"
#include "diag/diag.h"
#include "diag/event_ring.h"
#include "diag/guest_cycle_profile.h"
#include "mods/mod_runtime.h"
#include "platform/exe_path.h"
#include "platform/file_replace.h"
#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "render/effects/render_pass_txn.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bios/null_backend.h"
#include "runtime/bios/ps1_exe.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/digest.h"
#include "runtime/cdrom/iso_reader.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/devices/pad_script.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/host_share.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_links.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gte/pgxp.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_setup.h"
#include "runtime/spu/spu.h"
#include "savestate/savestate.h"
#include "savestate/selfcheck.h"

namespace {

constexpr uint64_t kDefaultMaxCycles = 200000000ull;
constexpr uint32_t kLimitCheckPeriod = 1u << 16;

enum RunEnd { END_RETURNED = 0, END_VERDICT = 1, END_LIMIT = 2, END_FRAMES = 3 };

struct Options {
    const char* bios = nullptr;
    const char* bios_test_token = nullptr;  // tests: the --bios image is a known model of this token
    const char* disc = nullptr;
    const char* exe = nullptr;
    const char* dump_json = nullptr;
    const char* cards = nullptr;  // memory-card folder; none: no cards inserted
    const char* pad_script = nullptr;
    bool opengl = false;                 // --renderer opengl: a hidden window with an OpenGL context
    int scale = 1;                       // internal scale of the OpenGL renderer
    int render_thread = 0;               // --render-thread N: frames in flight on the render thread (0: none)
    const char* dump_vram = nullptr;     // video memory at the end, 1024x512 16-bit little-endian
    const char* dump_display = nullptr;  // the display read-out at the end: width, height, ARGB words
    uint64_t frames = 0;                 // vertical blanks to run; 0: no frame limit
    uint64_t record_frame = 0;           // --record-gp0: the frame to record; 0: none
    const char* record_path = nullptr;
    bool pad = false;        // a digital pad in slot 1
    bool bios_hle = false;   // the BIOS front carries out the kernel's event calls
    bool boot_skip = false;  // the BIOS front skips the shell's intro once
    uint64_t max_cycles = kDefaultMaxCycles;
    const char* overlay_cache = nullptr;  // overlay code cache root; none: overlays stay interpreted
    const char* game_id = "TEST";
    uint32_t config_hash = 0;
    const char* game = nullptr;       // project file whose overlay cache is set up and ticked
    uint32_t compile_wait_s = 0;      // bound of the wait for a running compiler run at the end
    const char* state_dir = nullptr;  // savestates configured under this folder
    int save_slot = -1;               // a save posted once the clock passes save_at
    uint64_t save_at = 0;
    int load_slot = -1;  // a load posted for the first safe point
    bool max_cycles_given = false;
    // --switch-on: the vertical blank at which each switch goes on (0: never).
    uint64_t pgxp_at = 0, slice_at = 0, verifier_at = 0;
    bool frame_crcs = false;         // --frame-crcs: the dump lists video memory's CRC-32 at each vertical blank
    const char* diag_out = nullptr;  // --diag-out: folder of the diagnostic files written at the end
};

CPUState s_cpu;
jmp_buf s_stop;
Options s_opt;
bool s_save_posted = false;
std::string s_line;
std::string s_verdict;  // first verdict line
uint32_t s_stop_pc;
PadScript s_script;
uint64_t s_vblanks;
uint64_t s_switched_pgxp, s_switched_slice, s_switched_verifier;  // the vertical blank each went on at
// The mixed sound output, drained each frame: frame count, loudest sample and an FNV-1a hash.
uint64_t s_audio_frames;
uint32_t s_audio_peak;
uint64_t s_audio_hash = 0xCBF29CE484222325ull;
bool s_frames_done;
bool s_overlay_game;  // --game set the overlay cache up
std::vector<uint32_t> s_frame_crcs;

void usage() {
    std::fprintf(
        stderr,
        "usage: psx-run [--bios PATH] [--disc PATH] [--exe PATH] [--max-cycles N] [--dump-json PATH]\n"
        "               [--pad] [--cards DIR] [--bios-hle] [--boot-skip] [--frames N] [--pad-script PATH]\n"
        "               [--state-dir DIR] [--save-slot N@CYCLES] [--load-slot N] [--dump-vram PATH]\n"
        "               [--dump-display PATH]\n"
        "               [--record-gp0 FRAME:PATH] [--overlay-cache DIR [--game-id ID] [--config-hash N]]\n"
        "               [--game FILE [--compile-wait SECONDS]] [--diag-out DIR]\n"
        "  without --bios, --exe is required and is side-loaded; a --bios image other than the\n"
        "  built-in one runs on a BIOS module, built once beside psx-run when needed\n"
        "  --pad connects a digital pad in slot 1; --cards inserts DIR/card1.mcd and DIR/card2.mcd\n"
        "  --frames stops after N vertical blanks; --pad-script sets the pad in slot 1 by frame\n"
        "  --frame-crcs lists video memory's CRC-32 at each vertical blank in the dump\n"
        "  --renderer opengl|software draws through OpenGL in a hidden window (needs a display);\n"
        "  --scale N sets its internal scale (1 to 32);\n"
        "  --render-thread N (with --renderer opengl) draws on a render thread, N frames in flight (1 to 8)\n");
}

bool parse_u64(const char* s, uint64_t* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 0);
    if (*end != '\0' || s[0] == '-') return false;
    *out = v;
    return true;
}

// 0 ok, 2 usage error.
int parse_args(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char** dst) {
            if (i + 1 >= argc) return false;
            *dst = argv[++i];
            return true;
        };
        if (std::strcmp(a, "--bios") == 0) {
            if (!value(&o->bios)) return 2;
        } else if (std::strcmp(a, "--bios-test-token") == 0) {
            if (!value(&o->bios_test_token)) return 2;
        } else if (std::strcmp(a, "--disc") == 0) {
            if (!value(&o->disc)) return 2;
        } else if (std::strcmp(a, "--exe") == 0) {
            if (!value(&o->exe)) return 2;
        } else if (std::strcmp(a, "--cards") == 0) {
            if (!value(&o->cards)) return 2;
        } else if (std::strcmp(a, "--dump-vram") == 0) {
            if (!value(&o->dump_vram)) return 2;
        } else if (std::strcmp(a, "--dump-display") == 0) {
            if (!value(&o->dump_display)) return 2;
        } else if (std::strcmp(a, "--record-gp0") == 0) {
            const char* v = nullptr;
            if (!value(&v)) return 2;
            const char* colon = std::strchr(v, ':');
            if (!colon || colon[1] == 0) return 2;
            if (!parse_u64(std::string(v, colon).c_str(), &o->record_frame) || o->record_frame == 0) return 2;
            o->record_path = colon + 1;
        } else if (std::strcmp(a, "--pad-script") == 0) {
            if (!value(&o->pad_script)) return 2;
            o->pad = true;
        } else if (std::strcmp(a, "--frames") == 0) {
            const char* v = nullptr;
            if (!value(&v) || !parse_u64(v, &o->frames) || o->frames == 0) return 2;
        } else if (std::strcmp(a, "--pad") == 0) {
            o->pad = true;
        } else if (std::strcmp(a, "--frame-crcs") == 0) {
            o->frame_crcs = true;
        } else if (std::strcmp(a, "--bios-hle") == 0) {
            o->bios_hle = true;
        } else if (std::strcmp(a, "--boot-skip") == 0) {
            o->boot_skip = true;
        } else if (std::strcmp(a, "--state-dir") == 0) {
            if (!value(&o->state_dir)) return 2;
        } else if (std::strcmp(a, "--save-slot") == 0) {
            const char* v = nullptr;
            if (!value(&v)) return 2;
            const char* at = std::strchr(v, '@');
            uint64_t slot = 0;
            if (!at || !parse_u64(std::string(v, at).c_str(), &slot) || slot > 11 || !parse_u64(at + 1, &o->save_at))
                return 2;
            o->save_slot = static_cast<int>(slot);
        } else if (std::strcmp(a, "--load-slot") == 0) {
            const char* v = nullptr;
            uint64_t slot = 0;
            if (!value(&v) || !parse_u64(v, &slot) || slot > 11) return 2;
            o->load_slot = static_cast<int>(slot);
        } else if (std::strcmp(a, "--dump-json") == 0) {
            if (!value(&o->dump_json)) return 2;
        } else if (std::strcmp(a, "--renderer") == 0) {
            const char* v = nullptr;
            if (!value(&v)) return 2;
            if (std::strcmp(v, "opengl") == 0)
                o->opengl = true;
            else if (std::strcmp(v, "software") == 0)
                o->opengl = false;
            else
                return 2;
        } else if (std::strcmp(a, "--scale") == 0) {
            const char* v = nullptr;
            uint64_t n = 0;
            if (!value(&v) || !parse_u64(v, &n) || n < 1 || n > 32) return 2;
            o->scale = (int)n;
        } else if (std::strcmp(a, "--render-thread") == 0) {
            const char* v = nullptr;
            uint64_t n = 0;
            if (!value(&v) || !parse_u64(v, &n) || n < 1 || n > 8) return 2;
            o->render_thread = (int)n;
        } else if (std::strcmp(a, "--overlay-cache") == 0) {
            if (!value(&o->overlay_cache)) return 2;
        } else if (std::strcmp(a, "--game-id") == 0) {
            if (!value(&o->game_id)) return 2;
        } else if (std::strcmp(a, "--config-hash") == 0) {
            const char* v = nullptr;
            uint64_t n = 0;
            if (!value(&v) || !parse_u64(v, &n) || n > 0xFFFFFFFFull) return 2;
            o->config_hash = static_cast<uint32_t>(n);
        } else if (std::strcmp(a, "--game") == 0) {
            if (!value(&o->game)) return 2;
        } else if (std::strcmp(a, "--compile-wait") == 0) {
            const char* v = nullptr;
            uint64_t n = 0;
            if (!value(&v) || !parse_u64(v, &n) || n > 600) return 2;
            o->compile_wait_s = static_cast<uint32_t>(n);
        } else if (std::strcmp(a, "--switch-on") == 0) {
            const char* v = nullptr;
            if (!value(&v)) return 2;
            const char* at = std::strchr(v, '@');
            uint64_t frame = 0;
            if (!at || !parse_u64(at + 1, &frame) || frame == 0) return 2;
            const std::string name(v, at);
            if (name == "pgxp")
                o->pgxp_at = frame;
            else if (name == "slice")
                o->slice_at = frame;
            else if (name == "verifier")
                o->verifier_at = frame;
            else
                return 2;
        } else if (std::strcmp(a, "--diag-out") == 0) {
            if (!value(&o->diag_out)) return 2;
        } else if (std::strcmp(a, "--max-cycles") == 0) {
            const char* v = nullptr;
            if (!value(&v) || !parse_u64(v, &o->max_cycles) || o->max_cycles == 0) return 2;
            o->max_cycles_given = true;
        } else {
            return 2;
        }
    }
    if (!o->bios && !o->exe) return 2;
    if (o->game && o->overlay_cache) return 2;  // the project file names the cache
    if ((o->save_slot >= 0 || o->load_slot >= 0) && !o->state_dir) return 2;
    if (o->frames && !o->max_cycles_given) o->max_cycles = UINT64_MAX;  // the frame count ends the run
    return 0;
}

bool is_verdict(const std::string& line) { return line.rfind("PASS", 0) == 0 || line.rfind("FAIL", 0) == 0; }

// TTY bytes reach the driver through the CPU's byte-store callback, so the run stops right
// after the store that completes the first verdict line, at the same guest instruction in
// compiled and interpreted code.
void tty_byte(uint32_t value) {
    const char c = static_cast<char>(value & 0xFFu);
    if (c == '\r') return;
    if (c != '\n') {
        s_line.push_back(c);
        return;
    }
    std::fprintf(stdout, "%s\n", s_line.c_str());
    std::fflush(stdout);
    const bool verdict = is_verdict(s_line);
    if (verdict && s_verdict.empty()) s_verdict = s_line;
    s_line.clear();
    if (verdict) {
        s_stop_pc = g_debug_last_store_pc;
        longjmp(s_stop, END_VERDICT);
    }
}

// The clock has one sampling slot; the driver's checks and the guest cycle profile share it,
// each keeping its own cadence in guest cycles counted from cycle 0.
struct SampleCadence {
    uint64_t period, next;
};
SampleCadence s_limit_cadence, s_profile_cadence;

// The periods elapsed at `now` (0: not due); a clock moved back re-arms one period ahead.
uint32_t cadence_due(SampleCadence* c, uint64_t now) {
    if (c->period == 0) return 0;
    if (c->next == 0) c->next = c->period;
    if (c->next > now + c->period) {
        c->next = now + c->period;
        return 0;
    }
    if (now < c->next) return 0;
    const uint64_t k = (now - c->next) / c->period + 1;
    c->next += k * c->period;
    return k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(k);
}

// The frame limit ends the run at the next cycle sample after the vertical blank that reached
// it, so compiled and interpreted runs stop at the same cycle.
void cycle_limit_hook(uint64_t now, uint32_t) {
    if (s_frames_done) longjmp(s_stop, END_FRAMES);
    if (now >= s_opt.max_cycles) longjmp(s_stop, END_LIMIT);
    if (s_opt.save_slot >= 0 && !s_save_posted && now >= s_opt.save_at) {
        s_save_posted = true;
        savestate_request_save(s_opt.save_slot);
    }
}

// Savestates for this run: identified by the BIOS image in use and the program's entry.
void run_sample_hook(uint64_t now, uint32_t) {
    if (const uint32_t k = cadence_due(&s_profile_cadence, now)) gcp_record(now, k);
    if (cadence_due(&s_limit_cadence, now)) cycle_limit_hook(now, 0);
}

// The guest cycle profile is installed as the program installs it; the driver's own checks then
// share the slot.
void install_sampling(uint64_t limit_period) {
    debug_server_set_cpu(&s_cpu);
    s_profile_cadence = SampleCadence{guest_cycle_profile_period(), 0};
    s_limit_cadence = SampleCadence{limit_period, 0};
    const uint64_t p = s_profile_cadence.period;
    psx_cycle_sample_period = static_cast<uint32_t>(p && p < limit_period ? p : limit_period);
    psx_cycle_sample_hook = run_sample_hook;
}

void write_diag_out(const char* dir) {
    if (psx_make_dir(dir) != 0) {
        std::fprintf(stderr, "psx-run: cannot make %s\n", dir);
        return;
    }
    const std::string ring = std::string(dir) + "/event_ring.json";
    if (event_ring_dump_file(ring.c_str()) < 0) std::fprintf(stderr, "psx-run: cannot write %s\n", ring.c_str());
    const std::string csv = std::string(dir) + "/gcp.csv";
    if (!guest_cycle_profile_write_csv(csv.c_str(), 0, 0xFFFFFFFFu, nullptr, nullptr))
        std::fprintf(stderr, "psx-run: cannot write %s\n", csv.c_str());
}

void configure_savestates(uint32_t entry) {
    if (!s_opt.state_dir) return;
    const uint32_t checksum = memory_get_bios_checksum();
    const psx_bios_backend* b = psx_bios_bundled();
    const uint32_t openbios_sum = b && b->image ? b->image->image_wordsum : 0;
    savestate_configure(s_opt.state_dir, checksum, entry, s_opt.bios ? "openbios" : "", openbios_sum);
    if (s_opt.load_slot >= 0) savestate_request_load(s_opt.load_slot);
}

void drain_audio() {
    spu_catch_up();  // nothing pulls the mix without an audio device
    uint32_t frames[1024];
    for (uint32_t n; (n = spu_output_pop(frames, 1024)) > 0;) {
        for (uint32_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const int16_t v = static_cast<int16_t>(frames[i] >> (16 * ch));
                const uint32_t mag = static_cast<uint32_t>(v < 0 ? -v : v);
                if (mag > s_audio_peak) s_audio_peak = mag;
            }
            s_audio_hash = (s_audio_hash ^ frames[i]) * 0x100000001B3ull;
        }
        s_audio_frames += n;
    }
}

// The frame recording: "MVXGP0R1", the frame number, the video memory at the frame's start,
// the entry count, the entries (port, word) and the video memory at its end. Port 0 is GP0,
// port 1 GP1; port 2 entries come first and hold the drawing state the frame starts with,
// read back the way a game would (GPUSTAT and the GP1 information queries) and given as the
// GP0 words that set it.
enum RecordPhase { RECORD_IDLE, RECORD_ON, RECORD_DONE };
RecordPhase s_record_phase = RECORD_IDLE;
std::vector<uint32_t> s_record;  // port, word pairs
std::vector<uint16_t> s_record_vram_before;
void (*s_gp0_target)(uint32_t);
void (*s_gp1_target)(uint32_t);

void record_gp0(uint32_t word) {
    if (s_record_phase == RECORD_ON) s_record.insert(s_record.end(), {0u, word});
    s_gp0_target(word);
}

void record_gp1(uint32_t word) {
    if (s_record_phase == RECORD_ON) s_record.insert(s_record.end(), {1u, word});
    s_gp1_target(word);
}

uint32_t gpu_info(uint32_t index) {
    s_gp1_target(0x10000000u | index);
    return g_psx_device_ops.gpu_read_gpuread();
}

void record_start() {
    const uint16_t* vram = gpu_get_vram();
    s_record_vram_before.assign(vram, vram + 1024 * 512);
    const uint32_t stat = g_psx_device_ops.gpu_read_gpustat();
    const uint32_t e1 = (stat & 0x7FFu) | ((stat >> 15) & 1u) << 11;
    const uint32_t e6 = (stat >> 11) & 3u;
    const uint32_t state[] = {0xE1000000u | e1,
                              0xE2000000u | (gpu_info(2) & 0xFFFFFu),
                              0xE3000000u | (gpu_info(3) & 0xFFFFFu),
                              0xE4000000u | (gpu_info(4) & 0xFFFFFu),
                              0xE5000000u | (gpu_info(5) & 0x3FFFFFu),
                              0xE6000000u | e6};
    for (uint32_t w : state) s_record.insert(s_record.end(), {2u, w});
    s_record_phase = RECORD_ON;
}

void record_finish() {
    s_record_phase = RECORD_DONE;
    std::FILE* f = std::fopen(s_opt.record_path, "wb");
    const uint32_t head[2] = {static_cast<uint32_t>(s_opt.record_frame), static_cast<uint32_t>(s_record.size() / 2)};
    bool ok = f && std::fwrite("MVXGP0R1", 1, 8, f) == 8 && std::fwrite(&head[0], 4, 1, f) == 1 &&
              std::fwrite(s_record_vram_before.data(), 2, 1024 * 512, f) == 1024 * 512 &&
              std::fwrite(&head[1], 4, 1, f) == 1 &&
              std::fwrite(s_record.data(), 4, s_record.size(), f) == s_record.size() &&
              std::fwrite(gpu_get_vram(), 2, 1024 * 512, f) == 1024 * 512;
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "psx-run: cannot write %s\n", s_opt.record_path);
}

void record_frame_edge() {
    if (s_record_phase == RECORD_IDLE && s_vblanks == s_opt.record_frame) {
        record_start();
    } else if (s_record_phase == RECORD_ON && s_vblanks == s_opt.record_frame + 1) {
        record_finish();
    }
}

// The overlay cache's share of a presented frame, as the presentation body has it: the snapshot
// of executed RAM code (and the compiler run it asks for), then the run's poll.
void overlay_frame_tick() {
    overlay_autocapture_tick();
    const CodeProvider* p = code_provider_active();
    if (p && p->poll) p->poll();
}

// A snapshot being written, or one written and not yet handed to the compiler.
bool overlay_capture_pending() {
    int writer = 0, job = 0, pending = 0;
    overlay_autocapture_get_gates(nullptr, &writer, &job, nullptr, &pending, nullptr);
    return writer != 0 || job != 0 || pending != 0;
}

// --game: the project file's overlay cache set up as the program's start-up does, with this
// driver's folder as the executable's. False (after a message) when start-up would end.
bool overlay_game_setup() {
    MorvexV4::GameConfig g;
    try {
        g = MorvexV4::load_game_config(s_opt.game);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psx-run: failed to load --game %s: %s\n", s_opt.game, e.what());
        return false;
    }
    // As the program's bring-up: the project's entry marks the game's start, from which disc
    // loads are overlay evidence.
    if (g.entry_pc != 0) fntrace_set_game_range(g.entry_pc, 0);
    if (!g.runtime.overlay_cache) return true;
    OverlaySetupInput in = MorvexV4::overlay_setup_input(g, s_opt.game);
    in.exe_dir = psx_host_exe_dir();
    try {
        overlay_cache_setup(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvex: overlay cache init failed: %s\n", e.what());
        return false;
    }
    s_overlay_game = true;
    return true;
}

// At the end of a run: a compiler run still going gets up to --compile-wait seconds, its
// libraries are committed, and the run is finished as later frames would.
void overlay_game_finish() {
    const uint64_t deadline = psx_host_mono_ms() + 1000ull * s_opt.compile_wait_s;
    while ((autocompile_busy() || overlay_capture_pending()) && psx_host_mono_ms() < deadline) {
        overlay_frame_tick();
        psx_host_sleep_ms(10);
    }
}

// Switches a player turns on between frames; the vertical blank comes in the middle of
// whatever the guest is running.
void switch_on_at_frame() {
    if (s_opt.pgxp_at == s_vblanks) {
        pgxp_set_cpu_mode(1);
        if (pgxp_set_enabled(1)) s_switched_pgxp = s_vblanks;
    }
    if (s_opt.slice_at == s_vblanks) {
        g_psx_precise_slice = 1;
        s_switched_slice = s_vblanks;
    }
    if (s_opt.verifier_at == s_vblanks && ls_shadow_record_begin()) s_switched_verifier = s_vblanks;
}

// With the benchmark switch on, one line on standard error with each part's share of host time.
void report_host_shares() {
    double shares[HOST_PARTS];
    if (!host_share_fractions(shares)) return;
    std::string line = "psx-run: host time:";
    for (uint32_t k = 0; k < HOST_PARTS; k++) {
        char part[64];
        std::snprintf(part, sizeof part, "%s %s %.1f%%", k ? "," : "", host_share_part_name(k), 100.0 * shares[k]);
        line += part;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The driver's host frame: the recording, the frame limit, the pad script, and the self-check's frame step
// with the pad in slot 1 passed through it.
void vblank_hook() {
    s_vblanks += 1;
    if (s_opt.frame_crcs) s_frame_crcs.push_back(crc32_compute(gpu_get_vram(), 1024 * 512 * 2));
    // As the presentation driver does: start (when not yet running) and end the frame.
    if (s_opt.opengl && s_opt.render_thread) {
        if (!gl_renderer_render_thread_active()) gl_renderer_render_thread_start(s_opt.render_thread);
        gl_renderer_render_thread_frame_boundary();
    }
    drain_audio();
    if (s_overlay_game) {
        if (!psx_selfcheck_enabled()) s_frame_count += 1;  // the self-check counts its own frames
        overlay_frame_tick();
    }
    if (s_opt.record_path) record_frame_edge();
    if (s_opt.frames && s_vblanks >= s_opt.frames) s_frames_done = true;
    switch_on_at_frame();
    PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    PadScriptState st;
    bool set = !s_script.steps.empty() && pad_script_state_at(s_script, s_vblanks, &st);
    if (set) {
        pad.buttons = st.buttons;
        pad.type = st.analog ? 1 : 0;
        pad.sticks[0] = st.lx;
        pad.sticks[1] = st.ly;
    }
    const bool selfcheck = psx_selfcheck_enabled() != 0;
    if (selfcheck) {
        s_frame_count += 1;
        if (psx_selfcheck_mash_override(&pad)) set = true;
        psx_selfcheck_note_pad(0, &pad);
    }
    if (set && !psx_selfcheck_replay_input()) {
        sio_set_pad_analog(0, pad.type, pad.sticks[0], pad.sticks[1], 0x80, 0x80);
        sio_set_pad_state_slot(0, pad.buttons);
    }
    if (selfcheck) {
        psx_selfcheck_finish_frame(0);
        psx_selfcheck_flush_load();
    }
}

void start_selfcheck(uint32_t entry) { psx_selfcheck_init(&s_cpu, memory_get_bios_checksum(), entry); }

void machine_init() {
    MachineOptions m{};
    m.bios_path = s_opt.bios;  // without one the ROM reads as zeros
    m.disc_path = s_opt.disc;
    m.memcard_dir = s_opt.cards;
    machine_start(&m, &s_cpu);
    g_psx_tty_observer = tty_byte;
    if (s_opt.pad) sio_set_pad_connected(0, 1);
    uint64_t period = std::min<uint64_t>(s_opt.max_cycles, kLimitCheckPeriod);
    // A save point earlier than the first check still gets its check.
    if (s_opt.save_slot >= 0 && s_opt.save_at > 0) period = std::min(period, s_opt.save_at);
    install_sampling(period);
    gpu_set_vblank_callback(vblank_hook);
    if (s_opt.record_path) {
        s_gp0_target = g_psx_device_ops.gpu_write_gp0;
        s_gp1_target = g_psx_device_ops.gpu_write_gp1;
        g_psx_device_ops.gpu_write_gp0 = record_gp0;
        g_psx_device_ops.gpu_write_gp0_words = psx_device_gp0_words_by_word;
        g_psx_device_ops.gpu_write_gp1 = record_gp1;
    }
}

// Why the drive has no disc: the reader's own words for the image the path resolves to.
std::string disc_refusal(const char* path) {
    const MorvexV4::DiscPathResolution r = MorvexV4::resolve_disc_path(path);
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string()) && !reader.GetOpenError().empty()) return reader.GetOpenError();
    if (!r.message.empty()) return r.message;
    return "no disc image there";
}

// Copies the payload with host stores, clears the zero region, and makes the code runnable:
// marked as code written to RAM, and registered as the game text when compiled game code is
// linked in (it then runs natively once the game has started).
bool side_load(const char* path, uint32_t* entry) {
    std::string error;
    std::optional<Morvex::PS1Executable> exe = Morvex::PS1ExeParser::parse_file(path, error);
    if (!exe) {
        std::fprintf(stderr, "psx-run: %s: %s\n", path, error.c_str());
        return false;
    }
    const Morvex::PS1ExeHeader& h = exe->header;
    const std::vector<uint8_t>& text = exe->text;
    for (uint32_t i = 0; i < text.size(); ++i) psx_host_write_byte(h.t_addr + i, text[i]);
    // A damaged header may claim a zero region of up to 4 GiB: clear only what lies in RAM.
    const uint32_t b_phys = h.b_addr & 0x1FFFFFFFu;
    uint32_t b_count = 0;
    if (b_phys < g_psx_ram_size) b_count = std::min<uint32_t>(h.b_size, g_psx_ram_size - b_phys);
    if (b_count < h.b_size)
        std::fprintf(stderr, "psx-run: %s: zero region [0x%08X, +0x%08X) runs past the end of RAM; cleared up to it\n",
                     path, h.b_addr, h.b_size);
    for (uint32_t i = 0; i < b_count; ++i) psx_host_write_byte(h.b_addr + i, 0);
    const uint32_t off = h.t_addr & 0x1FFFFFFFu & g_psx_ram_mask;
    // The payload is the game text; what lies above it (BSS, heap, code the program writes there)
    // is the overlay region, interpreted wherever it runs.
    g_text_image_lo = off;
    g_overlay_region_floor = off + static_cast<uint32_t>(text.size());
    dirty_ram_mark_executable_range(off, static_cast<uint32_t>(text.size()));
    // The linked code runs natively only when the loaded text is the image it was compiled from
    // (the text guard then watches for later changes); any other program is interpreted.
    const PsxGameCodeTables* t = psx_game_code_tables();
    if (t && t->text_image && t->text_image_size && t->text_image_base == h.t_addr &&
        text.size() >= t->text_image_size &&
        std::equal(t->text_image, t->text_image + t->text_image_size, text.begin())) {
        const uint32_t img = t->text_image_base & 0x1FFFFFFFu & g_psx_ram_mask;
        g_text_image_lo = img;
        g_overlay_region_floor = img + t->text_image_size;
        dirty_ram_register_text_image(img, t->text_image, t->text_image_size);
        fntrace_set_game_range(h.pc0, 0);
    } else if (t) {
        psx_game_code_set_tables(nullptr);  // the linked code belongs to another program
    }
    s_cpu.pc = h.pc0;
    s_cpu.gpr[28] = h.gp0;
    s_cpu.gpr[29] = h.s_addr != 0 ? h.s_addr + h.s_size : 0x801FFF00u;
    s_cpu.gpr[30] = s_cpu.gpr[29];
    s_cpu.gpr[31] = 0;
    *entry = h.pc0;
    return true;
}

// Guest threads that ran on host fibers: the kernel's TCBs that have a fiber record.
uint32_t fiber_thread_count() {
    const uint32_t table = psx_read_word_raw(0x80000110u), size = psx_read_word_raw(0x80000114u);
    if (table == 0 || size == 0) return 0;
    uint32_t n = 0;
    for (uint32_t off = 0; off + PSX_TCB_BYTES <= size; off += PSX_TCB_BYTES)
        if (psx_find_host_thread(table + off)) n += 1;
    return n;
}

// Kernel calls the BIOS front carried out, as the set of their function numbers ("7 8 ..."),
// and the number of skipped shell calls, from its call ring.
std::string hle_emulated_functions(uint32_t* shell_skips) {
    bool seen[256] = {};
    *shell_skips = 0;
    const uint64_t seq = psx_hle_ring_seq();
    for (uint64_t n = seq > PSX_HLE_RING_SIZE ? seq - PSX_HLE_RING_SIZE : 0; n < seq; ++n) {
        const PsxHleCallRecord* r = psx_hle_ring_entry(n);
        if (!r) continue;
        if (r->outcome == 1 && r->function < 256) seen[r->function] = true;
        if (r->outcome == 2) *shell_skips += 1;
    }
    std::string out;
    for (uint32_t f = 0; f < 256; ++f)
        if (seen[f]) out += (out.empty() ? "" : " ") + std::to_string(f);
    return out;
}

// The precise-geometry counters (the word lookups' six apart: their keys repeat the vertex
// lookups') and a digest of every current shadow and scalar.
void write_pgxp_json(std::FILE* f) {
    PGXPStats st{};
    pgxp_get_stats(&st);
    std::fprintf(f, "  \"pgxp_stats\": {");
    for (int i = 0; i < PGXP_ST_COUNT; ++i) {
        if (i == PGXP_ST_WORD_LOOKUPS) std::fprintf(f, "},\n  \"pgxp_word_stats\": {");
        const bool first = i == 0 || i == PGXP_ST_WORD_LOOKUPS;
        std::fprintf(f, "%s\"%s\": %llu", first ? "" : ", ", pgxp_stat_key(i),
                     static_cast<unsigned long long>(st.v[i]));
    }
    std::fprintf(f, "},\n  \"pgxp_shadow_digest\": \"%016llx\",\n  \"pgxp_triangles\": [",
                 static_cast<unsigned long long>(pgxp_shadow_digest()));
    // The latest triangles of the ring, oldest first: how each vertex was found and where.
    const void* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t seq = pgxp_tri_ring(&ring, &capacity);
    const uint64_t first = seq > 64 ? seq - 64 : 0;
    for (uint64_t i = first; i < seq; ++i) {
        PgxpTriangleDetail t;
        std::memcpy(&t, static_cast<const uint8_t*>(ring) + 80 * (i % capacity), sizeof t);
        std::fprintf(f, "%s\n    {\"found\": [%u, %u, %u], \"x\": [%d, %d, %d], \"y\": [%d, %d, %d]}",
                     i == first ? "" : ",", t.found[0], t.found[1], t.found[2], t.precise_x[0], t.precise_x[1],
                     t.precise_x[2], t.precise_y[0], t.precise_y[1], t.precise_y[2]);
    }
    std::fprintf(f, "],\n");
}

// The overlay loader's counters, the shadow diff's summary and its divergence records and detail.
void write_overlay_json(std::FILE* f) {
    int32_t libs = 0, inval = 0, active = 0, valid = 0;
    uint32_t no_manifest = 0;
    uint64_t native = 0, interp = 0, stale = 0, reval = 0;
    overlay_loader_get_counters(&libs, &inval, &no_manifest, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &reval);
    overlay_loader_get_status(&active, &valid, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    uint64_t shadow_calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&shadow_calls, &divergences, nullptr);
    std::vector<char> shadow(1 << 20), detail(4096);
    overlay_loader_dump_shadow(shadow.data(), static_cast<uint32_t>(shadow.size()));
    overlay_loader_dump_shadow_detail(detail.data(), static_cast<uint32_t>(detail.size()));
    std::string msg;
    for (const char* p = overlay_loader_last_msg(); *p; ++p) {
        if (*p == '"' || *p == '\\') msg += '\\';
        if (static_cast<unsigned char>(*p) >= 0x20) msg += *p;
    }
    std::fprintf(f,
                 "  \"overlay\": {\"active\": %d, \"libraries\": %d, \"valid\": %d, \"native\": %llu, "
                 "\"interpreted\": %llu, \"invalidations\": %d, \"stale_blocked\": %llu, \"revalidations\": %llu, "
                 "\"no_manifest\": %u, \"shadow_calls\": %llu, \"divergences\": %llu, \"last_msg\": \"%s\",\n"
                 "    \"shadow\": %s,\n    \"shadow_detail\": %s},\n",
                 active, libs, valid, static_cast<unsigned long long>(native), static_cast<unsigned long long>(interp),
                 inval, static_cast<unsigned long long>(stale), static_cast<unsigned long long>(reval), no_manifest,
                 static_cast<unsigned long long>(shadow_calls), static_cast<unsigned long long>(divergences),
                 msg.c_str(), shadow.data(), detail.data());
}

// Words of the active BIOS image's kernel window that the interpreter ran (the BIOS backend's
// compiled code is meant to cover all of it).
uint32_t kernel_words_interpreted() {
    uint32_t n = 0;
    for (uint32_t a = psx_bios_image.kbless_ram_lo & ~3u; a < psx_bios_image.kbless_ram_hi && a < 0x800000u; a += 4)
        if (g_dirty_ram_exec_pc_bitmap[a >> 7] & (1u << ((a >> 2) & 31))) ++n;
    return n;
}

void write_json(const char* path, int end, int status) {
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "psx-run: cannot write %s\n", path);
        return;
    }
    uint32_t shell_skips = 0;
    const std::string hle_funcs = hle_emulated_functions(&shell_skips);
    uint8_t digest[32];
    psx_sha256_compute(memory_get_ram_ptr(), g_psx_ram_size, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    static const char* kEnds[] = {"returned", "verdict", "cycle_limit", "frame_limit"};
    uint8_t vram_digest[32];
    psx_sha256_compute(reinterpret_cast<const uint8_t*>(gpu_get_vram()), 1024 * 512 * 2, vram_digest);
    char vram_hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(vram_hex + 2 * i, 3, "%02x", vram_digest[i]);
    std::fprintf(f, "{\n  \"exit_code\": %d,\n  \"end\": \"%s\",\n  \"verdict\": ", status, kEnds[end]);
    if (s_verdict.empty()) {
        std::fprintf(f, "null");
    } else {
        std::fputc('"', f);
        for (char c : s_verdict) {
            if (c == '"' || c == '\\')
                std::fprintf(f, "\\%c", c);
            else if (static_cast<unsigned char>(c) < 0x20)
                std::fprintf(f, "\\u%04x", c);
            else
                std::fputc(c, f);
        }
        std::fputc('"', f);
    }
    std::fprintf(f, ",\n  \"pc\": \"0x%08X\",\n  \"gpr\": [", end == END_VERDICT ? s_stop_pc : s_cpu.pc);
    for (int i = 0; i < 32; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? ", " : "", s_cpu.gpr[i]);
    std::fprintf(f,
                 "],\n  \"hi\": \"0x%08X\",\n  \"lo\": \"0x%08X\",\n  \"sr\": \"0x%08X\",\n  \"cause\": \"0x%08X\",\n"
                 "  \"epc\": \"0x%08X\",\n  \"badvaddr\": \"0x%08X\",\n  \"cycles\": %llu,\n"
                 "  \"ram_sha256\": \"%s\",\n  \"native_dispatches\": %llu,\n  \"interpreted_instructions\": %llu,\n"
                 "  \"scheduler\": \"%s\",\n  \"thread_switches\": %llu,\n  \"fiber_threads\": %u,\n"
                 "  \"hle_ring_records\": %llu,\n  \"hle_emulated_functions\": \"%s\",\n  \"hle_shell_skips\": %u,\n"
                 "  \"frames\": %llu,\n  \"vram_sha256\": \"%s\",\n"
                 "  \"audio_frames\": %llu,\n  \"audio_peak\": %u,\n  \"audio_hash\": \"%016llx\",\n",
                 s_cpu.hi, s_cpu.lo, s_cpu.cop0[PSX_COP0_SR], s_cpu.cop0[PSX_COP0_CAUSE], s_cpu.cop0[PSX_COP0_EPC],
                 s_cpu.cop0[8], static_cast<unsigned long long>(psx_get_cycle_count()), hex,
                 static_cast<unsigned long long>(g_dispatch_static_hits + g_psx_game_native_dispatches),
                 static_cast<unsigned long long>(g_dirty_ram_insns_run),
                 psx_hle_scheduler_enabled() ? "deterministic" : "fibers",
                 static_cast<unsigned long long>(g_sched_escape_seq), fiber_thread_count(),
                 static_cast<unsigned long long>(psx_hle_ring_seq()), hle_funcs.c_str(), shell_skips,
                 static_cast<unsigned long long>(s_vblanks), vram_hex, static_cast<unsigned long long>(s_audio_frames),
                 s_audio_peak, static_cast<unsigned long long>(s_audio_hash));
    std::fprintf(f,
                 "  \"slice_fired\": %llu,\n  \"slice_irq_taken\": %llu,\n"
                 "  \"slice_exit\": {\"pc\": \"0x%08X\", \"reason\": %u, \"iter\": %u, \"dispatchable\": %u, "
                 "\"dirty\": %u, \"in_text\": %u, \"want\": %u},\n",
                 static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                 g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
                 g_slice_exit_in_text, g_slice_exit_want);
    std::fprintf(f, "  \"bios_image\": \"%s\",\n  \"kernel_words_interpreted\": %u,\n",
                 psx_bios_image.image_id ? psx_bios_image.image_id : "", kernel_words_interpreted());
    write_overlay_json(f);
    if (s_overlay_game) {
        std::vector<char> status(16384);
        autocompile_status_json(status.data(), status.size());
        std::fprintf(f, "  \"autocompile\": %s,\n", status.data());
        int enabled = 0, capturing = 0, writer = 0, job = 0, pending = 0;
        uint32_t triggers = 0, futile = 0, multiplier = 0;
        uint64_t delta = 0;
        overlay_autocapture_get_status(&enabled, &triggers, &delta);
        overlay_autocapture_get_futility(&multiplier, &futile);
        overlay_autocapture_get_gates(&capturing, &writer, &job, nullptr, &pending, nullptr);
        std::fprintf(f,
                     "  \"autocapture\": {\"enabled\": %d, \"capture_active\": %d, \"triggers\": %u, "
                     "\"last_dispatch_delta\": %llu, \"last_insns_delta\": %llu, \"gate\": \"%s\", \"writer\": %d, "
                     "\"job_held\": %d, \"provider_pending\": %d, \"futile\": %u, \"backoff\": %u},\n",
                     enabled, capturing, triggers, static_cast<unsigned long long>(delta),
                     static_cast<unsigned long long>(overlay_autocapture_last_insns_delta()),
                     overlay_autocapture_gate_name(), writer, job, pending, futile, multiplier);
    }
    write_pgxp_json(f);
    if (s_opt.frame_crcs) {
        std::fprintf(f, "  \"frame_crcs\": [");
        for (size_t i = 0; i < s_frame_crcs.size(); ++i) std::fprintf(f, "%s\"%08x\"", i ? ", " : "", s_frame_crcs[i]);
        std::fprintf(f, "],\n");
    }
    std::fprintf(f,
                 "  \"switched_on\": {\"pgxp\": %llu, \"slice\": %llu, \"verifier\": %llu},\n"
                 "  \"verifier_records\": %u\n",
                 static_cast<unsigned long long>(s_switched_pgxp), static_cast<unsigned long long>(s_switched_slice),
                 static_cast<unsigned long long>(s_switched_verifier), s_switched_verifier ? ls_trace_count() : 0u);
    std::fprintf(f, "}\n");
    std::fclose(f);
}

}  // namespace

// The OpenGL renderer on a hidden window; the GPU then draws through it. False when no
// window or context can be made.
static bool start_opengl(int scale) {
    if (psx_sdl_video_init() != 0) {
        std::fprintf(stderr, "psx-run: no video for --renderer opengl (%s)\n", psx_sdl_error());
        return false;
    }
    psx_sdl_gl_core_attributes();
    SDL_Window* w = psx_sdl_create_window("psx-run", 320, 240, PSX_SDL_WIN_HIDDEN | PSX_SDL_WIN_OPENGL);
    if (!w) {
        std::fprintf(stderr, "psx-run: no OpenGL window (%s)\n", psx_sdl_error());
        return false;
    }
    gl_backend_get()->set_scale(scale);
    if (!gl_renderer_init_context(w)) return false;
    gr_install_backend(gl_backend_get());
    gr_init(gpu_get_vram());
    gl_renderer_restage_vram_after_savestate();
    return true;
}

int main(int argc, char** argv) {
    if (parse_args(argc, argv, &s_opt) != 0) {
        usage();
        return 2;
    }
    if (s_opt.pad_script) {
        std::string error;
        if (!pad_script_load(s_opt.pad_script, &s_script, &error)) {
            std::fprintf(stderr, "psx-run: %s\n", error.c_str());
            return 2;
        }
    }
    // The owners above the machine answer as in the program.
    render_pass_install_links();
    content_install_links();
    mod_runtime_install_links();
    savestate_install_links();
    diag_install_links();
    machine_init();
    host_share_start();
    {
        // Precise geometry follows the environment switches alone; the driver has no settings file.
        const PGXPSessionSettings settings{};
        PGXPSessionPlan plan{};
        psx_pgxp_session_arm(&plan, &settings, nullptr);
    }
    psx_precise_slice_init_from_env();
    if (s_opt.opengl && !start_opengl(s_opt.scale)) return 1;
    // Started before the guest runs too, so that programs that end before their first vertical
    // blank still draw through it.
    if (s_opt.opengl && s_opt.render_thread && !gl_renderer_render_thread_start(s_opt.render_thread))
        std::fprintf(stderr, "psx-run: the render thread did not start\n");
    if (s_opt.disc && !cdrom_has_disc()) {
        std::fprintf(stderr, "psx-run: cannot open the disc image %s: %s\n", s_opt.disc,
                     disc_refusal(s_opt.disc).c_str());
        return 1;
    }
    uint32_t entry = PSX_RESET_PC;
    if (!s_opt.bios) {
        psx_bios_activate(&psx_bios_null_backend);
        if (!side_load(s_opt.exe, &entry)) return 1;
    } else {
        // The built-in backend's code belongs to its own image only; any other image runs on a BIOS
        // module, built once beside this program.
        const psx_bios_backend* b = psx_bios_bundled();
        if (!b || b->image->image_wordsum != memory_get_bios_checksum()) {
            if (s_opt.bios_test_token && !psx_bios_module_add_known_file_for_tests(s_opt.bios_test_token, s_opt.bios))
                return 1;
            char msg[256] = {};
            b = psx_bios_module_acquire(s_opt.bios, psx_host_exe_dir().c_str(), 1, msg, sizeof msg);
            if (!b) {
                std::fprintf(stderr, "psx-run: %s: %s\n", s_opt.bios, msg);
                return 1;
            }
        }
        psx_bios_activate(b);
        psx_bios_hle_configure(s_opt.bios_hle, s_opt.boot_skip);
        if (s_opt.bios_hle) std::fprintf(stderr, "psx-run: BIOS calls: %s\n", psx_bios_hle_backend_name());
        if (s_opt.exe) std::fprintf(stderr, "psx-run: --exe is ignored with --bios; the BIOS boots from reset\n");
        // The program the BIOS loads from the disc runs as the linked game code only where RAM holds
        // exactly the bytes that code was compiled from (the text guard compares); anything else
        // is interpreted.
        const PsxGameCodeTables* t = psx_game_code_tables();
        if (t && t->text_image && t->text_image_size) {
            const uint32_t img = t->text_image_base & 0x1FFFFFFFu & g_psx_ram_mask;
            g_text_image_lo = img;
            g_overlay_region_floor = img + t->text_image_size;
            dirty_ram_register_text_image(img, t->text_image, t->text_image_size);
        } else {
            psx_game_code_set_tables(nullptr);
            g_text_image_lo = g_overlay_region_floor = 0x10000u;
        }
        s_cpu.pc = entry;
    }

    if (s_opt.overlay_cache) overlay_loader_init(s_opt.overlay_cache, s_opt.game_id, s_opt.config_hash);
    if (s_opt.game && !overlay_game_setup()) return 1;
    configure_savestates(entry);
    start_selfcheck(entry);
    volatile int end = END_RETURNED;
    const int code = setjmp(s_stop);
    if (code == 0) {
        s_cpu.pc = entry;
        psx_scheduler_run(&s_cpu);
    } else {
        end = code;
    }
    psx_cyc_batch_flush();
    report_host_shares();
    if (s_overlay_game) overlay_game_finish();
    // Read out before the render thread stops, so that the read-out borrows it as a frame would.
    GpuDisplayInfo shown_at{};
    std::vector<uint32_t> shown;
    if (s_opt.dump_display) {
        gpu_get_display_info(&shown_at);
        shown.resize((size_t)shown_at.width * shown_at.height);
        if (!shown.empty())
            gr_render_display(shown.data(), (int)shown_at.width * 4, (int)shown_at.display_x, (int)shown_at.display_y,
                              (int)shown_at.width, (int)shown_at.height);
    }
    if (s_opt.opengl) {
        gl_renderer_sync_cpu();
        gl_renderer_render_thread_stop();
    }
    if (!s_line.empty()) {
        std::fprintf(stdout, "%s\n", s_line.c_str());
        std::fflush(stdout);
    }

    int status;
    if (s_verdict.empty() && end == END_FRAMES) {
        status = 0;
    } else if (s_verdict.empty()) {
        status = 3;
        std::fprintf(stderr, "psx-run: %s without a verdict after %llu cycles\n",
                     end == END_LIMIT ? "cycle limit reached" : "guest returned",
                     static_cast<unsigned long long>(psx_get_cycle_count()));
    } else {
        status = s_verdict.rfind("PASS", 0) == 0 ? 0 : 1;
    }
    if (s_opt.dump_json) write_json(s_opt.dump_json, end, status);
    if (s_opt.diag_out) write_diag_out(s_opt.diag_out);
    if (s_overlay_game) {
        // As the program's shutdown: the compiler stops first, then the periodic writer, so the
        // final store written last holds every piece of evidence still in memory.
        autocompile_shutdown();
        overlay_autocapture_shutdown();
        overlay_capture_wait_pending();
        overlay_capture_write_json();
    }
    if (s_opt.record_path && s_record_phase != RECORD_DONE) {
        std::fprintf(stderr, "psx-run: frame %llu did not end; %s not written\n",
                     static_cast<unsigned long long>(s_opt.record_frame), s_opt.record_path);
        status = 1;
    }
    if (s_opt.dump_vram) {
        std::FILE* f = std::fopen(s_opt.dump_vram, "wb");
        if (!f || std::fwrite(gpu_get_vram(), 2, 1024 * 512, f) != 1024 * 512)
            std::fprintf(stderr, "psx-run: cannot write %s\n", s_opt.dump_vram);
        if (f) std::fclose(f);
    }
    if (s_opt.dump_display) {
        std::FILE* f = std::fopen(s_opt.dump_display, "wb");
        const uint32_t head[2] = {shown_at.width, shown_at.height};
        if (!f || std::fwrite(head, 4, 2, f) != 2 || std::fwrite(shown.data(), 4, shown.size(), f) != shown.size())
            std::fprintf(stderr, "psx-run: cannot write %s\n", s_opt.dump_display);
        if (f) std::fclose(f);
    }
    return status;
}
