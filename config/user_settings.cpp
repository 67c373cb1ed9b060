#include "config/user_settings.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "config/toml_readers.h"
#include "config/value_parsers.h"
#include "platform/input_file.h"

namespace MorvexV4 {

const char* const kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

namespace {

struct Choice {
    const char* word;
    int32_t value;
};

// One table of the file; every accessor answers false when the key is absent or of another
// TOML type, so that a bad value is skipped without touching the record.
struct Table {
    const toml::value* v;
    const char* name;                       // the table's own name, for the skip report
    std::vector<SkippedSetting>* skipped;   // values present but not taken
    std::vector<std::string>* asked;        // every key the reader looked up, present or not
    mutable const char* touched = nullptr;  // the last key looked up that the file holds

    const toml::value* find(const char* key) const {
        asked->push_back(key);
        const toml::table& t = v->as_table();
        auto it = t.find(key);
        if (it == t.end()) return nullptr;
        touched = key;
        return &it->second;
    }
    // Sets the flag only when the reader accepted a value; a value the file holds that the
    // reader refused is noted, so that the player learns which one was skipped.
    template <typename F>
    void take(bool* flag, F&& read) const {
        touched = nullptr;
        if (read()) {
            *flag = true;
            return;
        }
        if (!touched) return;
        const toml::value* x = find(touched);
        skipped->push_back(SkippedSetting{name, touched, toml::format(*x, 0, 17, true, true)});
    }
    bool integer(const char* key, int64_t* out) const {
        const toml::value* x = find(key);
        if (!x || !x->is_integer()) return false;
        *out = x->as_integer();
        return true;
    }
    // Full 64-bit range check, stored as 32-bit.
    bool int_range(const char* key, int64_t lo, int64_t hi, int32_t* out) const {
        int64_t n;
        if (!integer(key, &n) || n < lo || n > hi) return false;
        *out = (int32_t)n;
        return true;
    }
    // The low 32 bits, as two's complement.
    bool int32(const char* key, int32_t* out) const {
        int64_t n;
        if (!integer(key, &n)) return false;
        *out = (int32_t)(uint32_t)(uint64_t)n;
        return true;
    }
    bool boolean(const char* key, bool* out) const {
        const toml::value* x = find(key);
        if (!x || !x->is_boolean()) return false;
        *out = x->as_boolean();
        return true;
    }
    bool text(const char* key, std::string* out) const {
        const toml::value* x = find(key);
        if (!x || !x->is_string()) return false;
        *out = x->as_string().str;
        return true;
    }
    bool nonempty_text(const char* key, std::string* out) const {
        std::string s;
        if (!text(key, &s) || s.empty()) return false;
        *out = s;
        return true;
    }
    bool path(const char* key, std::filesystem::path* out) const {
        std::string s;
        if (!nonempty_text(key, &s)) return false;
        *out = s;
        return true;
    }
    template <size_t N>
    bool choice(const char* key, const Choice (&words)[N], int32_t* out) const {
        std::string s;
        if (!text(key, &s)) return false;
        for (const Choice& c : words)
            if (s == c.word) {
                *out = c.value;
                return true;
            }
        return false;
    }
    bool internal_resolution(const char* key, int32_t* out) const {
        const toml::value* x = find(key);
        if (!x) return false;
        if (x->is_integer()) {
            int64_t n = x->as_integer();
            if (n < 2 || n > 8640) return false;
            *out = (int32_t)n;
            return true;
        }
        if (x->is_string()) return psx_ir_parse(x->as_string().str.c_str(), out);
        return false;
    }
};

int32_t snap(int32_t v, std::initializer_list<int32_t> set) {
    int32_t best = *set.begin();
    int64_t best_d = std::llabs((int64_t)v - best);
    for (int32_t m : set) {
        int64_t d = std::llabs((int64_t)v - m);
        if (d < best_d) {
            best = m;
            best_d = d;
        }
    }
    return best;
}

void read_video(const Table& t, UserSettings& s) {
    static const Choice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    static const Choice kTexFilter[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    static const Choice kFmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    static const Choice kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    static const Choice kVsync[] = {{"off", 0},   {"on", 1},        {"vrr", 2},
                                    {"vsync", 1}, {"adaptive", -1}, {"immediate", 0}};
    t.take(&s.has_renderer, [&] { return t.choice("renderer", kRenderer, &s.renderer); });
    t.take(&s.has_supersampling, [&] { return t.int_range("supersampling", 1, 32, &s.supersampling); });
    t.take(&s.has_internal_resolution,
           [&] { return t.internal_resolution("internal_resolution", &s.internal_resolution); });
    t.take(&s.has_dynamic_resolution, [&] { return t.boolean("dynamic_resolution", &s.dynamic_resolution); });
    t.take(&s.has_dynamic_resolution_min,
           [&] { return t.internal_resolution("dynamic_resolution_min", &s.dynamic_resolution_min); });
    t.take(&s.has_window_width, [&] { return t.int_range("window_width", 640, 7680, &s.window_width); });
    t.take(&s.has_antialiasing, [&] { return t.boolean("antialiasing", &s.antialiasing); });
    t.take(&s.has_texture_filtering, [&] { return t.choice("texture_filtering", kTexFilter, &s.texture_filtering); });
    t.take(&s.has_fmv_filter, [&] { return t.choice("fmv_filter", kFmv, &s.fmv_filter); });
    t.take(&s.has_geometry_correction, [&] { return t.boolean("geometry_correction", &s.geometry_correction); });
    t.take(&s.has_perspective_texturing, [&] { return t.boolean("perspective_texturing", &s.perspective_texturing); });
    t.take(&s.has_crt_filter, [&] { return t.choice("crt_filter", kCrt, &s.crt_filter); });
    t.take(&s.has_scanlines, [&] { return t.boolean("scanlines", &s.scanlines); });
    t.take(&s.has_scanline_strength, [&] {
        if (!t.find("scanline_strength")) return false;
        try {
            double d = toml_number(*t.v, "scanline_strength");
            s.scanline_strength = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
    t.take(&s.has_fov_scale, [&] {
        const toml::value* x = t.find("fov_scale");
        if (!x) return false;
        if (x->is_floating())
            s.fov_scale = x->as_floating();
        else if (x->is_integer())
            s.fov_scale = (double)x->as_integer();
        else
            return false;
        return true;
    });
    t.take(&s.has_auto_skip_fmv, [&] { return t.boolean("auto_skip_fmv", &s.auto_skip_fmv); });
    t.take(&s.has_turbo_loads, [&] { return t.boolean("turbo_loads", &s.turbo_loads); });
    t.take(&s.has_fast_boot, [&] { return t.boolean("fast_boot", &s.fast_boot); });
    t.take(&s.has_bios_hle, [&] { return t.boolean("bios_hle", &s.bios_hle); });
    t.take(&s.has_fullscreen, [&] {
        int32_t v;
        bool b;
        if (t.int32("fullscreen", &v)) {
        } else if (t.boolean("fullscreen", &b)) {
            v = b ? 1 : 0;
        } else {
            return false;
        }
        s.fullscreen = (uint32_t)v >= 3 ? 0 : v;
        return true;
    });
    t.take(&s.has_low_latency_input, [&] { return t.boolean("low_latency_input", &s.low_latency_input); });
    t.take(&s.has_render_thread, [&] { return t.boolean("render_thread", &s.render_thread); });
    t.take(&s.has_present_thread, [&] { return t.boolean("present_thread", &s.present_thread); });
    t.take(&s.has_frame_generation, [&] { return t.boolean("frame_generation", &s.frame_generation); });
    t.take(&s.has_vsync, [&] { return t.choice("vsync", kVsync, &s.vsync); });
    t.take(&s.has_frame_interpolation, [&] { return t.boolean("frame_interpolation", &s.frame_interpolation); });
    t.take(&s.has_frame_interpolation_fps, [&] {
        int32_t v;
        if (!t.int32("frame_interpolation_fps", &v) || !(v == 0 || v >= 90)) return false;
        s.frame_interpolation_fps = v;
        return true;
    });
    t.take(&s.has_aspect_ratio, [&] {
        std::string text;
        return t.text("aspect_ratio", &text) && parse_aspect_ratio(text, &s.aspect_num, &s.aspect_den);
    });
    t.take(&s.has_adaptive_view, [&] { return t.boolean("adaptive_view", &s.adaptive_view); });
    t.take(&s.has_rewind, [&] { return t.boolean("rewind", &s.rewind); });
    t.take(&s.has_rewind_depth, [&] {
        int32_t v;
        if (!t.int32("rewind_depth", &v)) return false;
        s.rewind_depth = snap(v, {50, 100, 150, 200});
        return true;
    });
    t.take(&s.has_rewind_interval, [&] {
        int32_t v;
        if (!t.int32("rewind_interval", &v)) return false;
        s.rewind_interval = snap(v, {1, 4, 8, 12, 15});
        return true;
    });
}

void read_controller(const Table& t, UserSettings& s) {
    for (int p = 0; p < 5; ++p) {
        t.take(&s.has_pad_device[p], [&] { return t.nonempty_text(kDevKeys[p], &s.pad_device[p]); });
        t.take(&s.has_pad_mode[p], [&] {
            bool analog;
            if (!t.boolean(kAnalogKeys[p], &analog)) return false;
            s.pad_mode[p] = analog ? 1 : 2;
            return true;
        });
        t.take(&s.has_pad_mode[p], [&] {
            std::string text;
            if (!t.text(kModeKeys[p], &text)) return false;
            s.pad_mode[p] = pad_mode_from_settings_string(text, 1);
            return true;
        });
        t.take(&s.has_pad_deadzone[p], [&] { return t.int_range(kDzKeys[p], 0, 32767, &s.pad_deadzone[p]); });
    }
    bool own_dz[5];
    for (int p = 0; p < 5; ++p) own_dz[p] = s.has_pad_deadzone[p];
    t.take(&s.has_multitap, [&] { return t.boolean("multitap", &s.multitap); });
    t.take(&s.has_multitap_analog, [&] { return t.boolean("multitap_analog", &s.multitap_analog); });
    t.take(&s.has_deadzone, [&] { return t.int_range("deadzone", 0, 32767, &s.deadzone); });
    if (s.has_deadzone)
        for (int p = 0; p < 5; ++p)
            if (!own_dz[p]) {
                s.pad_deadzone[p] = s.deadzone;
                s.has_pad_deadzone[p] = true;
            }
}

// The keys of the file the reader never asked for, in the file's own order.
void note_unknown(const toml::value& root, const std::vector<std::pair<std::string, std::vector<std::string>>>& asked,
                  UserSettings& s) {
    struct Found {
        uint32_t line, column;
        UnknownSetting u;
    };
    std::vector<Found> found;
    auto add = [&](const toml::value& v, std::string table, const std::string& key, bool known_table) {
        const toml::source_location at = v.location();
        found.push_back(Found{static_cast<uint32_t>(at.line()), static_cast<uint32_t>(at.column()),
                              UnknownSetting{std::move(table), key, toml::format(v, 0, 17, true, true), known_table}});
    };
    for (const auto& [name, value] : root.as_table()) {
        const std::vector<std::string>* keys = nullptr;
        for (const auto& a : asked)
            if (a.first == name) keys = &a.second;
        if (!value.is_table()) {
            if (!keys) add(value, "", name, false);  // a known table's name of another type is skipped whole
            continue;
        }
        for (const auto& [key, v] : value.as_table()) {
            bool known = false;
            if (keys)
                for (const std::string& k : *keys) known |= k == key;
            if (!known) add(v, name, key, keys != nullptr);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    for (Found& f : found) s.unknown.push_back(std::move(f.u));
}

void read_all(const toml::value& root, UserSettings& s) {
    const toml::table& top = root.as_table();
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;
    auto table = [&](const char* name, auto&& fn) {
        asked.emplace_back(name, std::vector<std::string>());
        auto it = top.find(name);
        if (it == top.end() || !it->second.is_table()) return;
        fn(Table{&it->second, name, &s.skipped, &asked.back().second});
    };
    table("video", [&](const Table& t) { read_video(t, s); });
    table("audio", [&](const Table& t) {
        t.take(&s.has_frequency, [&] {
            int64_t n;
            if (!t.integer("frequency", &n) || !(n == 32000 || n == 32040 || n == 44100 || n == 48000)) return false;
            s.frequency = (int32_t)n;
            return true;
        });
        t.take(&s.has_spu_hq, [&] { return t.boolean("spu_hq", &s.spu_hq); });
    });
    table("hotkeys", [&](const Table& t) {
        constexpr int64_t kMax = 2098151;
        t.take(&s.has_rewind_pad, [&] { return t.int_range("rewind_pad", 0, kMax, &s.rewind_pad); });
        t.take(&s.has_save_state_menu_pad,
               [&] { return t.int_range("save_state_menu_pad", 0, kMax, &s.save_state_menu_pad); });
        t.take(&s.has_fast_forward_pad, [&] { return t.int_range("fast_forward_pad", 0, kMax, &s.fast_forward_pad); });
        t.take(&s.has_fast_forward_toggle_pad,
               [&] { return t.int_range("fast_forward_toggle_pad", 0, kMax, &s.fast_forward_toggle_pad); });
    });
    table("launcher", [&](const Table& t) {
        t.take(&s.has_skip_launcher, [&] { return t.boolean("skip_launcher", &s.skip_launcher); });
    });
    table("netplay", [&](const Table& t) {
        t.take(&s.has_player_name, [&] { return t.nonempty_text("player_name", &s.player_name); });
        t.take(&s.has_lobby_url, [&] { return t.nonempty_text("lobby_url", &s.lobby_url); });
    });
    table("bios", [&](const Table& t) { t.take(&s.has_bios_path, [&] { return t.path("path", &s.bios_path); }); });
    table("disc", [&](const Table& t) {
        t.take(&s.has_disc_path, [&] { return t.path("path", &s.disc_path); });
        t.take(&s.has_disc_selected, [&] {
            int32_t v;
            if (!t.int32("selected", &v)) return false;
            s.disc_selected = v < 2 ? 1 : v;
            return true;
        });
    });
    table("memcard", [&](const Table& t) {
        t.take(&s.has_memcard_dir, [&] { return t.path("dir", &s.memcard_dir); });
        t.take(&s.has_memcard_card1, [&] { return t.path("card1", &s.memcard_card1); });
        t.take(&s.has_memcard_card2, [&] { return t.path("card2", &s.memcard_card2); });
        t.take(&s.has_memcard_enable1, [&] { return t.boolean("enable1", &s.memcard_enable1); });
        t.take(&s.has_memcard_enable2, [&] { return t.boolean("enable2", &s.memcard_enable2); });
    });
    table("localization",
          [&](const Table& t) { t.take(&s.has_language, [&] { return t.nonempty_text("language", &s.language); }); });
    table("tessaly_timing", [&](const Table& t) {
        t.take(&s.has_tessaly_timing_mode, [&] {
            std::string m;
            if (!t.text("mode", &m)) return false;
            m = config_lower(m);
            for (const char* w : {"off", "easy", "stock", "medium", "custom", "permissive"})
                if (m == w) {
                    s.tessaly_timing_mode = m;
                    return true;
                }
            return false;
        });
        t.take(&s.has_tessaly_timing_extra_early,
               [&] { return t.int_range("extra_early", 0, 60, &s.tessaly_timing_extra_early); });
        t.take(&s.has_tessaly_timing_extra_late,
               [&] { return t.int_range("extra_late", 0, 60, &s.tessaly_timing_extra_late); });
    });
    table("controller", [&](const Table& t) { read_controller(t, s); });
    note_unknown(root, asked, s);
}

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    if (path.empty()) return s;
    std::string text, error;
    const PsxInputStatus read = psx_input_file_read(path.c_str(), 1u << 20, nullptr, &text, &error);
    if (read == PSX_INPUT_MISSING) return s;
    if (read != PSX_INPUT_OK) {
        UserSettings refused;
        refused.read_error = error;
        return refused;
    }
    toml::value root;
    try {
        root = toml_parse_text(text, path.string());
    } catch (...) {
        UserSettings failed;
        failed.parse_failed = true;
        return failed;
    }
    read_all(root, s);
    return s;
}

int32_t pad_mode_from_settings_string(const std::string& text, int32_t fallback) {
    std::string m = config_lower(text);
    if (m == "digital") return 2;
    if (m == "analog" || m == "hybrid") return 1;
    return fallback;
}

const char* pad_mode_to_string(int32_t mode) { return mode == 2 ? "digital" : "analog"; }

}  // namespace MorvexV4
