/*
 * Folds the code generation settings into one running 32-bit hash and puts the result, with the
 * other overlay settings, into the set-up record. Lists and record tables are mixed as a label, a
 * count and sorted contents, which makes the order in the project file irrelevant and keeps values
 * of one list from passing for those of the next. The sorting is done on copies, so the
 * configuration itself is left as loaded.
 */
#include "config/overlay_digest.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace MorvexV4 {

namespace {

// Drops the top three address bits, so 0x80010000 and 0xA0010000 both hash as 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFF;

class ConfigHash {
public:
    uint32_t state = kOverlayCodegenHashStart;

    // The product wraps modulo 2^32, and each step depends on the state before it, so the order of
    // calls is part of the result.
    void byte(uint8_t b) { state = (state ^ b) * 16777619u; }
    // The low byte goes first whatever the host's byte order: 0x11223344 is mixed as 44, 33, 22,
    // 11.
    void word(uint32_t w) {
        for (int i = 0; i < 4; ++i) byte((uint8_t)(w >> (8 * i)));
    }
    void flag(bool f) { word(f ? 1u : 0u); }
    // The closing zero marks where the text ends, so a label cannot run into the bytes mixed after
    // it.
    void label(const char* text) {
        for (; *text; ++text) byte((uint8_t)*text);
        byte(0);
    }
    void count(size_t n) { word((uint32_t)n); }

    // A set of values: sorted, each value once.
    void words(const char* name, std::vector<uint32_t> list) {
        // For {8, 4, 8} the count mixed is 2, followed by 4 and 8; the count must be taken after
        // the duplicates are gone.
        label(name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        count(list.size());
        for (uint32_t v : list) word(v);
    }
    // Items that leave no trace at all when empty.
    void words_if_any(const char* name, const std::vector<uint32_t>& list) {
        if (!list.empty()) words(name, list);
    }

    // A record table: label, count, then each record's fields in key order.
    template <typename Rec, typename Key, typename Mix>
    void table(const char* name, std::vector<Rec> recs, Key key, Mix mix) {
        // Unlike words, this keeps repeated records and counts each of them. std::sort is not
        // stable, so the key alone fixes the order in which records are mixed.
        label(name);
        count(recs.size());
        std::sort(recs.begin(), recs.end(), [&](const Rec& a, const Rec& b) { return key(a) < key(b); });
        for (const Rec& r : recs) mix(r);
    }
};

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // table mixes its label and a zero count even for an empty list, so this test is what keeps an
    // unused setting out of the digest. Dropping it would change the value for configurations
    // without such sites.
    if (!c.masked_reject.empty())
        h.table(
            "cull_masked_reject", c.masked_reject,
            [](const WidescreenMaskedRejectSite& s) { return s.address & kPhys; },
            [&](const WidescreenMaskedRejectSite& s) {
                h.word(s.address & kPhys);
                h.word(s.expected);
                h.word(s.reject_mask);
            });
    h.words_if_any("mod_instruction_sites", c.mod_instruction_sites);
    h.words("cull_bias", c.bias_sites);
    h.words_if_any("cull_bias_lower", c.bias_lower_sites);
    h.words("cull_range", c.range_sites);
    h.words("cull_a1", c.a1_sites);
    h.words("cull_screen_x", c.screen_x_sites);
    h.words("cull_slti", c.slti_sites);
    h.words("cull_slti_lower", c.slti_lower_sites);
    h.words("cull_bltz", c.bltz_sites);
    h.words("cull_negsub", c.negsub_sites);
    h.words("cull_vxrange", c.vxrange_sites);
    h.words("cull_depth", c.depth_sites);
    h.words("cull_plane_nx", c.plane_nx_sites);
    h.words("cull_xclip_load", c.xclip_load_sites);
    h.words("cull_nclip_keep", c.nclip_keep_sites);
    h.words("cull_nclip_exact", c.nclip_exact_sites);
    h.words("cull_branch_keep", c.branch_keep_sites);
    h.words("cull_w_imms", c.screen_w_imms);
    h.words("cull_h_imms", c.screen_h_imms);
    h.words("backdrop_x", c.backdrop_x_sites);
    h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
    h.words_if_any("cull_bgez", c.bgez_sites);
    if (!c.clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.clip_edge_x_load_sites);
        // The width the runtime receives: the setting, else the game's first screen width.
        h.word(c.clip_edge_width ? c.clip_edge_width : !c.screen_w_imms.empty() ? c.screen_w_imms[0] : 320u);
    }
    h.words_if_any("local_viewport_width", c.local_viewport_width_sites);
    // The fields below are a fixed sequence, so one label serves them all and no count is needed.
    // A bool takes a full four-byte word, and a false one is still mixed.
    h.label("flags");
    h.flag(c.auto_screen_x);
    h.flag(c.auto_backdrop);
    h.word(c.bg2d_init_func);
    h.word(c.guard_pixels);
    h.word(c.activation_guard_pixels);
    // The key covers both fields that are mixed, so records that compare equal are identical and
    // their order cannot alter the digest.
    h.table(
        "signed_x_bounds", c.signed_x_bound,
        [](const WidescreenSignedBoundSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenSignedBoundSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    h.table(
        "cull_keep", c.keep,
        [](const WidescreenCullKeepSite& s) { return std::make_tuple(s.address, s.expected, s.result); },
        [&](const WidescreenCullKeepSite& s) {
            h.word(s.address);
            h.word(s.expected);
            h.word(s.result);
        });
    if (!c.scale.empty())
        h.table(
            "cull_scale", c.scale, [](const WidescreenCullScaleSite& s) { return s.address; },
            [&](const WidescreenCullScaleSite& s) {
                h.word(s.address);
                h.word(s.expected);
                h.word(s.operand);
                h.word(s.half_extent);
            });
    h.table(
        "cull_angle", c.angle, [](const WidescreenAngleSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAngleSite& s) {
            h.word(s.address);
            h.word(s.expected);
        });
    h.table(
        "aspect_cone", c.aspect_cone.sites,
        [](const WidescreenAspectConeSite& s) { return std::make_tuple(s.address, s.expected); },
        [&](const WidescreenAspectConeSite& s) {
            h.word(s.address);
            h.word(s.expected);
            // The cast keeps the bit pattern of negative values: -1 is mixed as 0xFFFFFFFF.
            for (int32_t v : {s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg}) h.word((uint32_t)v);
            h.flag(s.queue_guard);
        });
    // These settings are mixed even when there are no cone sites. They have no label or count of
    // their own and are told apart by position alone, so adding or dropping one alters the byte
    // stream even if its value is 0.
    const WidescreenAspectCone& a = c.aspect_cone;
    for (uint32_t v : {a.forward_addr, a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg,
                       a.hysteresis_pixels, a.queue_reserve})
        h.word(v);
    for (uint32_t v : a.queue_count_addrs) h.word(v);
    for (uint32_t v : a.queue_capacities) h.word(v);
    for (uint32_t v : a.queue_type_masks) h.word(v);
    h.table(
        "instruction_patches", c.patches,
        [](const RecompilerPatch& p) { return std::make_tuple(p.address & kPhys, p.expected, p.replacement); },
        [&](const RecompilerPatch& p) {
            h.word(p.address & kPhys);
            h.word(p.expected);
            h.word(p.replacement);
        });
    h.label("load_charge_batch");
    h.flag(c.load_charge_batch);
    // words would drop repeats, so this list is sorted and mixed by hand: {8, 4, 8} gives the
    // count 3, then 4, 8, 8.
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());  // repeats are kept: each copy counts
    h.count(batch.size());
    for (uint32_t v : batch) h.word(v);
    return h.state;
}

OverlaySetupInput overlay_setup_input(const GameConfig& cfg, const std::string& game_file) {
    const RuntimeConfig& r = cfg.runtime;
    OverlaySetupInput in;
    in.project_root = cfg.project_root.string();
    in.game_id = cfg.id;
    in.capture_history = r.overlay_capture_history;
    in.capture_persist_dir = r.overlay_capture_persist_dir;
    // The digest reads the whole configuration, so cfg must hold its final values before this
    // call; later changes to it are not reflected in the returned record.
    in.config_hash = overlay_codegen_config_hash(cfg);
    in.native_block = r.overlay_native_block;
    in.backend = r.overlay_backend;
    // The compiler runs in the project root, which the markers may place above game.toml's own
    // folder (a checkout holding the build): it is handed the file the program loaded.
    in.game_file = game_file.empty() ? cfg.config_path.string() : game_file;
    // The flag travels beside the string because parse_runtime_block sets it only for a command
    // that is present and not empty.
    in.has_cmd = r.has_overlay_autocompile_cmd;
    in.cmd = r.overlay_autocompile_cmd;
    in.has_cmd_tcc = r.has_overlay_autocompile_cmd_tcc;
    in.cmd_tcc = r.overlay_autocompile_cmd_tcc;
    return in;
}

}  // namespace MorvexV4
