/*
 * Turns a filled StartupState into a started machine in two steps. machine_bringup starts the
 * devices, sets up the ports, then applies what belongs to the chosen disc: roster, warm routes,
 * video standard, text bounds, patches and drive speed. prepare_guest_entry comes after it and
 * settles the BIOS plan, the reset address, hotkeys, savestates and rewind, then the CPU bindings
 * and traces. Both read their choices from the same StartupState, where an entry_pc of 0 means no
 * known game entry and skips what depends on one. Small adapters in between reshape frontend
 * records for the diagnostics layer.
 */
#include "main/shell/machine_bringup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/user_settings.h"
#include "diag/diag.h"
#include "diag/frontend_links.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/internal_res.h"
#include "main/frontend/netplay.h"
#include "main/frontend/netplay_stubs.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_shots.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/host_events.h"
#include "main/frontend/pad_ext.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/disc_launch.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/launch_options.h"
#include "main/shell/port_environment.h"
#include "main/shell/runtime_paths.h"
#include "main/shell/text_image_guard.h"
#include "main/shell/video_settings.h"
#include "mods/mod_runtime.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/ram_size.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/disc_identity.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu.h"
#include "runtime/machine/machine.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/selfcheck.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    // A text of blanks alone ends here; substr would throw if it were given npos as its start.
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Works in two passes: the first turns the device texts into the frontend's player records, the
// second passes the resulting kinds and pad modes to the SIO ports. In a netplay session neither
// pass runs, so the player records stay as they were.
void setup_ports(const StartupState* st) {
    if (st->netplay) {
        // A netplay session presents the same pads on every peer, whatever the local devices are.
        sio_netplay_canonicalize_session_pads();
        return;
    }
    int kind[2];
    for (int p = 0; p < 2; ++p) {
        std::string guid;
        kind[p] = player_device_kind(st->device[p], &guid);
        PlayerInput& pl = frontend_player(p);
        pl.kind = kind[p];
        pl.mode = st->pad_mode[p] == 2 ? PAD_MODE_DIGITAL : PAD_MODE_ANALOG;
        std::snprintf(pl.guid, sizeof pl.guid, "%s", guid.c_str());
        pl.gamepad = nullptr;
        pl.instance_id = -1;
        // Zero is a real choice and is kept; only a negative value means unset and falls back to
        // 3277.
        pl.deadzone = st->deadzone[p] >= 0 ? st->deadzone[p] : 3277;
    }
    for (int port = 0; port < 2; ++port) {
        // A pad on a multitap without multitap analog is forced to mode 2 at the port, although
        // the player record above keeps the mode that was chosen. Mode 1 starts with analog on,
        // mode 0 starts with it off but stays config capable, and mode 2 is neither.
        const int mode = sio_pad_on_multitap(port) && !sio_get_multitap_analog() ? 2 : st->pad_mode[port];
        sio_set_pad_connected(port, kind[port] != 0 ? 1 : 0);
        sio_set_pad_analog(port, mode == 1 ? 1 : 0, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(port, mode != 2 ? 1 : 0);
    }
}

// Resolves the selected path a second time, only to explain the failure: the resolved mount path
// is added when it differs from what was selected, and the resolver's own message when it has one.
void report_unmounted(const std::string& selected) {
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game would boot with "
        "an "
        "empty drive.\n\nSelected:\n" +
        selected;
    const MorvexV4::DiscPathResolution r = MorvexV4::resolve_disc_path(std::filesystem::path(selected));
    if (!r.mount_path.empty() && r.mount_path.string() != selected) text += "\nMounted as:\n" + r.mount_path.string();
    if (!r.message.empty()) text += "\n\n" + r.message;
    text +=
        "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin directly "
        "also works.";
    launcher_warning("Disc Could Not Be Mounted", text);
}

// A speed text that is not "instant", "4x" or "2x" counts as normal speed, 1. A mod's divisor
// overrides the setting from 0 up, and 0 is a valid request for instant: with "4x" configured and
// a mod divisor of 0, the drive gets 0. A negative divisor means that no mod asked.
void apply_disc_speed(const StartupState* st) {
    int speed = st->disc_speed == "instant" ? 0 : st->disc_speed == "4x" ? 4 : st->disc_speed == "2x" ? 2 : 1;
    if (g_mod_disc_speed_divisor >= 0) speed = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(speed);
    // The mod's rate wins when positive, then the configured one. If neither is positive the drive
    // keeps the rate it has, which is why the line printed below reads the value back instead of
    // showing budget.
    const int32_t budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : st->instant_max_per_frame;
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (speed != 1)
        std::printf("morvex: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", speed,
                    cdrom_get_instant_rate());
}

// A bad or unusable slot never stops the start-up: a malformed value is reported and dropped, and
// during netplay a valid one is dropped too. The "staged" line appears only when the savestate
// layer accepted the request.
void stage_load_slot(void) {
    const char* v = env_get("PSX_LOAD_SLOT");
    if (!v) return;
    int slot = 0;
    if (!parse_load_slot(v, &slot)) {
        std::fprintf(stderr, "morvex: PSX_LOAD_SLOT=\"%s\" ignored (must be a slot number 0..11)\n", v);
        return;
    }
    if (psx_netplay_active()) {
        std::printf("morvex: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n",
                    static_cast<int>(slot));
    } else if (savestate_request_load(static_cast<int>(slot))) {
        std::printf("morvex: PSX_LOAD_SLOT=%d staged\n", static_cast<int>(slot));
    }
}

uint32_t present_slow_count() { return static_cast<uint32_t>(frontend_present_slow_count()); }
int32_t present_vsync_disabled() { return frontend_present_vsync_disabled(); }

// Returns 0 and leaves `out` untouched when the ring has no record for `seq`. The copy fills
// DiagPresentRecord by position, so a field added or moved in that type has to be matched here, or
// values land in the wrong fields without an error.
int present_ring_copy(uint64_t seq, DiagPresentRecord* out) {
    PresRecord r{};
    if (!present_ring_get(seq, &r)) return 0;
    *out = DiagPresentRecord{r.frame,     r.display_width, r.height,    r.present_width,    r.nw_extra,
                             r.kind,      r.fallback,      r.game_mode, r.native43_request, r.tag_age,
                             r.gte_verts, r.ovh_prims,     r.backdrop_veto};
    return 1;
}

void netplay_status(DiagNetplayStatus* out) {
    *out = DiagNetplayStatus{};
    out->active = psx_netplay_active();
    out->host = psx_netplay_is_host();
    out->rollback = psx_netplay_rollback_mode();
    psx_netplay_diag_snapshot(out->architecture, sizeof out->architecture, &out->max_players, &out->players);
    // The wait query writes through an int pointer while the record's tick is unsigned, hence the
    // local and the cast after the call.
    int tick = 0;
    psx_netplay_admit_wait_info(out->stall, sizeof out->stall, &tick, &out->remote_lead);
    out->tick = static_cast<uint32_t>(tick);
    out->resolved_through = static_cast<uint32_t>(psx_netplay_resolved_through());
    out->desync = psx_netplay_input_desync();
}

void diag_turbo_get(DiagTurboState* out) {
    frontend_turbo_state(out);
}

// Each argument is applied only if it is 0 or 1, so a caller can change one setting and leave the
// other alone: (-1, 1) touches just the audio sink.
void diag_turbo_set(int loads, int audio_sink) {
    if (loads == 0 || loads == 1) frontend_set_turbo_loads(loads);
    if (audio_sink == 0 || audio_sink == 1) frontend_set_turbo_audio_sink(audio_sink);
}

// Same contract as present_ring_copy: 0 and an untouched `out` for an unknown `seq`, and a copy by
// position that depends on the field order of DiagLoadTransition.
int diag_load_transition_get(uint64_t seq, DiagLoadTransition* out) {
    LoadTransitionRecord r{};
    if (!load_transition_get(seq, &r)) return 0;
    *out = DiagLoadTransition{r.frame, r.host_ms, r.load_run, r.read, r.load, r.turbo};
    return 1;
}

// The presenter's counters reach the freeze dumps; its shots, the on-screen display, the
// resolution controls, the presentation settings, the FMV settings, the orderly exit, turbo
// loading and the load transitions the debug commands.
void install_diag_frontend_links() {
    // Static storage keeps the table's address valid after this function has returned.
    static const DiagFrontendLinks kLinks = {
        .present_slow_count = present_slow_count,
        .present_vsync_disabled = present_vsync_disabled,
        .present_shot_request = present_shot_request,
        .present_shot_seq = present_shot_seq,
        .present_shot_ok = present_shot_ok,
        .host_osd_image = host_osd_image,
        .dynres_force = psx_dynres_force,
        .dynres_summary = psx_dynres_summary,
        .dynres_status_json = psx_dynres_status_json,
        .video_resolution_info = psx_video_resolution_info,
        .native_wide_get = psx_ws_get_native_wide,
        .native_wide_set = psx_ws_set_native_wide,
        .display_aspect = psx_debug_display_aspect,
        .window_size = psx_debug_window_size,
        .toggle_key = psx_debug_toggle_key,
        .scanlines_get = psx_video_get_scanlines,
        .scanlines_set = psx_video_set_scanlines,
        .present_ring_total = present_ring_total,
        .present_ring_get = present_ring_copy,
        .netplay_status = netplay_status,
        .controller_source_present = [](int player) { return mod_controller_source_present((unsigned)player) ? 1 : 0; },
        .fmv_config = debug_get_fmv_config,
        .quit_exit = host_quit_exit,
        .turbo_get = diag_turbo_get,
        .turbo_set = diag_turbo_set,
        .load_transition_total = load_transition_total,
        .load_transition_get = diag_load_transition_get,
    };
    diag_set_frontend_links(&kLinks);
}

// The thread block address, the trigger and the watch list have built-in defaults that the
// environment can replace. A given watch list replaces the whole default list and does not add to
// it.
void arm_parity_trace(void) {
    const uint32_t tcb = read_env_unsigned("PSX_PARITY_TCB", 0xA000E35Cu);
    const uint32_t trigger = read_env_unsigned("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = 6;
    if (const char* list = env_get("PSX_PARITY_WATCH")) {
        count = 0;
        const std::string s(list);
        size_t start = 0;
        // Takes at most six items and skips empty ones. Base 0 lets each item be hexadecimal with
        // 0x or plain decimal: "0x80010000,,16" gives two entries, 0x80010000 and 16. After the
        // last item `start` is one past the size, which ends the loop.
        while (start <= s.size() && count < 6) {
            size_t end = s.find(',', start);
            if (end == std::string::npos) end = s.size();
            const std::string item = s.substr(start, end - start);
            if (!item.empty()) watch[count++] = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0));
            start = end + 1;
        }
    }
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    std::fprintf(stderr, "morvex: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
}

}  // namespace

// On false, `slot` is left untouched.
bool parse_load_slot(const char* text, int* slot) {
    // strtol would accept leading blanks and a sign, so the first character must already be a
    // digit.
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // "11" passes, "12" is out of range, and "7x" fails because parsing stops at the x. A number
    // too large for long is clamped by strtol to its maximum and so fails the range test too.
    if (*end != '\0' || n < 0 || n > 11) return false;
    *slot = static_cast<int>(n);
    return true;
}

// The keywords are compared on a lower-case copy, while the guid comes from the trimmed text with
// its case kept. `guid` may be null. It is cleared before any return, so a keyword leaves it
// empty, and an empty device text ends as kind 2 with an empty guid, the same result as "auto".
int player_device_kind(const std::string& text, std::string* guid) {
    const std::string t = trim(text);
    std::string lower = t;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (guid) guid->clear();
    if (lower == "none") return 0;
    if (lower == "keyboard") return 1;
    if (lower == "auto" || lower == "gamepad" || lower == "controller") return 2;
    if (guid) *guid = t.substr(0, 39);
    return 2;
}

int machine_bringup(StartupState* st, CPUState* cpu) {
    // Marks the work that may happen once per process, since this function runs again for later
    // sessions.
    const bool first_session = st->session == 1;
    // An empty path becomes null. These pointers, like the ones put into MachineOptions below,
    // borrow the strings inside `st`, which must not change until machine_start has returned.
    const char* card_paths[2] = {st->card_path[0].empty() ? nullptr : st->card_path[0].c_str(),
                                 st->card_path[1].empty() ? nullptr : st->card_path[1].c_str()};
    const MemcardOpenSpec cards = {{card_paths[0], card_paths[1]}, {st->card_enabled[0], st->card_enabled[1]}};
    if (settings.audio_spu_hq) std::printf("morvex: SPU float-shadow enabled (verified-enhancement)\n");

    MachineOptions m{};
    m.bios_path = st->bios_path.c_str();
    m.spu_hq = settings.audio_spu_hq;
    // What the mod plugins asked for when they were activated, before this machine existed.
    m.ram_8mb = psx_ram_8mb_requested();
    m.disc_path = st->session_disc.c_str();
    m.memcard_dir = st->memcard_dir.c_str();
    m.memcard_slots = &cards;
    m.leave_out = 0;
    machine_start(&m, cpu);
    setup_ports(st);

    // Having no disc path is a valid start and passes. Only a chosen disc that left the drive
    // empty fails, and it does so before the roster, the text bounds or the exit handlers are
    // touched.
    if (!st->session_disc.empty() && !cdrom_has_disc()) {
        report_unmounted(st->stock_disc.empty() ? st->session_disc : st->stock_disc);
        return 1;
    }
    if (st->roster.size() >= 2) {
        std::vector<std::string> normalised;
        for (const std::string& p : st->roster) normalised.push_back(normalize_disc_path_for_launch(p));
        // The pointers are collected in a second loop on purpose: growing `normalised` can move
        // its strings, and pointers taken during the first loop would then dangle.
        std::vector<const char*> ptrs;
        for (const std::string& p : normalised) ptrs.push_back(p.c_str());
        // The lookup uses the roster as configured, not the normalised copies. Its index counts
        // from 0 and the drive is given a number from 1, so index 1 becomes disc 2; a disc that is
        // not found falls back to selected_disc.
        const int idx = roster_index_for_disc(st->roster, st->session_disc);
        cdrom_disc_roster_set(ptrs.data(), static_cast<uint32_t>(ptrs.size()), idx >= 0 ? idx + 1 : st->selected_disc);
    }
    for (const WarmCdRoute& r : st->warm_routes) {
        cdrom_register_warm_route(r.arm_lba, r.lbas.data(), static_cast<uint32_t>(r.lbas.size()), r.sectors_per_frame);
        std::printf("morvex: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", r.arm_lba, r.lbas.size(),
                    r.sectors_per_frame);
    }
    // Stays 0 without a disc and for any region other than "PAL", an unknown one included.
    int pal = 0;
    if (!st->session_disc.empty()) {
        const MorvexV4::DiscIdentity id = MorvexV4::identify_disc(st->session_disc, "", 0, false, false, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("morvex: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    gpu_set_power_on_video_mode(pal);
    sync_guest_cadence_to_video_standard();
    const bool armed = st->have_project ? arm_text_image_guard(st->program_name, st->load_address, st->session_disc)
                                        : arm_text_image_guard(std::string(), 0, st->session_disc);
    // Three cases: no match leaves an empty text region, with both bounds at 0x10000; a match
    // without a project takes the bounds from the linked tables; a match with a project leaves
    // both bounds as they already were.
    if (!armed) {
        // Another program than the linked code's: none of it is compiled, so all of RAM is interpreted.
        g_text_image_lo = g_overlay_region_floor = 0x10000u;
    } else if (!st->have_project) {
        // Without a project file the text region is exactly the matched image.
        const PsxGameCodeTables* t = psx_game_code_tables();
        // The first mask removes the segment bits and the second folds the address into RAM. With
        // a base of 0x80010000, a RAM mask of 0x1FFFFF and a size of 0x8000, the image starts at
        // 0x10000 and the overlay region at 0x18000.
        g_text_image_lo = t->text_image_base & 0x1FFFFFFFu & g_psx_ram_mask;
        g_overlay_region_floor = g_text_image_lo + t->text_image_size;
    }
    MorvexV4::mod_runtime_enable_disc_patches();
    apply_disc_speed(st);
    // Registering again in every session would stack up exit handlers. They run in reverse order,
    // so the game options are saved before the memory cards are flushed.
    if (first_session) {
        std::atexit(memcard_flush_all);
        std::atexit(game_options_save_now);
        install_diag_frontend_links();
        freeze_heartbeat_start("psx-runtime");
    }
    if (st->entry_pc != 0) fntrace_set_game_range(st->entry_pc, 0);
    return 0;
}

// Expects the BIOS image record and checksum to be in place already, as the plan and the savestate
// identity are both built from them.
void prepare_guest_entry(StartupState* st, CPUState* cpu) {
    PsxBiosHleRequest req{};
    // The configured values act as defaults for the environment switches. Fast boot has no switch
    // here and comes from the start-up state alone.
    req.event_tier = static_cast<uint32_t>(env_switch_read("PSX_BIOS_HLE", st->bios_hle != 0));
    req.keep_intro = static_cast<uint32_t>(env_switch_read("PSX_BIOS_HLE_KEEP_INTRO", st->bios_hle_keep_intro != 0));
    req.boot_skip = static_cast<uint32_t>(st->fast_boot != 0);
    // A zero address in the image record means the image has no such anchor; the plan can then
    // report the feature unavailable, and the guest runs the real BIOS code for it.
    req.has_anchor = psx_bios_image.deliver_event_ret != 0;
    req.has_shell = psx_bios_image.shell_entry_phys != 0;
    req.game_entry_known = st->entry_pc != 0;
    PsxBiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &req);
    const char* image = psx_bios_image.image_id ? psx_bios_image.image_id : "(unnamed)";
    if (plan.event_tier_unavailable)
        std::printf(
            "morvex: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
            image);
    if (plan.boot_skip_unavailable)
        std::printf("morvex: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    psx_bios_hle_configure(static_cast<int>(plan.event_tier_on), static_cast<int>(plan.boot_skip_on));
    std::printf("morvex: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);

    cpu->pc = PSX_RESET_PC;

    // Anything of that name is the player's: the reader takes it or names why not.
    std::error_code ec;
    // A config.ini beside the executable wins over one in the working directory, and null is
    // passed when neither exists. symlink_status looks at the link itself, so a link whose target
    // is gone still counts as present, and the error code keeps a failed lookup from throwing.
    const std::filesystem::path beside = exe_dir_from_argv(st->argv0) / "config.ini";
    if (std::filesystem::exists(std::filesystem::symlink_status(beside, ec)))
        host_keymap_load(beside.c_str());
    else if (std::filesystem::exists(std::filesystem::symlink_status("config.ini", ec)))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);

    // Without a known game entry there are no savestates, no rewind and no staged slot, as the
    // entry address is part of the identity they are configured with.
    if (st->entry_pc != 0) {
        const psx_bios_backend* bundled = psx_bios_bundled();
        frontend_entry_install_savestate_links();
        // Scope 0 stands for a title without a roster of at least two discs; otherwise the scope
        // is the selected disc's number.
        savestate_set_disc_scope(st->roster.size() >= 2 ? st->selected_disc : 0);
        savestate_configure(st->memcard_dir.c_str(), memory_get_bios_checksum(), st->entry_pc,
                            psx_bios_image.bundled ? "openbios" : "scph1001",
                            bundled && bundled->image ? bundled->image->image_wordsum : 0);
        psx_rewind_set_enabled(frontend_rewind_enabled());
        psx_rewind_set_depth(settings.rewind_depth);
        psx_rewind_set_interval(settings.rewind_interval);
        psx_rewind_configure(memory_get_bios_checksum(), st->entry_pc);
        // Comes after savestate_configure, so the request is made once the directory and identity
        // are set.
        stage_load_slot();
    }

    psx_netplay_bind_guest_saves();
    // Memory and the interrupt code are given addresses inside `cpu`, so the CPUState has to stay
    // where it is while the guest runs.
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(cpu);
    if (st->debug_port_given) debug_server_init(st->debug_port);
    psx_netplay_bind_cpu();
    // Self-check replays hand their recorded pads to the port the way live frames reach it.
    psx_selfcheck_set_pad_apply(psx_pad_apply_to_sio);
    psx_selfcheck_init(cpu, memory_get_bios_checksum(), st->entry_pc);

    std::printf("morvex runtime: executing from PC=0x%08X\n", cpu->pc);
    std::printf("morvex: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // stdout is usually buffered when it goes to a pipe or file; flushing gets the start lines out
    // before the guest takes over.
    std::fflush(stdout);
    if (env_switch_read("PSX_PARITY_TRACE", false)) arm_parity_trace();
    // The parity switch arms the device trace as well, while PSX_DEVTRACE arms the device trace
    // alone.
    if (env_switch_read("PSX_PARITY_TRACE", false) || env_switch_read("PSX_DEVTRACE", false)) {
        device_trace_arm(1);
        std::printf("morvex: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}
