/*
 * Reads the widescreen and draw-distance tables of a parsed project file into GameConfig, checking
 * values on the way. Two entry points at the end drive the rest: one walks [widescreen] and its
 * subtables, the other the draw-distance clamps. Each hook site pairs a guest address with the
 * instruction word expected there, and the readers of such pairs decode that word to make sure the
 * hook fits it. Addresses are stored as written and masked only to find duplicates. Code after a
 * failed check carries on as if the value were good, so config_fail must not return. Lists are
 * mostly appended to, so the defaults have to be in place before the subtables are read.
 */
#include "config/widescreen_sections.h"

#include <fmt/format.h>

#include "config/toml_readers.h"
#include "config/value_parsers.h"

namespace MorvexV4 {

namespace {

// MIPS I instruction fields.
uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
uint32_t shamt_of(uint32_t w) { return (w >> 6) & 31; }
uint32_t funct_of(uint32_t w) { return w & 63; }
// Zero-extended. A caller that needs the signed immediate casts it to int16_t itself.
uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }

// The FUNCT_ values mean something only under OP_SPECIAL, where the low six bits select the
// operation; in other words those bits belong to an immediate or a jump target.
enum : uint32_t {
    OP_SPECIAL = 0,
    OP_BNE = 5,
    OP_ADDI = 8,
    OP_ADDIU = 9,
    OP_SLTI = 10,
    OP_SLTIU = 11,
    OP_ORI = 13,
    OP_LUI = 15,
    FUNCT_SLT = 0x2A,
    FUNCT_SLTU = 0x2B,
};

// Drops the three segment bits, so that 0x80012340, 0xA0012340 and 0x00012340 count as the same
// physical location.
constexpr uint32_t kPhys = 0x1FFFFFFF;
// Also drops the two byte-offset bits, so addresses within one instruction word compare equal.
constexpr uint32_t kPhysWord = 0x1FFFFFFC;

// Leaves the shift-amount field unchecked; the aspect cone has a stricter test of its own for SLT.
bool is_slt_or_sltu(uint32_t w) {
    return op_of(w) == OP_SPECIAL && (funct_of(w) == FUNCT_SLT || funct_of(w) == FUNCT_SLTU);
}

// Each stage looks the table up afresh; a missing key leaves its fields at their defaults.
const toml::value* sub(const toml::value& t, const char* key) {
    // The pointer refers into `t` and is valid only as long as the document is. Null means the key
    // is absent; the type of a value that is present is not looked at here.
    return toml_has(t, key) ? &toml::find(t, key) : nullptr;
}

bool opt_bool(const toml::value& t, const char* key, bool fallback) {
    // A present value of another type makes toml::find throw; the fallback covers absence alone.
    return toml_has(t, key) ? toml::find<bool>(t, key) : fallback;
}

// For required keys: toml::find throws if the key is missing or is not an integer.
int64_t int64_of(const toml::value& t, const char* key) { return toml::find<int64_t>(t, key); }
// Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and fails the same upper-bound test that catches
// a value slightly too large. Callers therefore need no separate test for small negative numbers.
uint32_t low32_of(const toml::value& t, const char* key) { return (uint32_t)(uint64_t)int64_of(t, key); }

// Both sides are masked, since the list holds addresses as written. With kPhys, a stored
// 0x80010000 matches a new 0xA0010000. It must run before the new site is pushed, or the site
// would match itself.
template <typename Site>
bool repeats(const std::vector<Site>& list, uint32_t address, uint32_t mask) {
    for (const Site& s : list)
        if ((s.address & mask) == (address & mask)) return true;
    return false;
}

void read_cull_site_list(const toml::value& cull, const char* key, std::vector<uint32_t>& list) {
    if (!toml_has(cull, key)) return;
    // Appends to what the list already holds. A caller whose key should replace a default has to
    // clear the list first.
    for (uint32_t v : toml_hex_list(cull, key, std::string("widescreen.cull.") + key)) list.push_back(v);
}

// Two kinds of key are mixed here. The flags read through opt_bool are assigned on each call, so
// an absent key resets them to the fallback given here; the fields behind a toml_has test keep
// their earlier value when the key is absent.
void read_plain_keys(const toml::value& ws, const std::string& at, GameConfig& cfg) {
    if (toml_has(ws, "sprite_tag_funcs"))
        cfg.sprite_tag_funcs = toml_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    if (toml_has(ws, "sprite_anchor_addr"))
        cfg.sprite_anchor_addr = toml_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Tests the stored results rather than the presence of the keys, so an address written as zero
    // counts as missing. An anchor address without any functions is accepted.
    if (cfg.sprite_anchor_addr == 0 && !cfg.sprite_tag_funcs.empty())
        config_fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", at));
    cfg.hud_sprt_squash = opt_bool(ws, "hud_sprt_squash", false);
    cfg.auto_ui_squash = opt_bool(ws, "auto_ui_squash", false);
    if (toml_has(ws, "auto_ui_anchor")) {
        const std::string v = toml::find<std::string>(ws, "auto_ui_anchor");
        if (v == "edges")
            cfg.auto_ui_anchor = 0;
        else if (v == "in_place")
            cfg.auto_ui_anchor = 1;
        else
            config_fail(
                fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", at, v));
    }
    if (toml_has(ws, "auto_ui_size")) {
        const std::string v = toml::find<std::string>(ws, "auto_ui_size");
        if (v == "original")
            cfg.auto_ui_size = 0;
        else if (v == "proportional")
            cfg.auto_ui_size = 1;
        else
            config_fail(fmt::format(
                "{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", at, v));
    }
    cfg.full_2d = opt_bool(ws, "full_2d", false);
    cfg.gte_game_mode = opt_bool(ws, "gte_game_mode", false);
    cfg.precise_nclip = opt_bool(ws, "precise_nclip", false);
    bool has_addr = toml_has(ws, "gameplay_state_addr"), has_values = toml_has(ws, "gameplay_state_values");
    // Either key alone would leave half a condition: an address with nothing to compare against,
    // or values with no place to read them from.
    if (has_addr != has_values)
        config_fail(
            fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", at));
    if (has_addr) {
        cfg.gameplay_state_addr = toml_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        cfg.gameplay_state_values = toml_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        // The pair test looks only at presence, so an empty list gets past it and has to be caught
        // here.
        if (cfg.gameplay_state_values.empty())
            config_fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", at));
    }
    cfg.native_wide = opt_bool(ws, "native_wide", true);
    cfg.nw_hud_corners = opt_bool(ws, "nw_hud_corners", false);
    bool has_lo = toml_has(ws, "nw_left_hud_packet_lo"), has_hi = toml_has(ws, "nw_left_hud_packet_hi");
    if (has_lo != has_hi)
        config_fail(
            fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", at));
    if (has_lo) {
        cfg.nw_left_hud_packet_lo = toml_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.nw_left_hud_packet_hi = toml_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // The bounds must differ: with lo equal to hi the range counts as empty and is refused,
        // just like a reversed one.
        if (cfg.nw_left_hud_packet_lo >= cfg.nw_left_hud_packet_hi)
            config_fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", at));
    }
    cfg.nw_backdrop = opt_bool(ws, "nw_backdrop", false);
    cfg.clear_reveal = opt_bool(ws, "clear_reveal", false);
    cfg.nw_flat_backdrop = opt_bool(ws, "nw_flat_backdrop", false);
    cfg.nw_phase_backdrop = opt_bool(ws, "nw_phase_backdrop", false);
    cfg.nw_textured_edges = opt_bool(ws, "nw_textured_edges", false);
    if (toml_has(ws, "nw_textured_edge_scale")) {
        int32_t v = (int32_t)low32_of(ws, "nw_textured_edge_scale");
        // Zero is accepted beside the range, while 1 to 99 is not. The value is signed here, so a
        // -1 in the file stays -1 and fails the lower bound.
        if (v != 0 && (v < 100 || v > 400))
            config_fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", at));
        cfg.nw_textured_edge_scale = v;
    }
    cfg.nw_full_mirror = opt_bool(ws, "nw_full_mirror", false);

    if (toml_has(ws, "signed_x_bound"))
        for (const toml::value& e : toml::find(ws, "signed_x_bound").as_array()) {
            uint32_t address = toml_hex(e, "address", "widescreen.signed_x_bound.address");
            uint32_t expected = toml_hex(e, "expected", "widescreen.signed_x_bound.expected");
            uint32_t op = op_of(expected);
            if (op != OP_ADDIU && op != OP_ORI && op != OP_LUI)
                config_fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", at));
            // The field checks cover ADDIU and ORI, which load a small constant in a single
            // instruction when rs is $zero. For example 0x24020140 decodes to op 9, rs 0, rt 2 and
            // immediate 320, and passes. LUI skips them, as it has no source register and carries
            // only the upper half of a constant.
            if (op != OP_LUI) {
                if (rs_of(expected) != 0)
                    config_fail(
                        fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", at));
                if (rt_of(expected) == 0)
                    config_fail(
                        fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", at));
                if (imm_of(expected) == 0)
                    config_fail(fmt::format(
                        "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                        at));
            }
            // This list has no alignment check, so the mask keeps the low two bits: addresses
            // ending in 0 and 2 are different entries, while the same address in another segment
            // is a duplicate.
            if (repeats(cfg.signed_x_bound, address, kPhys))
                config_fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", at, address));
            cfg.signed_x_bound.push_back({address, expected});
        }
    cfg.offer = opt_bool(ws, "offer", true);
    cfg.offer_ultrawide = opt_bool(ws, "offer_ultrawide", false);
    cfg.adaptive_view = opt_bool(ws, "adaptive_view", false);
}

void read_masked_reject(const toml::value& cull, GameConfig& cfg) {
    for (const toml::value& e : toml::find(cull, "masked_reject").as_array()) {
        uint32_t address = toml_hex(e, "address", "widescreen.cull.masked_reject.address");
        uint32_t expected = toml_hex(e, "expected", "widescreen.cull.masked_reject.expected");
        uint32_t mask = toml_hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        // The word must be a branch on one register being non-zero. 0x14400005 has op 5, rs 2 and
        // rt 0, and passes. With rs also $zero the branch could never be taken, and a zero
        // reject_mask would select no bits.
        if ((address & 3) || op_of(expected) != OP_BNE || rt_of(expected) != 0 || rs_of(expected) == 0 || mask == 0)
            config_fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
        if (repeats(cfg.masked_reject, address, kPhysWord)) config_fail("duplicate masked_reject address");
        cfg.masked_reject.push_back({address, expected, mask});
        // Tested after the push, so 256 sites are accepted and the 257th fails.
        if (cfg.masked_reject.size() > 256) config_fail("masked_reject supports at most 256 sites");
    }
}

void read_keep(const toml::value& cull, const std::string& at, GameConfig& cfg) {
    for (const toml::value& e : toml::find(cull, "keep").as_array()) {
        uint32_t address = toml_hex(e, "address", "widescreen.cull.keep.address");
        uint32_t expected = toml_hex(e, "expected", "widescreen.cull.keep.expected");
        // Held in 64 bits until it has been checked; narrowing first would let 4294967296 pass as
        // 0.
        int64_t result = int64_of(e, "result");
        uint32_t op = op_of(expected);
        // All four accepted instructions set a register to 0 or 1, which is why `result` is
        // limited to those two values.
        if (op != OP_SLTI && op != OP_SLTIU && !is_slt_or_sltu(expected))
            config_fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", at));
        if (result != 0 && result != 1)
            config_fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", at));
        if (repeats(cfg.keep, address, kPhys))
            config_fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", at, address));
        cfg.keep.push_back({address, expected, (uint32_t)result});
    }
}

void read_scale(const toml::value& cull, const std::string& at, GameConfig& cfg) {
    for (const toml::value& e : toml::find(cull, "scale").as_array()) {
        uint32_t address = toml_hex(e, "address", "widescreen.cull.scale.address");
        uint32_t expected = toml_hex(e, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(e, "operand");
        if (operand != "rs" && operand != "rt")
            config_fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", at));
        int64_t half = int64_of(e, "half_extent");
        if (half < 1 || half > 1024)
            config_fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", at));
        // The immediate forms are refused because `operand` names one of two compared registers.
        // In SLTI and SLTIU the rt field is the destination, so "rt" would not name an input.
        if (!is_slt_or_sltu(expected))
            config_fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", at));
        if (repeats(cfg.scale, address, kPhys))
            config_fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", at, address));
        // The operand name is stored as the number the record uses, 0 for rs and 1 for rt. Other
        // names were refused above, so the plain else case can only be "rs".
        cfg.scale.push_back({address, expected, operand == "rt" ? 1u : 0u, (uint32_t)half});
    }
}

void read_angle(const toml::value& cull, const std::string& at, GameConfig& cfg) {
    for (const toml::value& e : toml::find(cull, "angle").as_array()) {
        uint32_t address = toml_hex(e, "address", "widescreen.cull.angle.address");
        uint32_t expected = toml_hex(e, "expected", "widescreen.cull.angle.expected");
        // Sign-extended as the CPU does for ADDI and ADDIU, so 0xFFFF becomes -1 and fails the
        // lower bound. 0x24030155 has op 9, rs 0 and immediate 341, and passes.
        int32_t imm = (int16_t)imm_of(expected);
        if (rs_of(expected) != 0 || (op_of(expected) != OP_ADDI && op_of(expected) != OP_ADDIU) || imm < 1 ||
            imm > 1023)
            config_fail(fmt::format(
                "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", at));
        // Comes before the duplicate search, which ignores the low two bits; a misaligned address
        // is thus reported as such and not as a duplicate of its neighbour.
        if (address & 3)
            config_fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", at, address));
        if (repeats(cfg.angle, address, kPhysWord))
            config_fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", at, address));
        cfg.angle.push_back({address, expected});
    }
}

// Takes the output as a reference to an array of exactly three, so the compiler rejects an array
// of another size. The key is required, and its length is checked before an element is read.
void read_cone_triple(const toml::value& cone, const char* key, const std::string& at, uint32_t (&out)[3]) {
    const toml::array& a = toml::find(cone, key).as_array();
    if (a.size() != 3)
        config_fail(fmt::format("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", at, key));
    const std::string label = std::string("widescreen.cull.aspect_cone.") + key;
    // The elements have to be quoted hex strings, as as_string throws on a bare integer. All three
    // share one label, so a parse error shows the offending text but not its position.
    for (int i = 0; i < 3; ++i) out[i] = parse_hex(a[i].as_string().str, label);
}

// Lets a site override one of the cone's registers. A negative number such as -1 wraps to
// 0xFFFFFFFF and fails the same test as 32. The fallback has already been checked by
// read_aspect_cone.
int32_t read_cone_site_register(const toml::value& site, const char* key, uint32_t fallback, const std::string& at) {
    uint32_t v = toml_has(site, key) ? low32_of(site, key) : fallback;
    if (v >= 32) config_fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", at, key));
    return (int32_t)v;
}

// An optional integer: absent, or of another type, gives the fallback.
int64_t loose_int(const toml::value& t, const char* key, int64_t fallback) {
    if (!toml_has(t, key)) return fallback;
    const toml::value& v = toml::find(t, key);
    return v.is_integer() ? v.as_integer() : fallback;
}

void read_aspect_cone(const toml::value& cone, const std::string& at, WidescreenAspectCone& out) {
    // Everything is gathered in a local record and moved to `out` at the very end, so a failure
    // part-way leaves the caller's cone as it was.
    WidescreenAspectCone c;
    c.forward_addr = toml_hex(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    c.object_type_offset = low32_of(cone, "object_type_offset");
    c.object_reg = low32_of(cone, "object_reg");
    c.x_reg = low32_of(cone, "x_reg");
    c.z_reg = low32_of(cone, "z_reg");
    c.y_reg = low32_of(cone, "y_reg");
    // These two are optional, and a value of another type counts as absent, whereas the offset and
    // register keys above are required. The cast turns -1 into 0xFFFFFFFF, which the limit of 256
    // then rejects.
    c.hysteresis_pixels = (uint32_t)loose_int(cone, "hysteresis_pixels", 0);
    c.queue_reserve = (uint32_t)loose_int(cone, "queue_reserve", 0);
    const std::string head = at + ": [widescreen.cull.aspect_cone] ";
    if (c.object_type_offset >= 65536) config_fail(head + "object_type_offset must be in [0, 65535]");
    if (c.object_reg >= 32 || c.x_reg >= 32 || c.z_reg >= 32 || c.y_reg >= 32)
        config_fail(head + "register indices must be in [0, 31]");
    if (c.hysteresis_pixels > 256 || c.queue_reserve > 256)
        config_fail(head + "hysteresis_pixels and queue_reserve must be in [0, 256]");
    // Halfword alignment is enough here and for the queue counters below; MIPS halfword loads need
    // an even address.
    if (c.forward_addr & 1) config_fail(head + "forward_addr must be halfword-aligned");
    read_cone_triple(cone, "queue_count_addrs", at, c.queue_count_addrs);
    const toml::array& caps = toml::find(cone, "queue_capacities").as_array();
    if (caps.size() != 3) config_fail(head + "queue_capacities must contain exactly three values");
    // Capacities stay signed and 64 bits wide until the range test in the queue loop below, so a
    // negative or huge number is not narrowed into a plausible one.
    int64_t cap[3];
    for (int i = 0; i < 3; ++i) {
        cap[i] = caps[i].as_integer();
        if (cap[i] < 0) config_fail(head + "queue_capacities values must be non-negative");
    }
    read_cone_triple(cone, "queue_type_masks", at, c.queue_type_masks);
    for (int q = 0; q < 3; ++q) {
        if (c.queue_count_addrs[q] & 1) config_fail(head + "queue_count_addrs values must be halfword-aligned");
        if (cap[q] < 1 || cap[q] > 32767) config_fail(head + "queue_capacities values must be in [1, 32767]");
        c.queue_capacities[q] = (uint32_t)cap[q];
        // Leaves each queue at least one entry outside the reserve: with a reserve of 16, a
        // capacity of 16 fails and 17 passes. It relies on the capacity having been range-checked
        // just above.
        if (c.queue_reserve >= c.queue_capacities[q])
            config_fail(head + "queue_reserve must be smaller than every queue capacity");
        // Collects the masks of the queues before this one, so each pair is compared once. With
        // masks 0x3, 0x4 and 0x6, the third meets 0x7, shares the bits 0x6 with it and fails.
        uint32_t earlier = q == 0   ? 0
                           : q == 1 ? c.queue_type_masks[0]
                                    : (c.queue_type_masks[0] | c.queue_type_masks[1]);
        if (c.queue_type_masks[q] & earlier) config_fail(head + "queue_type_masks must not overlap");
    }
    // An empty `sites` list elsewhere means that there is no cone, so a table that is present must
    // supply at least one.
    if (!toml_has(cone, "sites") || toml::find(cone, "sites").as_array().empty())
        config_fail(head + "requires at least one [[...sites]] entry");
    for (const toml::value& e : toml::find(cone, "sites").as_array()) {
        WidescreenAspectConeSite s{};
        s.address = toml_hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = toml_hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        // Requires a zero shift amount, as in a properly encoded SLT, and refuses the unsigned
        // SLTU, which the keep and scale lists accept.
        bool slt = op_of(s.expected) == OP_SPECIAL && funct_of(s.expected) == FUNCT_SLT && shamt_of(s.expected) == 0;
        bool slti = op_of(s.expected) == OP_SLTI;
        if (!slt && !slti)
            config_fail(
                fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", at));
        // An SLTI carries its own threshold; an SLT site must give one.
        int64_t threshold = loose_int(e, "cosine_threshold", slti ? (int64_t)imm_of(s.expected) : 0);
        // Also catches two missing cases: an SLT without a threshold arrives as 0, and an SLTI
        // with a negative immediate arrives zero-extended, for example 0xFFFF as 65535. A
        // threshold given in the file takes precedence over the SLTI immediate.
        if (threshold < 1 || threshold > 1023)
            config_fail(
                fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                            "required for SLT)",
                            at));
        s.cosine_threshold = (int32_t)threshold;
        s.object_reg = read_cone_site_register(e, "object_reg", c.object_reg, at);
        s.x_reg = read_cone_site_register(e, "x_reg", c.x_reg, at);
        s.z_reg = read_cone_site_register(e, "z_reg", c.z_reg, at);
        s.y_reg = read_cone_site_register(e, "y_reg", c.y_reg, at);
        s.queue_guard = true;
        // On unless the file gives a boolean; a value of another type leaves the guard on.
        if (toml_has(e, "queue_guard") && toml::find(e, "queue_guard").is_boolean())
            s.queue_guard = toml::find(e, "queue_guard").as_boolean();
        if (s.address & 3)
            config_fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", at, s.address));
        // Looks in the local list, so duplicates are found within this cone only. The same address
        // may appear in another cull list without an error here.
        if (repeats(c.sites, s.address, kPhysWord))
            config_fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", at, s.address));
        c.sites.push_back(s);
    }
    out = std::move(c);
}

// Reads [widescreen.cull]. It expects the screen_w_imms and screen_h_imms defaults to be in place
// already, because it either keeps them or clears them.
void read_cull(const toml::value& cull, const std::string& at, GameConfig& cfg) {
    read_cull_site_list(cull, "bias_sites", cfg.bias_sites);
    read_cull_site_list(cull, "bias_lower_sites", cfg.bias_lower_sites);
    read_cull_site_list(cull, "range_sites", cfg.range_sites);
    read_cull_site_list(cull, "a1_sites", cfg.a1_sites);
    read_cull_site_list(cull, "screen_x_sites", cfg.screen_x_sites);
    read_cull_site_list(cull, "slti_sites", cfg.slti_sites);
    read_cull_site_list(cull, "slti_lower_sites", cfg.slti_lower_sites);
    read_cull_site_list(cull, "bltz_sites", cfg.bltz_sites);
    read_cull_site_list(cull, "negsub_sites", cfg.negsub_sites);
    read_cull_site_list(cull, "vxrange_sites", cfg.vxrange_sites);
    read_cull_site_list(cull, "depth_sites", cfg.depth_sites);
    read_cull_site_list(cull, "plane_nx_sites", cfg.plane_nx_sites);
    read_cull_site_list(cull, "xclip_load_sites", cfg.xclip_load_sites);
    read_cull_site_list(cull, "nclip_keep_sites", cfg.nclip_keep_sites);
    read_cull_site_list(cull, "nclip_exact_sites", cfg.nclip_exact_sites);
    read_cull_site_list(cull, "branch_keep_sites", cfg.branch_keep_sites);
    read_cull_site_list(cull, "bgez_sites", cfg.bgez_sites);
    read_cull_site_list(cull, "clip_edge_x_load_sites", cfg.clip_edge_x_load_sites);
    if (toml_has(cull, "clip_edge_width")) {
        // The cast to unsigned makes a negative width enormous, so the upper bound rejects it. The
        // full 64 bits are compared before narrowing, so 4294967297 fails and does not become 1.
        uint64_t w = (uint64_t)int64_of(cull, "clip_edge_width");
        if (w < 1 || w > 1024) config_fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", at));
        cfg.clip_edge_width = (uint32_t)w;
    }
    if (toml_has(cull, "masked_reject")) read_masked_reject(cull, cfg);
    if (toml_has(cull, "keep")) read_keep(cull, at, cfg);
    if (toml_has(cull, "scale")) read_scale(cull, at, cfg);
    if (toml_has(cull, "angle")) read_angle(cull, at, cfg);
    if (toml_has(cull, "aspect_cone")) read_aspect_cone(toml::find(cull, "aspect_cone"), at, cfg.aspect_cone);
    if (toml_has(cull, "guard_pixels")) {
        cfg.guard_pixels = low32_of(cull, "guard_pixels");
        // Unsigned, so this single test also refuses -1, which low32_of delivers as 0xFFFFFFFF.
        // Zero is allowed.
        if (cfg.guard_pixels > 256)
            config_fail(fmt::format("{}: [widescreen.cull] guard_pixels must be in [0, 256]", at));
    }
    if (toml_has(cull, "activation_guard_pixels")) {
        cfg.activation_guard_pixels = low32_of(cull, "activation_guard_pixels");
        if (cfg.activation_guard_pixels > 256)
            config_fail(fmt::format("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", at));
    }
    // The list reader appends, so a present key first clears the defaults and then replaces them.
    // An empty list in the file therefore leaves no immediates at all, while an absent key keeps
    // the defaults.
    if (toml_has(cull, "screen_w_imms")) cfg.screen_w_imms.clear();
    read_cull_site_list(cull, "screen_w_imms", cfg.screen_w_imms);
    if (toml_has(cull, "screen_h_imms")) cfg.screen_h_imms.clear();
    read_cull_site_list(cull, "screen_h_imms", cfg.screen_h_imms);
    cfg.auto_screen_x = opt_bool(cull, "auto_screen_x", false);
    cfg.auto_backdrop = opt_bool(cull, "auto_backdrop", false);
}

uint32_t read_bg2d_hex(const toml::value& bg, const char* key, uint32_t fallback = 0) {
    return toml_has(bg, key) ? toml_hex(bg, key, std::string("widescreen.bg2d.") + key) : fallback;
}

// Zero is refused along with negative numbers. The power-of-two test on ring_cols depends on this,
// since a zero would pass it. The fallback is returned unchecked.
uint32_t read_bg2d_count(const toml::value& bg, const char* key, uint32_t fallback) {
    if (!toml_has(bg, key)) return fallback;
    int64_t v = int64_of(bg, key);
    if (v < 1 || v > 4294967295LL)
        config_fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return (uint32_t)v;
}

// The site addresses and init_func fall back to 0, so a [widescreen.bg2d] table that omits them
// clears them. The base addresses and counts fall back to what cfg already holds, so omitting
// those keeps the earlier values.
void read_bg2d(const toml::value& bg, GameConfig& cfg) {
    cfg.bg2d_count_site = read_bg2d_hex(bg, "count_site");
    cfg.bg2d_startcol_site = read_bg2d_hex(bg, "startcol_site");
    cfg.bg2d_startx_site = read_bg2d_hex(bg, "startx_site");
    cfg.bg2d_stream_left_site = read_bg2d_hex(bg, "stream_left_site");
    cfg.bg2d_stream_right_site = read_bg2d_hex(bg, "stream_right_site");
    cfg.bg2d_bufbase_site = read_bg2d_hex(bg, "bufbase_site");
    cfg.bg2d_cap_site = read_bg2d_hex(bg, "cap_site");
    cfg.bg2d_layer_base = read_bg2d_hex(bg, "layer_base", cfg.bg2d_layer_base);
    cfg.bg2d_ring_base = read_bg2d_hex(bg, "ring_base", cfg.bg2d_ring_base);
    cfg.bg2d_map_size_addr = read_bg2d_hex(bg, "map_size_addr", cfg.bg2d_map_size_addr);
    cfg.bg2d_layer_stride_addr = read_bg2d_hex(bg, "layer_stride_addr", cfg.bg2d_layer_stride_addr);
    cfg.bg2d_ring_cols = read_bg2d_count(bg, "ring_cols", cfg.bg2d_ring_cols);
    cfg.bg2d_layer_count = read_bg2d_count(bg, "layer_count", cfg.bg2d_layer_count);
    cfg.bg2d_layer_struct_stride = read_bg2d_count(bg, "layer_struct_stride", cfg.bg2d_layer_struct_stride);
    cfg.bg2d_packet_cap = read_bg2d_count(bg, "packet_cap", cfg.bg2d_packet_cap);
    // A power of two has a single bit set, which the AND with one less clears: 32 & 31 is 0 and
    // passes, 24 & 23 is 16 and fails. The test runs on the stored value, so a default kept from
    // cfg is checked too.
    if (cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) config_fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.bg2d_init_func = read_bg2d_hex(bg, "init_func");
}

// Takes the full label from the caller, unlike read_cull_site_list, which builds it from the key.
// An absent key leaves the list as it was.
void append_hex_list(const toml::value& t, const char* key, const char* label, std::vector<uint32_t>& list) {
    if (!toml_has(t, key)) return;
    for (uint32_t v : toml_hex_list(t, key, label)) list.push_back(v);
}

}  // namespace

// Follows the operand fields of each encoding, so a register that is merely written does not
// count. 0x28620800 is an SLTI with rs 3 and rt 2: it gives true for register 3 and false for 2,
// its destination.
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg) {
    // $zero always reads as 0, so there would be no value to clamp; numbers above 31 do not exist.
    if (reg < 1 || reg > 31) return false;
    uint32_t op = op_of(word), rs = rs_of(word), rt = rt_of(word);
    if (op >= 8 && op <= 14) return rs == reg;  // immediate ALU forms read rs only
    if (op != OP_SPECIAL) return false;
    uint32_t f = funct_of(word);
    // The all-zero word is a NOP, encoded as a shift of $zero. Its rt is 0, which cannot equal a
    // valid `reg`, so it gives false.
    if (f == 0 || f == 2 || f == 3) return rt == reg;  // constant shifts read rt only
    // Variable shifts, the add, subtract and logic group, and the two set-on-less-than forms read
    // both registers. Other SPECIAL words, such as jumps through a register, multiply, divide and
    // HI/LO moves, fall through to false.
    if (f == 4 || f == 6 || f == 7 || (f >= 0x20 && f <= 0x27) || f == 0x2A || f == 0x2B) return rs == reg || rt == reg;
    return false;
}

void read_widescreen_group(const toml::value& doc, const std::string& at, GameConfig& cfg) {
    // Runs before the subtables. Without a [widescreen] table it is skipped, and the plain fields
    // keep whatever cfg came in with.
    if (const toml::value* ws = sub(doc, "widescreen")) read_plain_keys(*ws, at, cfg);
    // Set even when the file has no [widescreen] table, and necessarily before read_cull, which
    // may clear and refill these two lists. Moving the assignments after it would discard the
    // file's values.
    cfg.screen_w_imms = {320, 321};
    cfg.screen_h_imms = {224, 241};
    if (const toml::value* ws = sub(doc, "widescreen"))
        if (const toml::value* cull = sub(*ws, "cull")) read_cull(*cull, at, cfg);
    if (const toml::value* ws = sub(doc, "widescreen")) {
        if (const toml::value* bg = sub(*ws, "bg2d")) read_bg2d(*bg, cfg);
        if (const toml::value* bd = sub(*ws, "backdrop")) {
            append_hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites", cfg.backdrop_x_sites);
            append_hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.backdrop_unsquash_funcs);
        }
        if (const toml::value* dome = sub(*ws, "dome"))
            append_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", cfg.dome_call_sites);
    }
}

// Reads [[draw_distance.clamp]], a table separate from [widescreen], so it does not depend on
// read_widescreen_group having run. Having no clamps is not an error. Sites are appended in file
// order.
void read_draw_distance_clamps(const toml::value& doc, const std::string& at, GameConfig& cfg) {
    const toml::value* dd = sub(doc, "draw_distance");
    if (!dd || !toml_has(*dd, "clamp")) return;
    for (const toml::value& e : toml::find(*dd, "clamp").as_array()) {
        uint32_t address = toml_hex(e, "address", "draw_distance.clamp.address");
        uint32_t expected = toml_hex(e, "expected", "draw_distance.clamp.expected");
        // Both numbers are read in 64 bits and narrowed only when stored, so the range checks see
        // what the file says. A max of 2147483648 is refused instead of turning into -2147483648.
        int64_t reg = int64_of(e, "reg");
        int64_t max = int64_of(e, "max");
        if (address & 3)
            config_fail(
                fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", at, address));
        if (repeats(cfg.draw_distance_clamps, address, kPhysWord))
            config_fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", at, address));
        if (reg < 1 || reg > 31)
            config_fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", at, address));
        if (max < INT32_MIN || max > INT32_MAX)
            config_fail(
                fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", at, address));
        // Needs the register range check above to come first, as the cast would otherwise cut a
        // large number down to a valid-looking index. It ties `reg` to the instruction: the clamp
        // is accepted only for a register the expected word takes as input.
        if (!draw_distance_clamp_reads(expected, (uint32_t)reg))
            config_fail(fmt::format(
                "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                at, address, expected, reg));
        cfg.draw_distance_clamps.push_back({address, expected, (uint32_t)reg, (int32_t)max});
    }
}

}  // namespace MorvexV4
