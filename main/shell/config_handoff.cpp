/*
 * Carries launch settings from the project file, settings.toml and the environment into
 * StartupState, the frontend's settings record and the runtime's setters. The project handoff lays
 * down base values, the user handoff replaces those that settings.toml contains, and the mod
 * clamps and environment switches then work on the same record. Later writes win, so the order of
 * these calls is the precedence. The small parsers leave their output alone when they reject a
 * text, which lets callers keep the earlier value.
 */
#include "main/shell/config_handoff.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config/game_config.h"
#include "config/game_options.h"
#include "config/overlay_digest.h"
#include "config/projection_scale.h"
#include "config/settings_table.h"
#include "config/user_settings.h"
#include "content/text_xlate.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/bios_launch.h"
#include "main/shell/disc_launch.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/project_tables.h"
#include "main/shell/runtime_paths.h"
#include "main/shell/text_image_guard.h"
#include "main/shell/video_settings.h"
#include "runtime/bus/text_guard.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/exec/idle_skip_view.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/vsync_query.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/precise_slice.h"
#include "runtime/exec/scheduler.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

namespace {

void apply_runtime_video(const MorvexV4::RuntimeConfig& r) {
    frontend_settings_apply_project(&settings, r);
}

// The project's scale is set first and the environment's second, so PSX_GUEST_CYCLE_SCALE wins
// when it starts with a positive number; text such as "abc" or "0" keeps the project's value.
void apply_guest_cycle_scale(const MorvexV4::RuntimeConfig& r) {
    psx_guest_cycle_scale_set_gated(r.guest_cycle_scale_gated);
    // Gates are added one by one, so the list is emptied first; otherwise a repeated handoff would
    // stack new gates on the old ones.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const auto& g : r.guest_cycle_scale_gate) psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    psx_guest_cycle_scale_set(r.guest_cycle_scale);
    if (const char* v = env_get("PSX_GUEST_CYCLE_SCALE")) {
        const long n = std::strtol(v, nullptr, 10);
        if (n > 0) psx_guest_cycle_scale_set(static_cast<uint32_t>(n));
    }
    // The scale is read back from the runtime, so the line reports what is in force. At 2, an
    // instruction charges half of its guest cycles.
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     r.guest_cycle_scale_gated ? ", mod gate" : "", scale);
}

// The readers of the table's environment column: each overrides *field from the switch's text.
void env_on(const char* name, const char* text, int* field) { *field = std::atoi(text) != 0; }

// Rejected text leaves *field as the earlier settings made it.
void env_vsync(const char* name, const char* text, int* field) {
    if (!parse_vsync_switch(text, field))
        std::fprintf(stderr, "morvex: %s=\"%s\" ignored (must be -1, 0, 1 or 2)\n", name, text);
}

// 0 follows the display; a rate below 90 is ignored.
void env_interpolation_fps(const char* name, const char* text, int* field) {
    const int v = std::atoi(text);
    // A text of "60" is refused and *field keeps its value. The two messages differ because a kept
    // positive value is a fixed rate, while otherwise the display's rate goes on applying.
    if (v == 0 || v >= 90) {
        *field = v;
    } else if (*field > 0) {
        std::fprintf(stderr, "morvex: %s=\"%s\" ignored (must be 0, or 90 and up); %d presents/s\n", name, text,
                     *field);
    } else {
        std::fprintf(stderr, "morvex: %s=\"%s\" ignored (must be 0, or 90 and up); the display's rate\n", name, text);
    }
}

// Takes one row of the settings table and keeps its owner and environment columns; the game and
// user columns play no part here.
#define MVX_ENV_ROW(owner, game, user, env) MVX_OWNED(MVX_ENV_READ, owner, env)
// The row's first item is a parenthesised type and field pair. MVX_UNPACK drops the parentheses,
// and the variadic step below is needed so that the result is split into two arguments before
// MVX_ENV_READ_J matches its four parameters.
#define MVX_ENV_READ(tf, name, reader) MVX_ENV_READ_I(MVX_UNPACK tf, name, reader)
#define MVX_ENV_READ_I(...) MVX_ENV_READ_J(__VA_ARGS__)
// The reader runs just when env_get returns a text, so a switch that is not set leaves the field
// at its configured value.
#define MVX_ENV_READ_J(type, field, name, reader) \
    if (const char* text = env_get(name)) reader(name, text, &settings.field);

}  // namespace

// Finds a free name so that an earlier backup is not overwritten: with settings.toml.bad and
// settings.toml.bad.1 present, the result is settings.toml.bad.2. If the existence check itself
// fails, the name at hand is taken.
std::string settings_backup_name(const std::string& path) {
    std::error_code ec;
    std::string name = path + ".bad";
    for (int n = 1; std::filesystem::exists(name, ec); ++n) name = path + ".bad." + std::to_string(n);
    return name;
}

// Passes 0, 1 to 26, 100 to 111 and anything above 1000; other numbers, such as 27, 99, 1000 or
// -5, give the fallback. The open range above 1000 admits the 1000-plus-mask codes that
// direct_shortcut_code builds, such as 1016.
int pad_hotkey_value(int value, int fallback) {
    if (value == 0) return 0;
    if ((value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000) return value;
    return fallback;
}

// The whole text must be one number above 0 and at most 8, though trailing blanks are allowed:
// "1.5 " passes, while "1.5x", "0", "8.1" and "nan" fail. *out is written on success alone.
bool parse_fov_scale(const char* text, double* out) {
    if (!text || !*text) return false;
    // strtod reports a range error through errno but does not clear it on success, so a stale
    // ERANGE would reject a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end != '\0' || !std::isfinite(v) || !(v > 0.0) || v > 8.0) return false;
    *out = v;
    return true;
}

// Stricter than parse_fov_scale at the end of the text: "1 " fails because nothing may follow the
// number. *out changes just on success.
bool parse_vsync_switch(const char* text, int* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < -1 || n > 2) return false;
    *out = static_cast<int>(n);
    return true;
}

// Works on physical addresses: the mask drops the segment bits, so 0x80020000 becomes 0x20000.
// With a text size of 0x80000 the floor becomes 0xA0000 and text_lo 0x20000. The configured floor
// then replaces the text end, and the environment's replaces both. Values that fail their range
// test leave the outputs as the caller set them.
void overlay_region_from(uint32_t load_address, uint32_t text_size, bool has_floor, uint32_t floor,
                         const char* env_floor, uint32_t* text_lo, uint32_t* region_floor) {
    const uint32_t end = (load_address + text_size) & 0x1FFFFFFFu;
    if (end > 0x10000u) *region_floor = end;
    const uint32_t lo = load_address & 0x1FFFFFFFu;
    // A load address of 0x80010000 gives 0x10000, one below the limit, so text_lo keeps the
    // caller's value for it.
    if (lo >= 0x10001u && lo < *region_floor) *text_lo = lo;
    if (has_floor && (floor & 0x1FFFFFFFu) >= 0x10000u) *region_floor = floor & 0x1FFFFFFFu;
    if (env_floor && *env_floor) {
        // Base 0 lets the switch be written in decimal or as 0x hexadecimal. Unreadable text gives
        // 0 and fails the range test that follows.
        const uint32_t v = static_cast<uint32_t>(std::strtoul(env_floor, nullptr, 0)) & 0x1FFFFFFFu;
        if (v >= 0x10000u) *region_floor = v;
    }
}

// Returns 1 when the project file was found but its loading threw. Having no project file is not
// an error: it returns 0 with have_project untouched, and handoff_game_options relies on that
// flag.
int handoff_project_file(StartupState* st, const LaunchOptions& o) {
    fs::path path;
    if (o.game_given) {
        path = fs::path(o.game_path);
        if (!path.is_absolute()) {
            // A relative path that is not found stays as typed, so it still goes to the loader
            // instead of passing for a launch without a project.
            const fs::path found = resolve_existing_runtime_path(o.game_path.c_str(), st->argv0);
            if (!found.empty()) path = found;
        }
    } else {
        path = resolve_existing_runtime_path("game.toml", st->argv0);
    }
    if (path.empty()) return 0;
    MorvexV4::GameConfig g;
    try {
        g = MorvexV4::load_game_config(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvex: failed to load --game %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    const MorvexV4::RuntimeConfig& r = g.runtime;
    st->have_project = true;
    st->project_path = path.string();
    g_active_config_path = path.string();
    st->check_disc_crc = g.has_disc_crc;
    st->disc_crc = g.disc_crc;
    st->game_name = g.name;
    st->game_id = g.id;
    st->overlay_cache = r.overlay_cache;
    st->overlay = MorvexV4::overlay_setup_input(g, o.game_given ? o.game_path : std::string());
    // Holds the count to 1 or 2: a project with 0 players gives 1, and one with 5 gives 2.
    frontend_set_offline_pad_count(g.players < 1 ? 1 : g.players > 2 ? 2 : g.players);
    st->roster.clear();
    g_disc_serials.clear();
    // The serial list may be shorter than the disc list or have empty entries; such discs join the
    // roster without a serial. The roster keeps the project's order, which the 1-based disc
    // selection depends on.
    for (size_t i = 0; i < g.discs.size(); ++i) {
        st->roster.push_back(g.discs[i].string());
        if (i < g.disc_serials.size() && !g.disc_serials[i].empty())
            g_disc_serials[disc_stem_upper(g.discs[i].string())] = g.disc_serials[i];
    }
    if (!g.disc_serials.empty()) st->serial = g.disc_serials[0];
    // The first disc is a starting choice; handoff_user_settings may replace it with a saved path
    // or selection.
    if (!st->roster.empty()) st->session_disc = st->roster[0];
    if (r.has_window_title) st->window_title = r.window_title;
    if (r.has_memcard_dir) st->memcard_dir = r.memcard_dir.string();
    st->language = r.language;
    // The translations sit beside the project file; a bare file name means the working folder.
    std::error_code cwd_error;
    const fs::path project_dir = path.has_parent_path() ? path.parent_path() : fs::current_path(cwd_error);
    text_xlate_init(project_dir.string().c_str(), r.language.c_str());
    st->disc_speed = r.disc_speed;
    st->instant_max_per_frame = static_cast<int32_t>(r.instant_max_per_frame);
    st->warm_routes.clear();
    for (const auto& w : r.warm_cd_routes)
        st->warm_routes.push_back(WarmCdRoute{w.arm_lba, w.lbas, static_cast<int32_t>(w.instant_max_per_frame)});
    if (r.has_turbo_loads || r.has_offer_turbo_loads)
        std::printf(
            "morvex: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the player "
            "enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            r.has_turbo_loads ? "turbo_loads" : "", r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
            r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    if (r.turbo_audio_sink) {
        frontend_set_turbo_audio_sink(1);
        std::printf("morvex: turbo_audio_sink enabled (opt-in)\n");
    }
    const char* idle_env = env_get("PSX_IDLE_SKIP");
    // Setting the variable takes the decision away from the project: when env_switch_is_one says
    // no, idle skipping is off even if the project asks for it.
    idle_skip_set_enabled(idle_env ? env_switch_is_one("PSX_IDLE_SKIP") : r.idle_skip);
    std::printf("morvex: idle_skip %s%s\n", idle_skip_view().idle_skip_enabled ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    psx_precise_slice_init_from_env();
    for (uint32_t site : g.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : g.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
    handoff_netplay_block(g);
    apply_runtime_video(r);
    // This is the base value. A valid fov_scale in settings.toml replaces it, and a valid
    // PSX_GTE_FOV_SCALE replaces that one.
    settings.fov_scale = psx_projection_scale_load_config(path.string());
    apply_guest_cycle_scale(r);
    handoff_widescreen_block(g);
    st->audio_buffer_ms = static_cast<int>(r.buffer_ms);
    st->pad_mode[0] = r.p1_mode;
    st->pad_mode[1] = r.p2_mode;
    if (r.has_p1_device) st->device[0] = r.p1_device;
    if (r.has_p2_device) st->device[1] = r.p2_device;
    st->lock_mode = r.lock_mode;
    // Seeds both ports and the global value together. A plain deadzone in settings.toml later
    // changes the global one alone, so the ports keep this value unless they have their own keys.
    if (r.has_deadzone) st->deadzone[0] = st->deadzone[1] = st->global_deadzone = static_cast<int>(r.deadzone);
    if (r.has_anti_deadzone) frontend_set_anti_deadzone(static_cast<int32_t>(r.anti_deadzone));
    // The project counts ports from 1 and the setter takes an index: port 2 becomes 1, and any
    // other number becomes 0.
    if (r.has_multitap_port) sio_set_multitap_port(r.multitap_port == 2 ? 1 : 0);
    if (r.has_multitap_analog) sio_set_multitap_analog(r.multitap_analog);
    sio_set_legacy_cfg(r.legacy_pad_config);
    handoff_direct_shortcut(r);
    if (env_switch_read("PSX_GL_FORCE_CPU_PRESENT", false)) frontend_set_gl_fbo_present(1);
    st->fast_boot = r.fast_boot;
    st->bios_hle = r.bios_hle;
    st->bios_hle_keep_intro = r.bios_hle_keep_intro;
    s_openbios_allowed = r.openbios;
    st->program_name = g.exe.string();
    st->load_address = g.load_address;
    st->entry_pc = g.entry_pc;
    st->text_size = g.text_size;
    psx_hle_scheduler_set_default(r.hle_scheduler);
    // The two globals serve as input and output, so their current values remain wherever the
    // addresses and overrides fail their tests.
    overlay_region_from(g.load_address, g.text_size, r.has_overlay_region_floor, r.overlay_region_floor,
                        env_get("PSX_OVERLAY_REGION_FLOOR"), &g_text_image_lo, &g_overlay_region_floor);
    std::printf("morvex: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
    std::printf("morvex: loaded game config %s (%s, %s)\n", path.c_str(), g.name.c_str(), g.id.c_str());
    if (!g.name.empty()) s_picker_game_name = g.name;
    return 0;
}

// Must run after handoff_project_file, because a key missing from settings.toml leaves the
// project's value standing. A file that cannot be read or parsed ends the function before any
// setting is applied.
void handoff_user_settings(StartupState* st, LaunchOptions* o) {
    const fs::path path = exe_dir_from_argv(st->argv0) / "settings.toml";
    MorvexV4::UserSettings u = MorvexV4::load_user_settings(path);
    if (!u.read_error.empty()) {
        launcher_warning("Settings file ignored", u.read_error + ", so settings.toml was ignored this run.");
        return;
    }
    if (u.parse_failed) {
        // A rename can replace an existing file, so a name that is still free is looked up first.
        const std::string backup = settings_backup_name(path.string());
        std::error_code ec;
        // Moving the broken file aside frees the name for the settings.toml the launcher writes
        // later. If the move fails, ec makes the warning name the original place instead of the
        // backup.
        fs::rename(path, backup, ec);
        std::string text =
            "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
            "paths, "
            "everything).\n\n";
        text += ec ? "The broken file was left at:\n" + path.string() : "The broken file was preserved as:\n" + backup;
        text +=
            "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
        launcher_warning("Settings file ignored", text);
        return;
    }
    for (const MorvexV4::SkippedSetting& k : u.skipped)
        std::fprintf(stderr, "morvex: %s: [%s] %s = %s is not a value this setting takes; skipped\n", path.c_str(),
                     k.table.c_str(), k.key.c_str(), k.value.c_str());
    for (const MorvexV4::UnknownSetting& k : u.unknown) {
        if (k.table.empty())
            std::fprintf(stderr, "morvex: %s: %s = %s is outside any table this file takes; skipped\n", path.c_str(),
                         k.key.c_str(), k.value.c_str());
        else if (k.known_table)
            std::fprintf(stderr, "morvex: %s: [%s] %s = %s is not a key of this table; skipped\n", path.c_str(),
                         k.table.c_str(), k.key.c_str(), k.value.c_str());
        else
            std::fprintf(stderr, "morvex: %s: [%s] %s = %s: this file has no table [%s]; skipped\n", path.c_str(),
                         k.table.c_str(), k.key.c_str(), k.value.c_str(), k.table.c_str());
    }
    // A supersampling factor replaces the resolution of the project file; settings.toml's own
    // internal_resolution, taken with the rest below, wins over both.
    if (u.has_supersampling) {
        settings.video_scale = u.supersampling;
        settings.video_internal_res = 0;
    }
    // Runs before the single assignments that follow, so the field of view and aspect written
    // below stand over anything this call puts there.
    frontend_settings_apply_user(&settings, u);
    if (u.has_fov_scale) {
        if (u.fov_scale > 0.0 && u.fov_scale <= 8.0)
            settings.fov_scale = u.fov_scale;
        else
            std::fprintf(stderr, "morvex: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         u.fov_scale);
    }
    if (u.has_turbo_loads && u.turbo_loads)
        std::printf(
            "morvex: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
            "(host "
            "pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (u.has_fast_boot) st->fast_boot = u.fast_boot;
    if (u.has_bios_hle) st->bios_hle = u.bios_hle;
    if (u.has_aspect_ratio) {
        settings.video_aspect_num = u.aspect_num;
        settings.video_aspect_den = u.aspect_den;
    }
    if (u.has_rewind) frontend_set_rewind_enabled(u.rewind);
    // Read after settings.toml so that the environment wins; text that parse_fov_scale rejects
    // leaves the scale chosen so far.
    if (const char* v = env_get("PSX_GTE_FOV_SCALE")) {
        double s = 0;
        if (parse_fov_scale(v, &s))
            settings.fov_scale = s;
        else
            std::fprintf(stderr, "morvex: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }
    // A number that is no valid binding gives this action's built-in default, not the binding it
    // had before: a rewind_pad of 50 becomes HOTKEY_PAD_REWIND_DEFAULT. The three slots below work
    // the same way.
    if (u.has_rewind_pad)
        *frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_REWIND) =
            pad_hotkey_value(u.rewind_pad, MorvexV4::HOTKEY_PAD_REWIND_DEFAULT);
    if (u.has_save_state_menu_pad)
        *frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_SAVE_STATE_MENU) =
            pad_hotkey_value(u.save_state_menu_pad, MorvexV4::HOTKEY_PAD_SAVE_STATE_MENU_DEFAULT);
    if (u.has_fast_forward_pad)
        *frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_FAST_FORWARD) =
            pad_hotkey_value(u.fast_forward_pad, MorvexV4::HOTKEY_PAD_FAST_FORWARD_DEFAULT);
    if (u.has_fast_forward_toggle_pad)
        *frontend_hotkey_pad_slot(FRONTEND_HOTKEY_PAD_FAST_FORWARD_TOGGLE) =
            pad_hotkey_value(u.fast_forward_toggle_pad, MorvexV4::HOTKEY_PAD_FAST_FORWARD_TOGGLE_DEFAULT);
    // A path from the command line wins. Otherwise the saved path is marked as given too, so it is
    // treated like one typed at launch.
    if (!o->bios_given && u.has_bios_path && !u.bios_path.empty()) {
        o->bios_path = anchor_on_exe_dir(st->argv0, u.bios_path).string();
        o->bios_given = true;
    }
    // A disc_path that is present but empty clears the session disc, including the one taken from
    // the roster; a missing key leaves it alone.
    if (!o->disc_given && u.has_disc_path)
        st->session_disc = u.disc_path.empty()
                               ? std::string()
                               : normalize_disc_path_for_launch(anchor_on_exe_dir(st->argv0, u.disc_path).string());
    if (u.has_disc_selected && !st->roster.empty()) {
        // The selection counts from 1 and is held within the roster: with three discs, 0 becomes 1
        // and 7 becomes 3.
        st->selected_disc = u.disc_selected < 1 ? 1
                            : u.disc_selected > static_cast<int>(st->roster.size())
                                ? static_cast<int>(st->roster.size())
                                : u.disc_selected;
    }
    // With two or more discs and a saved selection, the selection decides the session disc. In the
    // other cases it works backwards, and the number is derived from the session disc if the
    // roster has it.
    if (!o->disc_given && st->roster.size() >= 2 && u.has_disc_selected) {
        const std::string p = resolve_selected_disc(st->roster, st->selected_disc, st->session_disc);
        if (!p.empty()) st->session_disc = normalize_disc_path_for_launch(p);
    } else {
        const int idx = roster_index_for_disc(st->roster, st->session_disc);
        // The roster index starts at 0 and the selection at 1; a negative index means no match and
        // leaves the selection as it was.
        if (idx >= 0) st->selected_disc = idx + 1;
    }
    if (u.has_memcard_dir) st->memcard_dir = anchor_on_exe_dir(st->argv0, u.memcard_dir).string();
    if (u.has_memcard_card1) st->card_path[0] = anchor_on_exe_dir(st->argv0, u.memcard_card1).string();
    if (u.has_memcard_card2) st->card_path[1] = anchor_on_exe_dir(st->argv0, u.memcard_card2).string();
    if (u.has_memcard_enable1) st->card_enabled[0] = u.memcard_enable1;
    if (u.has_memcard_enable2) st->card_enabled[1] = u.memcard_enable2;
    if (u.has_multitap_analog) sio_set_multitap_analog(u.multitap_analog);
    if (u.has_language) st->language = u.language;
    if (u.has_deadzone) st->global_deadzone = u.deadzone;
    // Taken before the loop overwrites the modes, because a locked project needs its own values
    // back afterwards.
    const int project_mode[2] = {st->pad_mode[0], st->pad_mode[1]};
    for (int p = 0; p < 2; ++p) {
        if (u.has_pad_device[p]) st->device[p] = u.pad_device[p];
        if (u.has_pad_mode[p]) st->pad_mode[p] = u.pad_mode[p];
        if (u.has_pad_deadzone[p]) st->deadzone[p] = u.pad_deadzone[p];
    }
    // The lock covers the modes alone: devices and deadzones from settings.toml still apply.
    if (st->lock_mode) {
        st->pad_mode[0] = project_mode[0];
        st->pad_mode[1] = project_mode[1];
        // A locked mode 2 on the first port forces the second port to 2 as well and switches
        // multitap analog off. It has to come after the multitap setting above, which would
        // otherwise turn analog back on.
        if (st->pad_mode[0] == 2) {
            sio_set_multitap_analog(0);
            st->pad_mode[1] = 2;
        }
    }
}

// Uses the project path, game id and card folder, so it belongs after both handoffs that fill
// them. A file that makes the loader throw costs just this feature: the message is printed and the
// launch goes on.
void handoff_game_options(const StartupState* st) {
    if (!st->have_project) return;
    MorvexV4::GameOptions opts;
    try {
        opts = MorvexV4::load_game_options((fs::path(st->project_path).parent_path() / "game_options.toml").string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvex: game_options.toml ignored: %s\n", e.what());
        return;
    }
    if (opts.options.empty()) return;
    // The file is named after the game id and sits in the memory card folder; a project without an
    // id uses game.options.
    const std::string file =
        (fs::path(st->memcard_dir) / ((st->game_id.empty() ? std::string("game") : st->game_id) + ".options")).string();
    // The lists are parallel: index i describes the same option in each of them, so every push in
    // the loop has to happen for every option.
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    std::vector<const char*> names;
    std::vector<int32_t> vmin, vmax;
    for (const MorvexV4::GameOption& o : opts.options) {
        addrs.push_back(o.addr);
        sizes.push_back(static_cast<uint8_t>(o.size));
        // The pointer refers to text owned by opts, so opts must stay alive and unchanged until
        // the configure call has returned.
        names.push_back(o.name.c_str());
        vmin.push_back(static_cast<int32_t>(o.min));
        // Without a range, the upper bound is the largest value the field can hold: 255 for one
        // byte, 65535 for other sizes.
        vmax.push_back(o.has_range ? static_cast<int32_t>(o.max) : (o.size == 1 ? 0xFF : 0xFFFF));
    }
    const int armed = game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), vmin.data(),
                                             vmax.data(), static_cast<int>(addrs.size()));
    std::printf("morvex: game options persistence armed (%d field(s)) -> %s\n", armed, file.c_str());
}

// Resets values that were written before this call; anything that writes the same fields
// afterwards stands. Each reset is printed, so the player can see why a saved choice has no
// effect.
void apply_mod_owned_clamps(void) {
    if (settings.auto_skip_fmv) {
        std::printf("morvex: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        settings.auto_skip_fmv = 0;
    }
    if (frontend_turbo_loads()) {
        std::printf("morvex: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        frontend_set_turbo_loads(0);
    }
    // Either field alone can carry an old choice, so both are tested and both are cleared.
    if (settings.frame_interpolation || settings.frame_interpolation_fps) {
        std::printf("morvex: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        settings.frame_interpolation = 0;
        settings.frame_interpolation_fps = 0;
    }
    // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and is
    // reset, while 8:6 gives 24 against 24 and stays as written.
    if (settings.video_aspect_num * 3 != settings.video_aspect_den * 4) {
        std::printf("morvex: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    settings.video_aspect_num, settings.video_aspect_den);
        settings.video_aspect_num = 4;
        settings.video_aspect_den = 3;
    }
}

// The body comes from the settings table: MORVEX_SETTINGS applies MVX_ENV_ROW to its rows, so a
// new switch is added in the table and not here. The reads go straight into the settings record
// and replace what the files put there.
void apply_environment_switches(void) {
    MORVEX_SETTINGS(MVX_ENV_ROW)
}
