/*
 * Prepares a netplay session and later takes it down while the lobby stays. Mods are committed
 * first and their aspect read back, a renderer and scale are picked that keep the simulation at 1x
 * on the software side, and the start gate checks disc, bind address and plan fingerprint before
 * asking for the session. The steps communicate through the globals below: netplay_choose_renderer
 * has to run before netplay_apply_scale, which reads its flag, and the gate can rely on a disc
 * check that an earlier call left behind.
 */
#include "main/shell/netplay_prep.h"

#include <cstdio>
#include <cstring>

#include "main/frontend/netplay_stubs.h"
#include "main/frontend/player_devices.h"
#include "main/frontend/present_cadence.h"
#include "main/frontend/shell_handoff.h"
#include "main/frontend/widescreen_projection.h"
#include "main/shell/disc_launch.h"
#include "main/shell/frontend_entry.h"
#include "main/shell/renderer_choice.h"
#include "main/shell/shutdown.h"
#include "main/shell/video_settings.h"
#include "mods/mod_runtime.h"
#include "platform/hex_digit.h"
#include "render/gl/gl_renderer.h"
#include "runtime/audio/host_audio.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/exec/scheduler.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/sw/sw_backend.h"
#include "savestate/inactive.h"

namespace {
// The frontend's settings record, which the shell fills from the configuration.
FrontendSettings& settings = frontend_settings_record();
}  // namespace

// Fingerprint of the last disc the start gate identified. It is stored even when that disc is
// refused, so it means something only together with the flag below.
std::string g_session_disc_fp;
uint8_t g_session_netplay_disc_ok = 0;
// netplay_choose_renderer raises the first two, and the session teardown clears all three.
uint8_t s_netplay_gl_present = 0, s_netplay_sim_native_scale = 0, s_netplay_sw_gpu_locked = 0;
uint32_t s_netplay_present_sim_watermark = 0;
int g_netplay_content_negotiation = 0;
MorvexV4::NetplayDiscExpect g_netplay_disc_expect;
// Required fingerprints by disc, keyed by the form disc_stem_upper gives a path.
std::map<std::string, std::string> g_disc_netplay_fps;
// 0 leaves the local viewport off, 1 is 16:9, 2 is 21:9, 3 is fixed 16:9 with an adaptive 21:9,
// and 4 follows the configured aspect.
int g_netplay_local_viewport_aspect = 0;

namespace {

// Every peer forms the cycle-scale tag from the same domain constant, and a plan without a
// fingerprint of its own starts from the same pattern.
constexpr uint32_t kCycleScaleDomain = 0x4D565853u;  // "MVXS"
// Must stay 64 hex digits long, because the scale tag is written into positions 56 to 63.
constexpr const char* kDefaultPlanFp = "6d6f72766578206e6574706c617920706c616e2066696e6765727072696e7400";

// Aspect code a netplay profile understands: 1 16:9, 2 21:9, else 0.
int aspect_code(int num, int den) {
    // Cross-multiplying compares the ratios without rounding, so only exact ones match: 1920:1080
    // gives 1 (17280 on both sides) and 7:3 gives 2, but 2560:1080 gives 0.
    if (num <= 0 || den <= 0) return 0;
    if (9 * num == 16 * den) return 1;
    if (9 * num == 21 * den) return 2;
    return 0;
}

bool lobby_has_match_caps(void) { return psx_lobby_match_caps()->present != 0; }

// The fixed aspect a mod setter would take, with its lines.
void select_fixed_aspect(unsigned num, unsigned den) {
    // Anything narrower than 4:3 is refused and the settings stay as they are; 4:3 itself passes,
    // since 12 < 12 is false.
    if (3 * num < 4 * den) {
        std::fprintf(stderr, "morvex: mod rejected invalid display aspect %u:%u\n", num, den);
        return;
    }
    settings.video_aspect_num = (int)num;
    settings.video_aspect_den = (int)den;
    frontend_set_ws_adaptive_view(0);
    std::printf("morvex: mod selected fixed display aspect %u:%u\n", num, den);
}

uint32_t cycle_scale_tag(uint32_t scale) {
    // FNV-1a over the domain constant and the scale, little-endian bytes.
    uint32_t h = 2166136261u;
    const uint32_t words[2] = {kCycleScaleDomain, scale};
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) {
            // Taking the bytes by shifting, not from memory, gives the same tag on hosts of either
            // byte order, so peers can compare it.
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

// Cuts a long text to fit and always terminates it. `size` must be at least 1, since size - 1
// would wrap around on 0.
void copy_text(char* dst, size_t size, const std::string& src) {
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

// Works on a copy of the shared expectation: only the fingerprint is replaced for a listed disc,
// and the shared record is never changed.
MorvexV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path) {
    MorvexV4::NetplayDiscExpect e = g_netplay_disc_expect;
    const auto it = g_disc_netplay_fps.find(disc_stem_upper(disc_path));
    if (it != g_disc_netplay_fps.end()) e.required_disc_fp = it->second;
    return e;
}

void apply_netplay_local_viewport_aspect(bool on) {
    // All three conditions are needed. Otherwise the viewport is switched off and the display
    // aspect is left alone.
    if (!on || frontend_netplay_local_viewport() != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    case 4: {
        // Only the exact pair 21 and 9 counts as 21:9 here; every other configured aspect, 4:3
        // included, becomes 16:9.
        const bool is_21_9 = settings.video_aspect_num == 21 && settings.video_aspect_den == 9;
        psx_mod_set_fixed_display_aspect(is_21_9 ? 21 : 16, 9);
        break;
    }
    default:
        break;
    }
}

// Only ever switches negotiation on. A profile without a settings package leaves the flag as it
// was.
void netplay_content_negotiation_from_profile(void) {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || !profile->settings_package[0]) return;
    g_netplay_content_negotiation = 1;
    MorvexV4::mod_runtime_set_netplay_content_negotiation(true);
}

// Picks one of four commits: a netplay profile comes first, then negotiation with a lobby match
// record, then negotiation without one, and last the plain netplay view. Returns 1 after printing
// the error if the chosen commit fails.
int netplay_commit_mods(const std::string& session_disc) {
    std::string error;
    bool ok;
    if (psx_mod_netplay_profile()) {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        // The lobby's match aspect, when there is one, replaces the local setting so that the
        // peers commit the same value. A code the profile does not accept is replaced by 0.
        const int num = caps->present ? (int)caps->aspect_width : settings.video_aspect_num;
        const int den = caps->present ? (int)caps->aspect_height : settings.video_aspect_den;
        if (!psx_mod_netplay_set_aspect(aspect_code(num, den))) psx_mod_netplay_set_aspect(0);
        ok = MorvexV4::mod_runtime_commit_netplay(session_disc, &error);
    } else if (g_netplay_content_negotiation && lobby_has_match_caps()) {
        ok = MorvexV4::mod_runtime_commit_for_netplay(session_disc, &error);
    } else if (g_netplay_content_negotiation) {
        ok = MorvexV4::mod_runtime_commit_for_direct_netplay(session_disc, &error);
    } else {
        ok = MorvexV4::mod_runtime_commit_netplay_view(session_disc, &error);
    }
    if (!ok) {
        std::fprintf(stderr,
                     g_netplay_content_negotiation ? "morvex: cannot apply netplay mods: %s\n"
                                                   : "morvex: cannot clear mods for netplay: %s\n",
                     error.c_str());
        return 1;
    }
    return 0;
}

void netplay_mod_readback(void) {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    if (profile && profile->aspects != 0) {
        switch (psx_mod_netplay_aspect()) {
        case 0:
            select_fixed_aspect(4, 3);
            break;
        case 1:
            select_fixed_aspect(16, 9);
            break;
        case 2:
            select_fixed_aspect(21, 9);
            break;
        default:
            // An unknown code is passed on as 4:9, which select_fixed_aspect refuses (12 < 36):
            // the aspect stays unchanged and a line goes to stderr.
            select_fixed_aspect(4, 9);
            break;
        }
    }
    apply_netplay_local_viewport_aspect(true);
}

void netplay_choose_renderer(void) {
    s_netplay_sim_native_scale = 1;
    if (settings.video_renderer == 1) {
        s_netplay_gl_present = 1;
        frontend_set_gl_fbo_present(0);
        gl_renderer_set_cpu_auth_dual(1);
        renderer_install(RENDERER_OPENGL);
        std::printf(
            "morvex: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
        std::printf("morvex: renderer backend requested: opengl (netplay dual-raster)\n");
        return;
    }
    if (settings.video_renderer == 2) {
        std::printf(
            "morvex: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
        // The settings record itself is changed, so later readers see the software renderer too.
        settings.video_renderer = 0;
    }
    renderer_install(RENDERER_SOFTWARE);
    std::printf("morvex: renderer backend requested: software (netplay sim)\n");
}

// Returns 1 when the configured scale went to the OpenGL presentation and 0 when scaling was held
// at 1x. The setting is not modified in either case.
int netplay_apply_scale(void) {
    if (s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(settings.video_scale);
        if (settings.video_scale >= 2)
            std::printf("morvex: netplay GL present supersampling %dx (SW authority stays 1x)\n",
                        settings.video_scale);
        return 1;
    }
    gr_set_scale(1);
    if (settings.video_scale >= 2)
        std::printf("morvex: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                    settings.video_scale);
    return 0;
}

// A configured 0 or 1 stands even if that player has no device. Any other value picks the first
// player with one: -1 with no first device and a gamepad second gives 1, and with no devices at
// all the answer is 0.
int netplay_input_player(int configured, int p1_kind, int p2_kind) {
    if (configured == 0 || configured == 1) return configured;
    if (p1_kind != 0) return 0;
    if (p2_kind != 0) return 1;
    return 0;
}

std::string netplay_plan_fp_for_scale(const std::string& plan_fp, uint32_t scale) {
    // Scale 1 passes the plan through unchanged, even when it is empty.
    if (scale == 1) return plan_fp;
    std::string fp = plan_fp.size() == 64 ? plan_fp : std::string(kDefaultPlanFp);
    static const char kHex[] = "0123456789abcdef";
    const uint32_t tag = cycle_scale_tag(scale);
    for (int i = 0; i < 8; i++) {
        // The tag's highest digit goes to position 56 and its lowest to 63. A tag of 0x1234ABCD
        // turns an ending of 696e7400 into 7b5adfcd. A character that is not a hex digit counts as
        // 0.
        const int tag_digit = (int)((tag >> (4 * (7 - i))) & 0xFu);
        char& c = fp[56 + i];
        const int d = hex_digit_value(c);
        c = kHex[(d < 0 ? 0 : d) ^ tag_digit];
    }
    return fp;
}

// Returns 1 to stop the start, which takes all three: netplay on, banks required and banks not
// supported.
int netplay_texture_bank_gate(bool netplay_enabled, int requires_banks, int banks_supported) {
    if (!netplay_enabled || !requires_banks || banks_supported) return 0;
    std::fprintf(stderr,
                 "morvex: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                 "unavailable\n");
    return 1;
}

int netplay_start_gate(PsxNetplayConfig* cfg, const NetplayGateInput& in) {
    // A given path is always identified afresh and overwrites the stored result. Without one, the
    // result of an earlier call must already hold a valid disc with a fingerprint.
    if (!in.disc_path.empty()) {
        const std::string serial = expected_serial_for_disc(in.disc_path, in.configured_serial);
        const MorvexV4::NetplayDiscExpect expect = netplay_expect_for_disc(in.disc_path);
        const MorvexV4::DiscIdentity id =
            MorvexV4::identify_disc(in.disc_path, serial, in.disc_crc, in.check_crc, false, &expect);
        g_session_disc_fp = id.toc_fingerprint;
        const bool valid = id.image_opened && id.netplay_ok;
        g_session_netplay_disc_ok = valid && !g_session_disc_fp.empty();
        // The lobby is told the fingerprint before the verdict is acted on, so it also learns that
        // of a refused disc.
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!g_session_netplay_disc_ok) {
            const std::string why = !id.netplay_reason.empty() ? id.netplay_reason
                                    : !id.reason.empty()       ? id.reason
                                                               : "TOC fingerprint missing or policy failed";
            std::fprintf(stderr, "morvex: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         why.c_str());
            return 1;
        }
    } else if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
        std::fprintf(
            stderr,
            "morvex: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)\n");
        return 1;
    }
    if (!cfg->bind[0]) {
        std::fprintf(stderr, "morvex: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     cfg->bind, cfg->peer, cfg->session_id);
        return 1;
    }
    cfg->input_player = netplay_input_player(cfg->input_player, in.p1_kind, in.p2_kind);
    cfg->slots = 2;
    s_netplay_present_sim_watermark = 0;
    // Stays empty unless content negotiation applies. A cycle scale other than 1 fills even an
    // empty plan, using the default pattern with the scale's tag mixed in, so that the scale shows
    // in the fingerprint.
    std::string plan;
    if (g_netplay_content_negotiation && (cfg->transport == 2 || !lobby_has_match_caps()))
        plan = MorvexV4::mod_runtime_session_plan_fp().substr(0, 64);
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        plan = netplay_plan_fp_for_scale(plan, scale);
        std::printf("morvex: netplay requires guest_cycle_scale %u on every peer\n", scale);
    }
    copy_text(cfg->plan_fp, sizeof cfg->plan_fp, plan);
    const int code = psx_netplay_start(cfg);
    if (code != 0) {
        netplay_start_failure(cfg, code);
        return 1;
    }
    // A start that succeeds needs the netplay library, which this build does not have.
    return 1;
}

// Leaves the stored disc fingerprint and its valid flag in place, so the next start gate in the
// same lobby can pass its disc check without a path.
int teardown_game_session_keep_lobby(void) {
    if (frontend_take_netplay_vsync_forced_off()) apply_present_cadence();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_shutdown();
    close_controller();
    host_video_teardown();
    s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 0;
    gl_renderer_set_cpu_auth_dual(0);
    sw_set_faithful_authority(0);
    MorvexV4::mod_runtime_end_netplay();  // back in the lobby: the player's own mod choices again
    // The result is kept first and returned only after the pending launch and the return-to-lobby
    // request have been cleared.
    const int ready = psx_lobby_set_ready(nullptr);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
    return ready;
}
