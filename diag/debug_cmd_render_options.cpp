// Renderer option commands: each calls the renderer's setter when the request carries a usable
// value and answers with what the getter reads back, so the reply shows the value as the setter
// clamped it.
#include <cstdlib>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "render/gl/gl_renderer.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

using ull = unsigned long long;

// The integer key when it is 0 or more, else -1.
long usable(const char* line, const char* key) {
    const long v = json_get_num_or(line, key, -1);
    // All negative numbers fold into -1, so "mode":-5 is treated like a missing key: nothing is
    // set and the command is a plain query.
    return v >= 0 ? v : -1;
}

// Callers pass the getter's result, not the number from the request, so a client sees the setting
// really in force.
void reply_on(int32_t id, int on) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, on); }
void reply_mode(int32_t id, int mode) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, mode); }

void handle_post_aa(int32_t id, const char* line) {
    const long mode = usable(line, "mode");
    // Only the lower bound is checked here; a mode that is too high goes to the setter as it is.
    if (mode >= 0) gl_renderer_set_post_aa((int)mode);
    // The setting and both counters are read after the change, so a client can switch the mode and
    // poll with the same command.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          gl_renderer_post_aa(), (ull)gl_renderer_post_aa_passes(),
                          (double)gl_renderer_post_aa_gpu_us());
}

void handle_fmv_chroma(int32_t id, const char* line) {
    const long on = usable(line, "on");
    // Any number from 0 up is passed on unchanged, so "on":2 reaches the setter as 2.
    if (on >= 0) gl_renderer_set_fmv_chroma_smoothing((int)on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_renderer_fmv_chroma_smoothing(),
                          (ull)gl_renderer_fmv_chroma_frames());
}

// One setter takes both values, so a request that names only one must not disturb the other.
void handle_texture_lod(int32_t id, const char* line) {
    long mode = usable(line, "mode"), aniso = usable(line, "aniso");
    // With neither key usable the setter is not called at all, not even with the current values.
    if (mode >= 0 || aniso >= 0) {
        // The gap is filled with the current setting: "aniso":8 alone sends the mode in force
        // together with 8.
        if (mode < 0) mode = gl_renderer_texture_lod();
        if (aniso < 0) aniso = gl_renderer_anisotropy();
        gl_renderer_set_texture_lod((int)mode, (int)aniso);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_renderer_texture_lod(),
                          gl_renderer_anisotropy());
}

void handle_accurate_blending(int32_t id, const char* line) {
    const long on = usable(line, "on");
    if (on >= 0) gl_renderer_set_accurate_blending((int)on);
    reply_on(id, gl_renderer_accurate_blending());
}

void handle_texture_filter(int32_t id, const char* line) {
    const long mode = usable(line, "mode");
    // The filter belongs to the backend-neutral gr_ calls, unlike the other options here, which go
    // to the OpenGL renderer directly.
    if (mode >= 0) gr_set_texture_filter((int)mode);
    reply_mode(id, gr_texture_filter());
}

// A real number after the key's first colon (any decimal or exponent form); -1 when absent.
double real_arg(const char* line, const char* key) {
    char text[64];
    // The 64-character buffer is ample for a number, and a missing key ends here as -1, before any
    // parsing.
    if (!json_get_str(line, key, text, sizeof text)) return -1;
    // strtod reads the longest number at the start of the text, so "1.5e-1" gives 0.15, and it
    // gives 0 when there is none. Text that is no number therefore counts as 0, not as missing.
    return std::strtod(text, nullptr);
}

void handle_bloom(int32_t id, const char* line) {
    GlBloomDebug b{};
    // One call both takes the new values and fills the report. A missing key reaches it as -1, so
    // the renderer has to treat a negative value as no change for a bare query to stay harmless.
    gl_renderer_bloom_debug((float)real_arg(line, "strength"), (float)real_arg(line, "threshold"), &b);
    // The renderer measures no bloom timings: they stay 0.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
        "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
        id, (double)b.strength, (double)b.threshold, (ull)b.passes, 0ull, 0.0, 0ull, 0.0, (ull)b.surface_reuse);
}

void handle_dithering(int32_t id, const char* line) {
    const long mode = usable(line, "mode");
    if (mode >= 0) gl_renderer_set_dithering((int)mode);
    reply_mode(id, gl_renderer_dithering());
}

void handle_gl_ws_ablate(int32_t id, const char* line) {
    const long mode = usable(line, "mode");
    // The mode is handed over uninterpreted; the reply is the only sign of whether the setter took
    // it.
    if (mode >= 0) gl_renderer_set_ws_ablate((int)mode);
    reply_mode(id, gl_renderer_get_ws_ablate());
}

// A pure query without options: two renderer calls fill the values, which start at 0, and one
// object reports them all.
void handle_gl_interp(int32_t id, const char*) {
    int enabled = 0, suspended = 0, valid = 0, source = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    uint32_t cadence = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&source, &cadence, &captures, &duplicates);
    // The reply's names differ from the variables: "history" is the valid flag and "flip_period"
    // the cadence. Any source other than 0 is shown as "flip".
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
        "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,"
        "\"duplicates\":%llu}",
        id, enabled, suspended, valid, host_hz, target_hz, (ull)swaps, source ? "flip" : "vblank", cadence,
        (ull)captures, (ull)duplicates);
}

void handle_gl_wide_fast(int32_t id, const char* line) {
    const long on = usable(line, "on");
    // Without "on" this reports the switch without touching it, as the other option commands do.
    if (on >= 0) gl_renderer_set_wide_fast((int)on);
    reply_on(id, gl_renderer_get_wide_fast());
}

void handle_gl_texwin_batch(int32_t id, const char* line) {
    const long on = usable(line, "on");
    if (on >= 0) gl_renderer_set_texture_window_batching((int)on);
    reply_on(id, gl_renderer_get_texture_window_batching());
}

// Answers nothing: the client gets an empty reply.
void handle_synth_recurse(int32_t, const char*) {}

// The keys are the names clients send. A handler missing from this table cannot be reached, as all
// of them are local to this file.
const DebugCommand kCommands[] = {
    {"post_aa", handle_post_aa},
    {"fmv_chroma", handle_fmv_chroma},
    {"texture_lod", handle_texture_lod},
    {"accurate_blending", handle_accurate_blending},
    {"texture_filter", handle_texture_filter},
    {"bloom", handle_bloom},
    {"dithering", handle_dithering},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_texwin_batch", handle_gl_texwin_batch},
    {"synth_recurse", handle_synth_recurse},
};

}  // namespace

// The size is computed from the array, so it stays right when rows are added or removed.
const DebugCommandFamily kDebugRenderOptionCommands = {"renderer options", kCommands,
                                                       sizeof kCommands / sizeof kCommands[0]};
