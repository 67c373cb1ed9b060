// [localization], [runtime] with its warm CD routes, [tessaly_timing] and [timing].
#include <cstdio>

#include <fmt/format.h>

#include "config/game_sections.h"
#include "config/host_paths.h"
#include "config/runtime_values.h"
#include "config/toml_readers.h"
#include "config/value_parsers.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

// The largest int32_t, which is what lets checked LBAs be narrowed without loss.
constexpr int64_t kMaxLba = 2147483647;
constexpr size_t kMaxRoutes = 16;
constexpr size_t kMaxRouteLbas = 64;
constexpr size_t kMaxGatePredicates = 8;
constexpr const char* kPersistDirName = "runtime.overlay_capture_persist_dir";
constexpr const char* kRegionFloorRange =
    "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): {}";

// "default" is read second and so wins over "language" when both are given. A "languages" value
// that is not an array is ignored, as are entries with a missing or empty code; a missing label
// falls back to the code.
void read_localization(const toml::value& t, RuntimeConfig& r) {
    read_string(t, "language", &r.language);
    read_string(t, "default", &r.language);
    if (!t.contains("languages") || !toml::find(t, "languages").is_array()) return;
    for (const toml::value& e : toml::find(t, "languages").as_array()) {
        if (!e.contains("code")) continue;
        RuntimeConfig::LanguageOption opt;
        opt.code = toml::find<std::string>(e, "code");
        opt.label = e.contains("label") ? toml::find<std::string>(e, "label") : opt.code;
        if (!opt.code.empty()) r.languages.push_back(opt);
    }
}

// Appends one checked route to the list; `name` only serves the messages. Numbers are checked as
// 64-bit values before they are narrowed, and the checks rely on config_fail not returning.
void read_route(const toml::value& t, const std::string& name, RuntimeConfig& r) {
    if (!t.contains("arm_lba") || !t.contains("lbas")) config_fail(name + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    int64_t arm = toml::find<toml::integer>(t, "arm_lba");
    if (arm < 0 || arm > kMaxLba) config_fail(fmt::format("{} arm_lba out of range: {}", name, arm));
    route.arm_lba = static_cast<int32_t>(arm);
    std::vector<toml::integer> lbas = toml::find<std::vector<toml::integer>>(t, "lbas");
    if (lbas.empty() || lbas.size() > kMaxRouteLbas) config_fail(name + " lbas must contain 1..64 entries");
    for (toml::integer lba : lbas) {
        if (lba < 0 || lba > kMaxLba) config_fail(fmt::format("{} LBA out of range: {}", name, lba));
        route.lbas.push_back(static_cast<int32_t>(lba));
    }
    if (t.contains("instant_max_per_frame"))
        route.instant_max_per_frame = static_cast<uint32_t>(int_in_range(
            t, "instant_max_per_frame", 1, 4096, name + " instant_max_per_frame out of range (1..4096): {}"));
    // Two routes clash when both the arm LBA and the first LBA match, whatever follows: arm 100
    // with [200, 300] clashes with arm 100 and [200], but not with arm 100 and [300]. front() is
    // valid on both sides because empty lists have failed above.
    for (const RuntimeConfig::WarmCdRoute& old : r.warm_cd_routes)
        if (old.arm_lba == route.arm_lba && old.lbas.front() == route.lbas.front())
            config_fail(
                fmt::format("{} duplicates route arm {} / first LBA {}", name, route.arm_lba, route.lbas.front()));
    r.warm_cd_routes.push_back(route);
}

// The single-table form is read first and goes into the same list, so an entry of the array form
// that repeats it is reported as the duplicate.
void read_warm_routes(const toml::value& t, RuntimeConfig& r) {
    if (t.contains("warm_cd_route")) {
        std::fputs("morvex: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        const toml::value& one = toml::find(t, "warm_cd_route");
        (void)one.as_table();  // anything but a table fails with toml11's type error
        read_route(one, "[runtime.warm_cd_route]", r);
    }
    if (!t.contains("warm_cd_routes")) return;
    const toml::value& list = toml::find(t, "warm_cd_routes");
    // Leaving the key out is fine, but an empty array is an error. The limit of 16 is checked
    // before any entry of the array is read.
    if (!list.is_array() || list.as_array().empty() || list.as_array().size() > kMaxRoutes)
        config_fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    // Messages count entries from 0.
    size_t i = 0;
    for (const toml::value& e : list.as_array()) {
        if (!e.is_table()) config_fail("[[runtime.warm_cd_routes]] entries must be tables");
        read_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i++), r);
    }
}

// Works on the text alone and treats both slashes as separators on every platform. "/a", "\a",
// "C:cache" and "a/../b" fail; "a..b" passes because only a whole component equal to ".." is
// refused, and an empty string passes too.
void check_project_relative(const std::string& s) {
    if (s.find('\0') != std::string::npos) config_fail(fmt::format("{} must not contain a NUL byte", kPersistDirName));
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    bool letter = !s.empty() && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
    bool drive_form = s.size() >= 2 && s[1] == ':';
    if (!s.empty() && (sep(s[0]) || (drive_form && letter)))
        config_fail(fmt::format("{} must be project-relative", kPersistDirName));
    size_t start = 0;
    // The bound includes s.size() so that an empty last component, as in "a/", is handled like the
    // others; compare accepts a start equal to the length. For "a/.." the components begin at 0
    // and 2, and the next start, 5, ends the loop.
    while (start <= s.size()) {
        size_t end = s.find_first_of("/\\", start);
        if (end == std::string::npos) end = s.size();
        if (s.compare(start, end - start, "..") == 0)
            config_fail(fmt::format("{} must stay inside the project", kPersistDirName));
        start = end + 1;
    }
}

// Accepts a hex string or an integer. Only the address without its top three bits is
// range-checked, while the value is returned with its prefix: 0x80010000 passes as 0x10000 and
// stays 0x80010000, but 0x80800000 fails.
uint32_t read_region_floor(const toml::value& t) {
    const toml::value& v = toml::find(t, "overlay_region_floor");
    uint32_t floor = 0;
    if (v.is_string()) {
        floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        int64_t n = toml::get<toml::integer>(v);  // another type fails as a requested integer
        // This must precede the cast, which would otherwise turn -1 into 0xFFFFFFFF and cut larger
        // numbers to their low 32 bits.
        if (n < 0 || n > 0xFFFFFFFFll) config_fail(fmt::format(kRegionFloorRange, n));
        floor = static_cast<uint32_t>(n);
    }
    uint32_t phys = floor & 0x1FFFFFFFu;
    if (phys < 0x10000u || phys > 0x7FFFFFu)
        config_fail(fmt::format(kRegionFloorRange, fmt::format("0x{:08X}", floor)));
    return floor;
}

// Keys that are absent leave the defaults in place. The has_ fields record that a key was given,
// so an explicit value equal to the default can still be told from no value.
void read_runtime(const toml::value& t, const fs::path& root, RuntimeConfig& r) {
    // Replaces a language already taken from [localization], because parse_runtime_block reads
    // that section first.
    read_string(t, "language", &r.language);
    if (t.contains("debug_port")) {
        r.debug_port = static_cast<uint16_t>(
            int_in_range(t, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}"));
        r.has_debug_port = true;
    }
    r.has_window_title = read_string(t, "window_title", &r.window_title);
    if (t.contains("controller")) {
        // Lowered before the comparison and stored that way, so "DualShock" is accepted and later
        // code sees "dualshock".
        r.controller = config_lower(toml::find<std::string>(t, "controller"));
        if (r.controller != "digital" && r.controller != "dualshock")
            config_fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", r.controller));
        r.has_controller = true;
    }
    if (t.contains("memcard_dir")) {
        r.memcard_dir = toml_path(t, "memcard_dir", root);
        r.has_memcard_dir = true;
    }
    r.has_disc_speed = read_string(t, "disc_speed", &r.disc_speed);
    if (t.contains("instant_max_per_frame")) {
        r.instant_max_per_frame = static_cast<uint32_t>(int_in_range(
            t, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}"));
        r.has_instant_max_per_frame = true;
    }
    read_warm_routes(t, r);
    read_bool(t, "fast_boot", &r.fast_boot);
    read_bool(t, "openbios", &r.openbios);
    read_bool(t, "bios_hle", &r.bios_hle);
    read_bool(t, "bios_hle_keep_intro", &r.bios_hle_keep_intro);
    read_bool(t, "hide_hidden_mod_features", &r.hide_hidden_mod_features);
    read_bool(t, "hle_scheduler", &r.hle_scheduler);
    read_bool(t, "overlay_cache", &r.overlay_cache);
    read_bool(t, "overlay_capture_history", &r.overlay_capture_history);
    // The check runs after the field is filled, so it judges exactly the string that is kept.
    if (read_string(t, "overlay_capture_persist_dir", &r.overlay_capture_persist_dir))
        check_project_relative(r.overlay_capture_persist_dir);
    r.has_turbo_loads = read_bool(t, "turbo_loads", &r.turbo_loads);
    r.has_offer_turbo_loads = read_bool(t, "offer_turbo_loads", &r.offer_turbo_loads);
    read_bool(t, "turbo_audio_sink", &r.turbo_audio_sink);
    read_bool(t, "idle_skip", &r.idle_skip);
    // A command given as an empty string counts as none: the flag stays false although the key is
    // present.
    if (read_string(t, "overlay_autocompile_cmd", &r.overlay_autocompile_cmd))
        r.has_overlay_autocompile_cmd = !r.overlay_autocompile_cmd.empty();
    if (read_string(t, "overlay_autocompile_cmd_tcc", &r.overlay_autocompile_cmd_tcc))
        r.has_overlay_autocompile_cmd_tcc = !r.overlay_autocompile_cmd_tcc.empty();
    read_string(t, "overlay_backend", &r.overlay_backend);
    if (t.contains("overlay_region_floor")) {
        r.overlay_region_floor = read_region_floor(t);
        r.has_overlay_region_floor = true;
    }
    if (t.contains("overlay_native_block"))
        r.overlay_native_block = toml_hex_list(t, "overlay_native_block", "runtime.overlay_native_block");
}

// The section's mere presence sets the flag, even if it is empty; as_table makes a value of
// another type fail first. The mode is lowered but not checked against a list of names here.
void read_tessaly_timing(const toml::value& t, RuntimeConfig& r) {
    (void)t.as_table();
    r.has_tessaly_timing = true;
    if (read_string(t, "mode", &r.tessaly_timing_mode)) r.tessaly_timing_mode = config_lower(r.tessaly_timing_mode);
    // The two arrays are paired by index, so their order must stay the same.
    static const char* const kKeys[] = {"extra_early", "extra_late"};
    uint32_t* const fields[] = {&r.tessaly_timing_extra_early, &r.tessaly_timing_extra_late};
    for (int i = 0; i < 2; ++i) {
        if (!t.contains(kKeys[i])) continue;
        int64_t v = toml::find<toml::integer>(t, kKeys[i]);
        if (v < 0 || v > 60) config_fail(fmt::format("[tessaly_timing] {} out of range (0..60): {}", kKeys[i], v));
        *fields[i] = static_cast<uint32_t>(v);
    }
}

// Reads a full unsigned 32-bit value. TOML integers are signed 64-bit, so 0xFFFFFFFF arrives as a
// positive number and the range test works before narrowing.
uint32_t gate_word(const toml::value& p, const char* key) {
    int64_t v = toml::find<toml::integer>(p, key);
    if (v < 0 || v > 0xFFFFFFFFll)
        config_fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    return static_cast<uint32_t>(v);
}

// An absent size or mask keeps the default of the predicate structure, and the size is checked
// either way.
void read_gate_predicate(const toml::value& p, RuntimeConfig& r) {
    RuntimeConfig::GuestCycleScaleGatePred g;
    g.addr = gate_word(p, "addr");
    g.value = gate_word(p, "value");
    if (p.contains("size")) g.size = gate_word(p, "size");
    if (p.contains("mask")) g.mask = gate_word(p, "mask");
    bool size_ok = g.size == 1 || g.size == 2 || g.size == 4;
    // The mask covers bits 23 to 28, so addresses of 8 MB and above fail while the top three
    // segment bits are ignored: 0x80010000 passes, 0x1F800000 fails. size - 1 is a valid alignment
    // mask only because size_ok has already limited size to 1, 2 or 4: with size 4, 0x80010002
    // leaves 2 and fails.
    if (!size_ok || (g.addr & 0x1F800000u) != 0 || (g.addr & (g.size - 1)) != 0)
        config_fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    r.guest_cycle_scale_gate.push_back(g);
}

void read_timing(const toml::value& t, RuntimeConfig& r) {
    if (t.contains("guest_cycle_scale"))
        r.guest_cycle_scale = static_cast<uint32_t>(
            int_in_range(t, "guest_cycle_scale", 1, 64, "[timing] guest_cycle_scale must be 1..64"));
    read_bool(t, "guest_cycle_scale_gated", &r.guest_cycle_scale_gated);
    if (!t.contains("guest_cycle_scale_gate")) return;
    const toml::value& gate = toml::find(t, "guest_cycle_scale_gate");
    // A lone table is shorthand for a list of one predicate.
    if (gate.is_table()) {
        read_gate_predicate(gate, r);
        return;
    }
    // Anything that is neither a table nor an array fails here with a type error; an empty array
    // is accepted and adds no predicate.
    const toml::array& list = gate.as_array();
    if (list.size() > kMaxGatePredicates) config_fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value& p : list) {
        (void)p.as_table();
        read_gate_predicate(p, r);
    }
}

}  // namespace

// Builds the record from defaults and lets each section that is present overwrite its own fields.
// The order matters where sections share a field: [localization] has to stay ahead of [runtime],
// whose language takes precedence.
RuntimeConfig parse_runtime_block(const toml::value& doc, const fs::path& project_root) {
    RuntimeConfig r;
    if (doc.contains("localization")) read_localization(toml::find(doc, "localization"), r);
    if (doc.contains("runtime")) read_runtime(toml::find(doc, "runtime"), project_root, r);
    if (doc.contains("tessaly_timing")) read_tessaly_timing(toml::find(doc, "tessaly_timing"), r);
    if (doc.contains("timing")) read_timing(toml::find(doc, "timing"), r);
    if (doc.contains("video")) read_video_block(toml::find(doc, "video"), project_root, r);
    if (doc.contains("audio")) read_audio_block(toml::find(doc, "audio"), r);
    if (doc.contains("controller")) read_controller_block(toml::find(doc, "controller"), r);
    return r;
}

}  // namespace MorvexV4
