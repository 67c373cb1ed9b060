/*
 * Takes the program from its command line to its exit status. The information switches are
 * answered first. After that the options, project file, user settings and environment are gathered
 * into one StartupState, which the later stages read and extend: disc, mods, BIOS, renderer,
 * machine and host. The stages depend on that order, because each uses what earlier ones stored. A
 * stage that refuses to go on ends the run with status 1. A local game finishes through the
 * scheduler and finish_guest_run, while a netplay session is handed to netplay_start_gate.
 */
#include "main/shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/launch_timing.h"
#include "config/user_settings.h"
#include "content/text_xlate.h"
#include "main/frontend/headless_pad_script.h"
#include "main/frontend/netplay.h"
#include "main/frontend/netplay_stubs.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/present_driver.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_handoff.h"
#include "main/shell/bios_launch.h"
#include "main/shell/config_handoff.h"
#include "main/shell/disc_launch.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/host_bringup.h"
#include "main/shell/launch_options.h"
#include "main/shell/links_install.h"
#include "render/effects/render_pass_txn.h"
#include "main/shell/machine_bringup.h"
#include "main/shell/netplay_prep.h"
#include "main/shell/port_environment.h"
#include "main/shell/renderer_choice.h"
#include "main/shell/runtime_paths.h"
#include "main/shell/shutdown.h"
#include "main/shell/startup_state.h"
#include "main/shell/video_settings.h"
#include "mods/mod_runtime.h"
#include "platform/thread.h"
#include "render/gl/gl_renderer.h"
#include "runtime/bios/bios_module.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/exec/crash_report.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/overlay_links.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_setup.h"
#include "runtime/bus/interrupts.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

#ifndef MORVEX_BUILD_ID
// This identifier and the one below are only printed in this program's start-up lines, so a build
// that defines neither still starts.
#define MORVEX_BUILD_ID "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef MORVEX_IDENTITY
#define MORVEX_IDENTITY "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace {

// Static because setvbuf keeps using the buffer until the stream is closed, which happens after
// morvex_main has returned.
char s_stdout_buf[512];
char s_stderr_buf[512];

// Information switch: the mod plugin audit over the folders that follow the switch.
int audit_mod_plugins(int argc, char** argv) {
    std::vector<std::filesystem::path> roots;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "--audit-mod-plugins") != 0) ++i;
    // Folders are taken up to the next argument that starts with "--": "--audit-mod-plugins a b
    // --x" audits a and b.
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) roots.push_back(argv[i]);
    const MorvexV4::ModPluginAudit r = MorvexV4::mod_audit_registered_plugins(roots);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", r.manifests,
                r.declared.size(), MorvexV4::mod_registered_plugin_ids().size());
    for (const std::string& e : r.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& u : r.undeclared) std::printf("  UNDECLARED (can never run): %s\n", u.c_str());
    // An audit given no folders fails even though it found no errors, so a forgotten argument
    // cannot pass. The registered count printed above plays no part in the verdict.
    const bool pass = !roots.empty() && r.errors.empty() && r.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

// A --memcard-dir path: relative ones sit in the executable folder; normalised lexically.
fs::path memcard_dir_for(const char* argv0, const std::string& value) {
    fs::path p(value);
    // A value of two or more characters that starts with a slash or backslash is also left
    // unanchored. With the executable in /opt/game, "saves/../cards" becomes /opt/game/cards.
    if (!MorvexV4::host_path_is_absolute(value) && !(value.size() >= 2 && (value[0] == '/' || value[0] == '\\')))
        p = exe_dir_from_argv(argv0) / p;
    return p.lexically_normal();
}

// Creates the --memcard-dir folder with its parents. 0 ok, 1 reported failure.
int apply_memcard_dir(StartupState* st, const LaunchOptions& o, bool announce) {
    if (!o.memcard_dir_given) return 0;
    const fs::path dir = memcard_dir_for(st->argv0, o.memcard_dir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The folder is checked as well as the error code, because what counts is that a directory
    // exists at the end. If the call reported no error, the next line supplies a reason for the
    // message to print.
    if (ec || !fs::is_directory(dir)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        std::fprintf(stderr, "morvex: cannot create --memcard-dir %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    st->memcard_dir = dir.string();
    // Both card paths are emptied so that none set earlier outlives the folder named on the
    // command line.
    st->card_path[0].clear();
    st->card_path[1].clear();
    if (announce) std::printf("morvex: CLI writable-state directory = %s\n", st->memcard_dir.c_str());
    return 0;
}

}  // namespace

namespace {

// Shared between the starting thread and the worker. It lives on the starter's stack, so the join
// must come before that function returns.
struct OverlayWorker {
    StartupState* st;
    std::string error;
    bool failed = false;
};

int overlay_worker_main(void* arg) {
    auto* w = static_cast<OverlayWorker*>(arg);
    MorvexV4::HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_WORKER, "morvex", "overlay_worker");
    // An exception that left a thread's entry function would terminate the process, so it is
    // carried back as text and a flag.
    try {
        overlay_cache_setup(w->st->overlay);
    } catch (const std::exception& e) {
        w->error = e.what();
        w->failed = true;
    }
    return 0;
}

// The set-up runs on its own thread and the start-up waits for it at once.
int run_overlay_cache_worker(StartupState* st) {
    // Set before the thread starts, because the worker passes st->overlay to the set-up.
    st->overlay.exe_dir = exe_dir_from_argv(st->argv0).string();
    OverlayWorker w{st, {}, false};
    {
        MorvexV4::HostLaunchTimingScope scope(HOST_LAUNCH_OVERLAY_JOIN, "morvex", "overlay_join");
        PsxThread* t = psx_thread_start("ovl-setup", overlay_worker_main, &w, PSX_THREAD_PRIORITY_NORMAL);
        // If no thread could be started, the same function runs on the calling thread, so the
        // set-up happens either way and reports failure in the same fields.
        if (t)
            psx_thread_join(t);
        else
            overlay_worker_main(&w);
    }
    // Read without a lock, because the worker has been joined or ran on this thread.
    if (!w.failed) return 0;
    std::fprintf(stderr, "morvex: overlay cache init failed: %s\n", w.error.c_str());
    return 1;
}

}  // namespace

int morvex_main(int argc, char** argv) {
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    shell_install_links();
    render_pass_reset_session();

    // Answered before the settings are loaded, so the output is the build line alone.
    if (launch_has_switch(argc, argv, "--brindle-runtime-info")) {
        std::printf("PS1_BRINDLE_BUILD:%s\n", MORVEX_BUILD_ID);
        return 0;
    }
    std::printf("PS1_BRINDLE_BUILD:%s\nPS1_PGXP_HOOKS:1\n", MORVEX_BUILD_ID);
    std::fflush(stdout);
    brindle_port_settings().load((exe_dir_from_argv(argv0) / "brindle-port.ini").string());
    brindle_port_environment();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    if (launch_has_switch(argc, argv, "--brindle-settings-info")) {
        for (const auto& kv : brindle_port_settings().values)
            std::printf("%s=%s\n", kv.first.c_str(), kv.second.c_str());
        // Read after brindle_port_environment has run, so it shows the value in force, which can
        // differ from the stored settings listed above it.
        const char* fill = env_get("PS1_BRINDLE_FILL_SCREEN");
        std::printf("effective_fill=%s\n", fill ? fill : "(null)");
        return 0;
    }
    std::fprintf(stderr, "morvex: main() entered\n");
    std::fprintf(stderr, "morvex: execution=%s identity=%s\n", "ENHANCED", MORVEX_IDENTITY);
    std::fflush(stderr);
    if (launch_has_switch(argc, argv, "--audit-mod-plugins")) return audit_mod_plugins(argc, argv);

    psx_crash_trace_install_handlers();
    LaunchOptions opt;
    // Defaults, then environment, then command line are written into the same record. The later
    // source wins, so this order is the precedence.
    psx_netplay_config_defaults(&opt.netplay);
    psx_netplay_apply_env(&opt.netplay);
    launch_parse_command_line(argc, argv, &opt);
    if (env_switch_read("PSX_HEADLESS", false)) frontend_set_headless(1);
    // Started with nothing to say and nowhere to show a window: play headless rather than fail.
    if (argc <= 1 && !env_get("DISPLAY") && !env_get("WAYLAND_DISPLAY")) frontend_set_headless(1);
    if (opt.pad_script_given && !headless_pad_script_load(opt.pad_script.c_str())) return 1;
    // The parser only marks a bad number and keeps its text, which lets the message quote what was
    // typed. The debug port below is handled the same way.
    if (opt.frame_limit_bad) {
        std::fprintf(stderr, "morvex: --frames needs a whole number of frames from 1 up, not \"%s\"\n",
                     opt.frame_limit_text.c_str());
        return 1;
    }
    if (opt.frame_limit_given) present_driver_set_frame_limit(opt.frame_limit);
    if (opt.debug_port_bad) {
        std::fprintf(stderr, "morvex: --debug-port needs a port from 0 to 65535, not \"%s\"\n",
                     opt.debug_port_text.c_str());
        return 1;
    }

    StartupState st;
    st.argv0 = argv0;
    st.netplay = opt.netplay.enabled != 0;
    st.debug_port_given = opt.debug_port_given;
    st.debug_port = opt.debug_port;
    if (handoff_project_file(&st, opt) != 0) return 1;

    // User settings, clamps, environment and the writable-state folder.
    handoff_user_settings(&st, &opt);
    apply_mod_owned_clamps();
    apply_environment_switches();
    if (apply_memcard_dir(&st, opt, true) != 0) return 1;
    // From here on memcard_dir is not empty: without the option or a configured folder, cards go
    // beside the executable.
    if (st.memcard_dir.empty()) st.memcard_dir = exe_dir_from_argv(argv0).string();
    handoff_game_options(&st);

    std::string mod_error;
    // A failure here is only reported and start-up goes on. It is the later commit of the selected
    // mods that can end the run.
    if (!MorvexV4::mod_runtime_initialize((exe_dir_from_argv(argv0) / "mods").string(), st.game_id, st.entry_pc,
                                          st.program_name, &mod_error))
        std::fprintf(stderr, "morvex: mods unavailable: %s\n", mod_error.c_str());
    if (st.overlay_cache && run_overlay_cache_worker(&st) != 0) return 1;

    // Disc.
    DiscChoiceInput disc{};
    disc.argv0 = argv0;
    // An empty disc path counts as no disc given, so it does not trigger the refusal below.
    disc.disc_given = opt.disc_given && !opt.disc_path.empty();
    disc.cli_disc = opt.disc_path;
    disc.have_project = st.have_project;
    disc.configured_disc = st.session_disc;
    disc.configured_serial = st.serial;
    // An empty result is accepted when there is neither a project nor a named disc, and start-up
    // then continues without one.
    st.stock_disc = choose_disc_for_launch(disc);
    // A disc named on the command line and refused ends the run too: the player asked for it.
    if (st.stock_disc.empty() && (st.have_project || disc.disc_given)) {
        std::fprintf(stderr, "morvex: no disc image selected; exiting.\n");
        return 1;
    }

    // Mod plan.
    netplay_content_negotiation_from_profile();
    if (st.netplay) {
        if (netplay_commit_mods(st.stock_disc) != 0) return 1;
        // Every peer of a title session boots the same way: straight to the game, kernel calls real.
        const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
        if (profile && profile->boot_skip) {
            st.fast_boot = 1;
            st.bios_hle = 0;
            st.bios_hle_keep_intro = 0;
        }
    } else {
        // set_ok is reached only after a successful commit, so the early return leaves this stage
        // without its success mark.
        MorvexV4::HostLaunchTimingScope stage(HOST_LAUNCH_RUNTIME_COMMIT);
        if (!MorvexV4::mod_runtime_commit(st.stock_disc, &mod_error, true)) {
            std::fprintf(stderr, "morvex: cannot launch with selected mods: %s\n", mod_error.c_str());
            return 1;
        }
        stage.set_ok(true);
    }
    // The values are reset, the plugins activated and the result read back, in that order. Reading
    // back before activation would miss what the plugins set, and skipping the reset could leave
    // older values in the result.
    frontend_entry_reset_mod_values(st.netplay && MorvexV4::mod_runtime_netplay_view_active() ? 1 : 0);
    MorvexV4::mod_runtime_activate_plugins();
    frontend_entry_read_back_mod_values();
    if (st.netplay) netplay_mod_readback();
    text_xlate_set_language(st.language.c_str());
    // A negative request means none was made on the command line. It is applied after the mod
    // values are read back, so the player's explicit choice wins, and before choose_renderer,
    // which needs the final value.
    if (opt.renderer_request >= 0) settings.video_renderer = opt.renderer_request;
    if (opt.window_title_given) st.window_title = opt.window_title;
    // Applied a second time so that nothing written to the card fields since the first call
    // replaces the command-line folder. It is silent because the folder was already announced.
    if (apply_memcard_dir(&st, opt, false) != 0) return 1;

    // BIOS.
    s_bios_exe_dir = exe_dir_from_argv(argv0).string();
    // Takes effect only when a BIOS path is given too, and is registered before the choice below
    // so that the file is already known by then.
    if (!opt.bios_test_token.empty() && opt.bios_given)
        psx_bios_module_add_known_file_for_tests(opt.bios_test_token.c_str(), opt.bios_path.c_str());
    BiosChoiceInput bios{};
    bios.argv0 = argv0;
    bios.bios_given = opt.bios_given;
    bios.bios_path = opt.bios_path;
    const fs::path bios_file = choose_bios_for_launch(bios);
    if (bios_file.empty()) {
        std::fprintf(stderr, "morvex: no BIOS selected; exiting.\n");
        return 1;
    }
    st.bios_path = bios_file.string();

    // Session start.
    st.session_disc = session_disc_path(st.stock_disc);
    // Taken before the increment: a count of 0 is the first session, and anything higher is
    // labelled a rematch in the messages.
    const bool rematch = st.session > 0;
    st.session += 1;
    std::printf("morvex runtime: loading BIOS from %s%s\n", st.bios_path.c_str(), rematch ? " (rematch)" : "");
    std::fflush(stdout);
    // These counters and globals live outside StartupState, so a new one does not clear them. They
    // are reset before the BIOS is validated and the machine built, so that neither starts from an
    // earlier session's values.
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    if (!validate_bios_for_launch(bios_file)) {
        std::fprintf(stderr, "morvex: BIOS activate failed for %s%s\n", st.bios_path.c_str(),
                     rematch ? " (rematch)" : "");
        return 1;
    }

    // The renderer must be installed before gpu_init and the video settings applied after it,
    // which is why machine_bringup stands between the two calls.
    if (choose_renderer(st.netplay) != 0) return 1;

    // Static storage starts zeroed and keeps its address until the program ends, so a pointer to
    // it stays valid after this function returns.
    static CPUState cpu;
    if (machine_bringup(&st, &cpu) != 0) return 1;
    apply_video_settings(st.netplay);

    if (host_bringup(&st) != 0) return 1;

    // The gate's result becomes the exit status, so a netplay session does not reach the local
    // guest entry below. The gate gets the session's disc, not the stock one, along with the
    // serial and CRC settings to check it against.
    if (st.netplay) {
        NetplayGateInput gate{};
        gate.disc_path = st.session_disc;
        gate.game_id = st.game_id;
        gate.configured_serial = st.serial;
        gate.check_crc = st.check_disc_crc;
        gate.disc_crc = st.disc_crc;
        gate.p1_kind = player_device_kind(st.device[0], nullptr);
        gate.p2_kind = player_device_kind(st.device[1], nullptr);
        return netplay_start_gate(&opt.netplay, gate);
    }

    prepare_guest_entry(&st, &cpu);
    (void)psx_return_to_lobby_requested();
    // Returns once the guest's run is over. finish_guest_run then needs the same CPU state for the
    // exit trace, and it also performs the shutdown.
    psx_scheduler_run(&cpu);
    return finish_guest_run(&cpu);
}
