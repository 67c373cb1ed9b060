/*
 * Copies the optional [netplay], [video], [data_shards] and [load_accel.vsync_query] tables and
 * the required [recompiler] table from the parsed document into GameConfig. Absent optional keys
 * keep the record's defaults or give empty lists, while a broken rule ends the load through
 * config_fail. Several checks depend on fields stored a few lines earlier, so the order of reads
 * within a function matters. [recompiler] is read in two passes: read_recompiler_settings reports
 * a missing table with the file's path, and read_recompiler_sites takes the table for granted.
 */
#include <fmt/format.h>

#include "config/game_sections.h"
#include "config/host_paths.h"
#include "config/toml_readers.h"
#include "config/value_parsers.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;
constexpr uint32_t kMainRamBytes = 0x800000u;
constexpr size_t kMaxWidthSites = 16;

std::string lowered_string(const toml::value& t, const char* key) {
    return config_lower(toml::find<std::string>(t, key));
}

// Needs both the site list and the renderer already in cfg. An empty list passes whatever the
// renderer is.
void check_width_sites(const GameConfig& cfg) {
    if (cfg.local_viewport_width_sites.empty()) return;
    if (cfg.local_viewport_renderer != "projection")
        config_fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (cfg.local_viewport_width_sites.size() > kMaxWidthSites)
        config_fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    std::vector<uint32_t> seen;
    for (uint32_t a : cfg.local_viewport_width_sites) {
        // Alignment is tested on the address as written, the range on its physical part:
        // 0x807FFFFC gives 0x7FFFFC and passes, 0x80800000 gives 0x800000 and fails.
        if ((a & 3u) != 0 || (a & 0x1FFFFFFCu) >= kMainRamBytes)
            config_fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
        // Duplicates are compared physically, so 0x80010000 and 0xA0010000 in one list are refused
        // as the same site.
        uint32_t phys = a & kPhysicalMask;
        for (uint32_t s : seen)
            if (s == phys) config_fail("[netplay] duplicate local_viewport_width_sites address");
        seen.push_back(phys);
    }
}

// Reads the address and its list of values as a pair. It looks at cfg.local_viewport, so that key
// must have been read before.
void read_local_viewport_state(const toml::value& n, GameConfig& cfg) {
    bool has_addr = n.contains("local_viewport_state_addr");
    bool has_values = n.contains("local_viewport_state_values");
    if (has_addr != has_values)
        config_fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (!has_addr) return;
    if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.local_viewport_state_addr = toml_hex(n, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
    cfg.local_viewport_state_values =
        toml_hex_list(n, "local_viewport_state_values", "netplay.local_viewport_state_values");
    // Having the key is not enough: an empty array passes the pairing test above and is caught
    // here.
    if (cfg.local_viewport_state_values.empty()) config_fail("[netplay] local_viewport_state_values must not be empty");
}

// Appends patches in file order. Each entry is checked in full against those already accepted
// before it is added, so cfg.patches never holds two with the same id or physical address.
void read_patches(const toml::value& rec, const GameLoad& load, GameConfig& cfg) {
    for (const toml::value& e : toml::find(rec, "patch").as_array()) {
        RecompilerPatch p;
        p.id = toml::find<std::string>(e, "id");
        p.address = toml_hex(e, "address", "recompiler.patch.address");
        p.expected = toml_hex(e, "expected", "recompiler.patch.expected");
        p.replacement = toml_hex(e, "replacement", "recompiler.patch.replacement");
        if (e.contains("note")) p.note = toml::find<std::string>(e, "note");
        // Checked before the later messages, which use the id to tell the user which entry is at
        // fault.
        if (p.id.empty()) config_fail("recompiler.patch.id must not be empty");
        if (p.address & 3u)
            config_fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned",
                                    load.path_text, p.id, p.address));
        for (const RecompilerPatch& q : cfg.patches)
            if (q.id == p.id)
                config_fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", load.path_text, p.id));
        // A second loop, so that a repeated id anywhere in the list is reported ahead of a
        // repeated address. Patches at 0x80010000 and 0xA0010000 clash, since both are physical
        // 0x00010000.
        for (const RecompilerPatch& q : cfg.patches)
            if ((q.address & kPhysicalMask) == (p.address & kPhysicalMask))
                config_fail(fmt::format(
                    "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                    load.path_text, p.address & kPhysicalMask));
        cfg.patches.push_back(p);
    }
}

// A missing key and an empty array give the same result, so callers cannot tell them apart.
std::vector<uint32_t> optional_hex_list(const toml::value& t, const char* key, const char* label) {
    return t.contains(key) ? toml_hex_list(t, key, label) : std::vector<uint32_t>();
}

}  // namespace

void read_netplay_section(const toml::value& doc, GameConfig& cfg) {
    if (!doc.contains("netplay")) return;
    const toml::value& n = toml::find(doc, "netplay");
    if (n.contains("content_negotiation")) cfg.content_negotiation = toml::find<bool>(n, "content_negotiation");
    if (n.contains("require_cue")) cfg.require_cue = toml::find<bool>(n, "require_cue");
    // A negative number keeps its sign through the two casts: -1 arrives as -1, which is below 1
    // and so accepts any track count.
    if (n.contains("required_tracks"))
        cfg.required_tracks =
            static_cast<int32_t>(static_cast<uint32_t>(toml::find<toml::integer>(n, "required_tracks")));
    if (n.contains("required_leadout_lba")) {
        // The separate flag lets a required value of 0 be told from a key that was not given.
        cfg.has_required_leadout_lba = true;
        cfg.required_leadout_lba = static_cast<uint32_t>(toml::find<toml::integer>(n, "required_leadout_lba"));
    }
    if (n.contains("required_disc_fp")) cfg.required_disc_fp = lowered_string(n, "required_disc_fp");
    // Empty texts are kept as entries, because the position in this list is what ties a
    // fingerprint to its disc.
    if (n.contains("required_disc_fps"))
        for (const std::string& fp : toml::find<std::vector<std::string>>(n, "required_disc_fps"))
            cfg.required_disc_fps.push_back(config_lower(fp));
    // Read before the aspect, renderer and state keys, which all refuse to be set while this is
    // empty. An empty text is accepted and means no split.
    if (n.contains("local_viewport")) {
        cfg.local_viewport = lowered_string(n, "local_viewport");
        if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
            config_fail(
                fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    }
    if (n.contains("local_viewport_aspect")) {
        const std::string a = lowered_string(n, "local_viewport_aspect");
        if (!a.empty() && a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
            config_fail(fmt::format(
                "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", a));
        // An empty aspect counts as not set and is allowed without a viewport.
        if (!a.empty() && cfg.local_viewport.empty())
            config_fail("[netplay] local_viewport_aspect requires local_viewport");
        cfg.local_viewport_aspect = a;
    }
    cfg.local_viewport_width_sites =
        optional_hex_list(n, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    if (n.contains("local_viewport_renderer")) {
        cfg.local_viewport_renderer = lowered_string(n, "local_viewport_renderer");
        // Unlike the two keys above, an empty text is refused here; to leave the renderer unset,
        // the key must be left out.
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection")
            config_fail(
                fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                            cfg.local_viewport_renderer));
        if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    // Runs only now because the list is read before the renderer it depends on.
    check_width_sites(cfg);
    read_local_viewport_state(n, cfg);
}

void read_recompiler_settings(const toml::value& doc, const GameLoad& load, GameConfig& cfg) {
    if (!doc.contains("recompiler")) config_fail(fmt::format("{}: missing [recompiler] block", load.path_text));
    const toml::value& rec = toml::find(doc, "recompiler");
    if (!rec.contains("seeds")) config_fail(fmt::format("{}: [recompiler] missing 'seeds' field", load.path_text));
    cfg.seeds = toml_path(rec, "seeds", load.root);
    if (rec.contains("bios_thunks")) cfg.bios_thunks = toml_path(rec, "bios_thunks", load.root);
    if (rec.contains("bios_config")) cfg.bios_config = toml_path(rec, "bios_config", load.root);
    // Without the key the output goes to "generated" under the project root; a given path resolves
    // against the same root.
    cfg.out_dir = host_resolve(
        load.root, rec.contains("out_dir") ? toml::find<std::string>(rec, "out_dir") : std::string("generated"));
    if (rec.contains("strict")) cfg.strict = toml::find<bool>(rec, "strict");
    if (rec.contains("discovery")) cfg.discovery = toml::find<std::string>(rec, "discovery");
    // The spelling must match exactly, as this text is not lowered the way the [netplay] ones are.
    // The default passes, so a file without the key is fine.
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        config_fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", load.path_text));
    // Without out_stem the name comes from the executable's file name, so load.exe_text must be
    // filled before this call.
    if (rec.contains("out_stem"))
        cfg.out_stem = toml::find<std::string>(rec, "out_stem");
    else
        cfg.out_stem = derive_out_stem(host_file_name(load.exe_text));
    // The key must hold an array; each element becomes one patch.
    if (rec.contains("patch")) read_patches(rec, load, cfg);
}

void read_video_offer_and_shards(const toml::value& doc, GameConfig& cfg) {
    if (doc.contains("video")) {
        const toml::value& v = toml::find(doc, "video");
        if (v.contains("offer_vulkan")) cfg.offer_vulkan = toml::find<bool>(v, "offer_vulkan");
    }
    if (doc.contains("data_shards"))
        cfg.data_shard_funcs = optional_hex_list(toml::find(doc, "data_shards"), "funcs", "data_shards.funcs");
}

void read_recompiler_sites(const toml::value& doc, GameConfig& cfg) {
    const toml::value& rec = toml::find(doc, "recompiler");
    if (rec.contains("mod_instruction_sites")) {
        for (const toml::value& item : toml::find(rec, "mod_instruction_sites").as_array()) {
            // One at a time, so that a bad site is reported before a later text that does not convert.
            uint32_t a = parse_hex(item.as_string().str, "recompiler.mod_instruction_sites");
            // The mask covers the two alignment bits and physical bits 23 to 28: 0x80012344 gives
            // 0 and passes, 0x80012346 fails on alignment and 0x80800000 on range. The upper limit
            // is needed as well, since 0xC0000000 would pass the mask.
            if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0) config_fail("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(a);
        }
    }
    cfg.mod_function_entry_funcs =
        optional_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    cfg.hot_funcs = optional_hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
    if (rec.contains("load_charge_batch")) cfg.load_charge_batch = toml::find<bool>(rec, "load_charge_batch");
    cfg.load_charge_batch_funcs =
        optional_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Falls back to the hot functions, so hot_funcs must be read first. It applies only when
    // batching is on and no list of its own was given; if both lists are empty, the result stays
    // empty.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

void read_vsync_query(const toml::value& doc, const GameLoad& load, GameConfig& cfg) {
    if (!doc.contains("load_accel")) return;
    const toml::value& la = toml::find(doc, "load_accel");
    if (!la.contains("vsync_query")) return;
    const toml::value& q = toml::find(la, "vsync_query");
    static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    // The five addresses are taken together or not at all, so the keys are counted before a value
    // is converted.
    int present = 0;
    for (const char* k : kKeys) present += q.contains(k) ? 1 : 0;
    // With none of the five present the rest of the table is skipped too, including the
    // event_horizon keys.
    if (present == 0) return;
    if (present != 5)
        config_fail(
            fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                        "timer1_cache_addr must be set together",
                        load.path_text));
    // Runs parallel to kKeys: index 1 reads counter_addr into vsync_query_counter_addr. A new key
    // needs the same place in both arrays, and the two uses of 5 must change with it.
    uint32_t* const fields[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                                &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i) *fields[i] = toml_hex(q, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
    cfg.event_horizon_sites = optional_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    cfg.event_horizon_extra_sites =
        optional_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    if (q.contains("event_horizon_any")) cfg.event_horizon_any = toml::find<bool>(q, "event_horizon_any");
}

}  // namespace MorvexV4
