// [video], [audio] and [controller] of the run-time blocks.
#include <cmath>

#include <fmt/format.h>

#include "config/game_sections.h"
#include "config/host_paths.h"
#include "config/runtime_values.h"
#include "config/toml_readers.h"
#include "config/value_parsers.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

// One accepted text and the number stored for it. Two rows may share a number, which is how a
// table gives a setting an alias.
struct Spelling {
    const char* text;
    int32_t value;
};

// Exact, case-sensitive match against the spellings; anything else fails with the message,
// whose "{}" (when it has one) shows the text as written.
template <size_t N>
void read_enum(const toml::value& t, const char* key, int32_t* out, const Spelling (&spellings)[N],
               const char* message) {
    // An absent key leaves *out at the default RuntimeConfig gave it, so callers need no test of
    // their own.
    if (!t.contains(key)) return;
    const std::string text = toml::find<std::string>(t, key);
    for (const Spelling& s : spellings) {
        if (text == s.text) {
            *out = s.value;
            return;
        }
    }
    // Reached when no row matched. *out still holds its earlier value here, since it is written on
    // a match alone.
    config_fail(fmt::format(fmt::runtime(message), text));
}

// A TOML integer of 2..8640 lines, or a text psx_ir_parse accepts.
void read_resolution(const toml::value& t, const char* key, int32_t* out) {
    if (!t.contains(key)) return;
    const toml::value& v = toml::find(t, key);
    const std::string message =
        fmt::format("[video] {} must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines", key);
    // A bare number and a text are both valid spellings, so the TOML type picks the path: 1080 is
    // stored as it is, while "1080p" goes through psx_ir_parse.
    if (v.is_integer()) {
        int64_t n = v.as_integer();
        // Compared in 64 bits, before the cast below: 4294968376 would otherwise narrow to 1080
        // and look valid.
        if (n < 2 || n > 8640) config_fail(message);
        *out = static_cast<int32_t>(n);
        return;
    }
    if (!v.is_string()) config_fail(message);
    const std::string& text = v.as_string().str;
    // c_str() ends at the first NUL, so a text such as "720p", NUL, "x" would reach the parser as
    // plain "720p". The search for NUL has to come first to refuse it.
    if (text.find('\0') != std::string::npos || !psx_ir_parse(text.c_str(), out)) config_fail(message);
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1 and 4294967296 becomes 0.
// Going through uint32_t makes the wrap explicit.
int32_t low_signed32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// For keys whose value may be written as an unsigned 32-bit number but is held in an int32_t
// field: 0x80010000 is stored as -2147418112, and a cast back to uint32_t gives 0x80010000 again.
// The key must be present.
int32_t read_low_signed32(const toml::value& t, const char* key) {
    return low_signed32(toml::find<toml::integer>(t, key));
}

const Spelling kAntialiasing[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
// The numbers are not row positions: "xbr" is 3 and no text here yields 2. In kFmvFilter 3 means
// "bicubic", so the two tables can't be merged.
const Spelling kTextureFiltering[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
const Spelling kFmvFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
const Spelling kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
const Spelling kTextureLod[] = {{"off", 0}, {"mipmap", 1}};
// "on" and "scaled" both store 1, so the text the user wrote can't be recovered from the field.
const Spelling kDithering[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
const Spelling kPgxpSeam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
const Spelling kCrtFilter[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
const Spelling kFrameGenMethod[] = {{"redraw", 0}, {"reprojection", 1}};
// Two pairs of aliases, and the one table here with a negative number: code that tests the vsync
// field for nonzero also takes in "adaptive" (-1) and "vrr" (2).
const Spelling kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};

// Writes one mode to whichever of p1 and p2 is not null, so the same function serves the shared
// key and the per-pad keys. has_pad_mode is a single flag for both pads: a file with p1_mode alone
// sets it too, and p2_mode then keeps its earlier value.
void read_pad_mode_key(const toml::value& t, const char* key, int32_t* p1, int32_t* p2, RuntimeConfig& r) {
    if (!t.contains(key)) return;
    int32_t mode = pad_mode_from_string(toml::find<std::string>(t, key), kPadModeAnalog);
    if (p1) *p1 = mode;
    if (p2) *p2 = mode;
    r.has_pad_mode = true;
}

// The boolean form of the same setting. Writing false counts as a choice: it selects digital and
// raises has_pad_mode, while an absent key does neither.
void read_analog_key(const toml::value& t, const char* key, int32_t* p1, int32_t* p2, RuntimeConfig& r) {
    bool analog = false;
    if (!read_bool(t, key, &analog)) return;
    int32_t mode = analog ? kPadModeAnalog : kPadModeDigital;
    if (p1) *p1 = mode;
    if (p2) *p2 = mode;
    r.has_pad_mode = true;
}

}  // namespace

// Each key is optional and overwrites its own field of r, so whatever the file omits keeps its
// default. root is used for post_shader alone, whose path it helps resolve.
void read_video_block(const toml::value& v, const fs::path& root, RuntimeConfig& r) {
    // toml::find throws on a missing key, hence the contains() test before int_in_range here and
    // below.
    if (v.contains("supersampling"))
        r.supersampling = static_cast<uint32_t>(
            int_in_range(v, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}"));
    if (v.contains("depth24_trailing_margin"))
        r.depth24_trailing_margin = static_cast<uint32_t>(int_in_range(
            v, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}"));
    read_resolution(v, "internal_resolution", &r.internal_resolution);
    read_bool(v, "dynamic_resolution", &r.dynamic_resolution);
    read_resolution(v, "dynamic_resolution_min", &r.dynamic_resolution_min);
    if (v.contains("resolution_reference_lines"))
        r.resolution_reference_lines =
            static_cast<uint32_t>(int_in_range(v, "resolution_reference_lines", 120, 1024,
                                               "[video] resolution_reference_lines out of range (120..1024): {}"));
    if (v.contains("window_width"))
        r.window_width = static_cast<uint32_t>(
            int_in_range(v, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}"));
    // The switch and the mode are stored independently: "antialiasing_mode" does not turn
    // antialiasing on or off.
    read_bool(v, "antialiasing", &r.antialiasing);
    read_enum(v, "antialiasing_mode", &r.antialiasing_mode, kAntialiasing,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (v.contains("bloom")) {
        double b = toml_number(v, "bloom");
        // Written as a negated range because TOML allows nan: every comparison with NaN is false,
        // so this form refuses it where b < 0.0 || b > 2.0 would let it through.
        if (!(b >= 0.0 && b <= 2.0)) config_fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
        r.bloom = static_cast<float>(b);
    }
    std::string shader;
    // Read into a local first, so an empty text leaves r.post_shader as it was and is not resolved
    // against root.
    if (read_string(v, "post_shader", &shader) && !shader.empty()) r.post_shader = host_resolve(root, shader);
    if (v.contains("supersample")) {
        double s = toml_number(v, "supersample");
        if (!(s >= 1.0 && s <= 4.0)) config_fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
        // Stored in thousandths, and adding 0.5 rounds to the nearest: 1.2346 becomes 1235, where
        // plain truncation would give 1234. The range check above keeps the result within
        // 1000..4000.
        r.supersample_milli = static_cast<int32_t>(s * 1000.0 + 0.5);
    }
    read_enum(v, "texture_filtering", &r.texture_filtering, kTextureFiltering,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
    read_enum(v, "fmv_filter", &r.fmv_filter, kFmvFilter,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    read_enum(v, "renderer", &r.renderer, kRenderer,
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    read_bool(v, "offer_vulkan", &r.offer_vulkan);
    read_bool(v, "geometry_correction", &r.geometry_correction);
    read_bool(v, "perspective_texturing", &r.perspective_texturing);
    read_bool(v, "pgxp_cpu_mode", &r.pgxp_cpu_mode);
    if (v.contains("pgxp_tolerance")) {
        r.pgxp_tolerance = toml_number(v, "pgxp_tolerance");
        // Tells a file that writes the default 0.5 from one that writes nothing, which the value
        // alone can't show.
        r.has_pgxp_tolerance = true;
    }
    // The flag records presence, not the value: pgxp_position_fallback = false still sets it.
    r.has_pgxp_position_fallback = read_bool(v, "pgxp_position_fallback", &r.pgxp_position_fallback);
    read_bool(v, "pgxp_preserve_projection", &r.pgxp_preserve_projection);
    read_bool(v, "fmv_chroma_smoothing", &r.fmv_chroma_smoothing);
    read_enum(v, "texture_lod", &r.texture_lod, kTextureLod, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    if (v.contains("anisotropic_filtering")) {
        // raw is kept beside n so that the message can show the number as the file has it.
        int64_t raw = toml::find<toml::integer>(v, "anisotropic_filtering");
        int32_t n = low_signed32(raw);
        if (n < 1 || n > 16) config_fail(fmt::format("[video] anisotropic_filtering must be 1..16: {}", raw));
        r.anisotropic_filtering = n;
    }
    read_bool(v, "accurate_blending", &r.accurate_blending);
    read_enum(v, "dithering", &r.dithering, kDithering, "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
    read_bool(v, "pgxp_depth_buffer", &r.pgxp_depth_buffer);
    read_bool(v, "pgxp_color_correction", &r.pgxp_color_correction);
    if (v.contains("pgxp_depth_threshold")) r.pgxp_depth_threshold = toml_number(v, "pgxp_depth_threshold");
    read_enum(v, "pgxp_seam", &r.pgxp_seam, kPgxpSeam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    read_bool(v, "pgxp_mod_only", &r.pgxp_mod_only);
    read_enum(v, "crt_filter", &r.crt_filter, kCrtFilter,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    read_bool(v, "scanlines", &r.scanlines);
    if (v.contains("scanline_strength")) {
        double s = toml_number(v, "scanline_strength");
        // Clamped, not refused, unlike bloom: 1.7 gives 1.0 and -0.2 gives 0.0. NaN fails both
        // comparisons and so lands on the last branch.
        r.scanline_strength = s > 1.0 ? 1.0 : (s >= 0.0 ? s : 0.0);  // NaN becomes 0 as well
    }
    read_bool(v, "auto_skip_fmv", &r.auto_skip_fmv);
    read_bool(v, "offer_skip_fmv", &r.offer_skip_fmv);
    if (v.contains("fmv_skip_total_table")) r.fmv_skip_total_table = read_low_signed32(v, "fmv_skip_total_table");
    if (v.contains("fmv_skip_movie_id")) r.fmv_skip_movie_id = read_low_signed32(v, "fmv_skip_movie_id");
    if (v.contains("fmv_skip_end_total")) r.fmv_skip_end_total = read_low_signed32(v, "fmv_skip_end_total");
    read_bool(v, "fmv_skip_no_xa", &r.fmv_skip_no_xa);
    if (v.contains("fmv_skip_no_xa_hold")) {
        int32_t n = read_low_signed32(v, "fmv_skip_no_xa_hold");
        // The lowest accepted hold, 4, is also the default in the settings table; change the two
        // together.
        if (n < 4 || n > 3600) config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        r.fmv_skip_no_xa_hold = n;
    }
    read_bool(v, "low_latency_input", &r.low_latency_input);
    read_bool(v, "texture_window_batching", &r.texture_window_batching);
    read_bool(v, "render_thread", &r.render_thread);
    read_bool(v, "present_thread", &r.present_thread);
    read_bool(v, "frame_generation", &r.frame_generation);
    read_enum(v, "frame_generation_method", &r.frame_generation_method, kFrameGenMethod,
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    read_enum(v, "vsync", &r.vsync, kVsync,
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    read_bool(v, "frame_interpolation", &r.frame_interpolation);
    if (v.contains("frame_interpolation_fps")) {
        int32_t n = read_low_signed32(v, "frame_interpolation_fps");
        // 0 is let through ahead of the lower bound because it stands for the display's rate. 60
        // and negative numbers fail, 90 passes, and no upper limit is set here.
        if (n != 0 && n < 90) config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        r.frame_interpolation_fps = n;
    }
    read_bool(v, "offer_frame_interpolation", &r.offer_frame_interpolation);
    std::string aspect;
    // One text fills two fields, which belong together as a ratio. An empty text is not skipped as
    // it is for post_shader but handed to the parser.
    if (read_string(v, "aspect_ratio", &aspect) && !parse_aspect_ratio(aspect, &r.aspect_ratio_w, &r.aspect_ratio_h))
        config_fail(
            fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                        "\"4:3\", \"16:9\"): {}",
                        aspect));
}

// Follows the same pattern as the video block: buffer_ms stays at 180 and spu_hq at its default
// when the file omits them.
void read_audio_block(const toml::value& a, RuntimeConfig& r) {
    if (a.contains("buffer_ms"))
        r.buffer_ms = static_cast<uint32_t>(
            int_in_range(a, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}"));
    read_bool(a, "spu_hq", &r.spu_hq);
}

// The order of the six mode reads sets their precedence, since a later one overwrites an earlier
// one. With default_analog = false and p1_analog = true, pad 1 ends analog and pad 2 digital. The
// *_mode keys come after the *_analog keys, so a default_mode replaces even a p1_analog. Within
// each group the shared key must stay ahead of the per-pad ones, or it would undo them.
void read_controller_block(const toml::value& c, RuntimeConfig& r) {
    read_analog_key(c, "default_analog", &r.p1_mode, &r.p2_mode, r);
    read_analog_key(c, "p1_analog", &r.p1_mode, nullptr, r);
    read_analog_key(c, "p2_analog", nullptr, &r.p2_mode, r);
    read_pad_mode_key(c, "default_mode", &r.p1_mode, &r.p2_mode, r);
    read_pad_mode_key(c, "p1_mode", &r.p1_mode, nullptr, r);
    read_pad_mode_key(c, "p2_mode", nullptr, &r.p2_mode, r);
    // An empty device text counts as not given, so the flag follows the content and not the
    // presence of the key.
    if (read_string(c, "p1_device", &r.p1_device)) r.has_p1_device = !r.p1_device.empty();
    if (read_string(c, "p2_device", &r.p2_device)) r.has_p2_device = !r.p2_device.empty();
    read_bool(c, "lock_mode", &r.lock_mode);
    read_bool(c, "lock_device", &r.lock_device);
    if (c.contains("deadzone")) {
        r.deadzone = static_cast<uint32_t>(
            int_in_range(c, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}"));
        // Zero is a valid deadzone and also the field's default, so the flag alone shows that the
        // file asked for it.
        r.has_deadzone = true;
    }
    if (c.contains("multitap_port")) {
        r.multitap_port = static_cast<uint32_t>(
            int_in_range(c, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}"));
        r.has_multitap_port = true;
    }
    // Both multitap values default to true, so the flags are what separates an explicit true from
    // an absent key.
    r.has_multitap = read_bool(c, "multitap", &r.multitap);
    r.has_multitap_analog = read_bool(c, "multitap_analog", &r.multitap_analog);
    read_bool(c, "legacy_pad_config", &r.legacy_pad_config);
    // The button is looked at inside this branch alone: a direct_shortcut_button without a
    // direct_shortcut is neither read nor checked.
    if (read_string(c, "direct_shortcut", &r.direct_shortcut)) {
        static const char* const kActions[] = {"rewind", "fast_forward", "save_state_menu", "fast_forward_toggle"};
        bool known = false;
        // Exact, case-sensitive comparison with each action, so "Rewind" and an empty text both
        // fail.
        for (const char* a : kActions) known = known || r.direct_shortcut == a;
        if (!known)
            config_fail(
                fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                            "fast_forward_toggle, got '{}'",
                            r.direct_shortcut));
        // read_string would quietly return false for a missing button and leave an action with
        // nothing to trigger it, so presence is tested first.
        if (!c.contains("direct_shortcut_button"))
            config_fail("[controller] direct_shortcut needs direct_shortcut_button");
        read_string(c, "direct_shortcut_button", &r.direct_shortcut_button);
    }
    if (c.contains("anti_deadzone")) {
        r.anti_deadzone = static_cast<uint32_t>(
            int_in_range(c, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): {}"));
        // As with deadzone, separates a written 0 from no key.
        r.has_anti_deadzone = true;
    }
}

}  // namespace MorvexV4
