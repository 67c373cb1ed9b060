// Title netplay profiles: the record a title registers once, the answers it gives the session
// (rollback, savestates, aspect, renderer, texture banks, state digest), its session id, content
// identity and settings fingerprint, and the commit of a title session, whose plan holds only the
// profile's plugins.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/netplay_tags.h"
#include "mods/plugin_registry.h"
#include "runtime/cdrom/digest.h"

namespace {

// Holds one registered profile, its chosen aspect, the active flag and the options identity as
// shared state, and derives the session's answers and hashes from them. Registration comes first,
// because without a profile no aspect can be chosen and the queries fall back to defaults. The
// aspect must be settled before the session id, the content identity or the commit is computed,
// since each of them reads it. The commit clears the earlier mod state, resolves the settings,
// checks them against the host's offer, stores the options identity, and then installs the plan
// and marks the session active.
const PSXModNetplayProfile* s_title_profile = nullptr;
// Bit number within the profile's aspect mask, 0 to 2; it stays 0 when the mask is empty.
int32_t s_profile_aspect = 0;
int32_t s_profile_active = 0;
// Either empty or exactly 64 lower-case hex digits with a NUL; the content identity hashes it.
char s_options_identity[65] = {};

bool set_text(const char* t) { return t && *t; }

std::string hex_digest(const uint8_t d[32]) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; i++) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
}

char lower_hex(char c) { return c >= 'A' && c <= 'F' ? (char)(c - 'A' + 'a') : c; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Optional names must be null or non-empty, because later code tests only the pointer to decide
// whether a part is declared. The mask may use three bits at most, hence the limit of 7.
bool profile_valid(const PSXModNetplayProfile* p) {
    if (!p || !set_text(p->plugin) || !set_text(p->version)) return false;
    if (std::strlen(p->version) > 63 || p->aspects > 7) return false;
    if (p->renderer_plugin && !*p->renderer_plugin) return false;
    // Comparing the negations demands both pointers or neither, so the feature can be used
    // wherever the package is known to be set.
    if (!p->settings_package != !p->settings_feature) return false;
    if (p->settings_package && (!*p->settings_package || !*p->settings_feature)) return false;
    if (!p->renderer_option != !p->renderer_value) return false;
    // The renderer option is read from the settings feature and selects the renderer plugin, so it
    // makes no sense without both of them.
    if (p->renderer_option && (!*p->renderer_option || !p->renderer_plugin || !p->settings_package)) return false;
    if (p->renderer_value && !*p->renderer_value) return false;
    return true;
}

}  // namespace

extern "C" {

// The pointer itself is kept, not a copy, so the record and its strings must outlive their use
// here. Registering the same pointer again succeeds and leaves the chosen aspect alone; a
// different pointer is refused.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (!profile_valid(profile)) return 0;
    if (s_title_profile) return s_title_profile == profile ? 1 : 0;
    s_title_profile = profile;
    const uint32_t a = profile->aspects;
    // The lowest offered bit becomes the starting aspect: mask 6 has bits 1 and 2, so it gives 1,
    // while mask 4 gives 2.
    s_profile_aspect = a == 0 || (a & 1) ? 0 : (a & 2) ? 1 : 2;
    return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile(void) { return s_title_profile; }

const char* psx_mod_netplay_version(const char* fallback) {
    return s_title_profile ? s_title_profile->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) { return !s_title_profile || s_title_profile->rollback_supported; }

// Unlike the rollback answer, the profile's refusal counts only while a session is active, so
// savestates stay available outside one.
int psx_mod_netplay_savestates_supported(void) {
    return s_profile_active && s_title_profile && !s_title_profile->savestates_supported ? 0 : 1;
}

// The flag can become 1 only with a profile registered; the state digest query relies on this when
// it follows the profile pointer unchecked.
void psx_mod_netplay_set_active(int active) { s_profile_active = s_title_profile && active ? 1 : 0; }
int psx_mod_netplay_is_active(void) { return s_profile_active; }

// Runs a 32-bit FNV-1a hash over the version text and mixes it into the base by xor, so different
// versions normally lead to different ids from the same base.
uint32_t psx_mod_netplay_session_id(uint32_t base) {
    if (!s_title_profile) return base;
    uint32_t h = 2166136261u;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s_title_profile->version); *c; ++c) {
        h ^= *c;
        h *= 16777619u;
    }
    // A profile without aspects leaves this step out, so its id depends on the base and version
    // alone.
    if (s_title_profile->aspects) {
        h ^= (uint32_t)s_profile_aspect;
        h *= 16777619u;
    }
    return base ^ h;
}

// An empty text clears the identity even without a profile, while null is refused and changes
// nothing. Digits are lowered into a local buffer first, so a bad character leaves the stored
// identity intact.
int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    if (!*identity) {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (std::strlen(identity) != 64 || !s_title_profile || !s_title_profile->settings_package) return 0;
    char lowered[65];
    for (int i = 0; i < 64; i++) {
        lowered[i] = lower_hex(identity[i]);
        if (!is_hex(lowered[i])) return 0;
    }
    lowered[64] = '\0';
    std::memcpy(s_options_identity, lowered, sizeof lowered);
    return 1;
}

// The caller's buffer needs 65 bytes. A null content id counts as empty; without a profile the id
// is only copied in lower case, otherwise the result is a SHA-256 over the id and the profile's
// fields.
int psx_mod_netplay_content_identity(const char* content_id, char* out) {
    const char* id = content_id ? content_id : "";
    const size_t n = std::strlen(id);
    if (!out || (n != 0 && n != 64)) return 0;
    char lowered[65];
    for (size_t i = 0; i < n; i++) {
        lowered[i] = lower_hex(id[i]);
        if (!is_hex(lowered[i])) return 0;
    }
    lowered[n] = '\0';
    const PSXModNetplayProfile* p = s_title_profile;
    if (!p) {
        std::memcpy(out, lowered, n + 1);
        return 1;
    }
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    const auto text = [&ctx](const char* t) {
        const char* v = t ? t : "";
        // Hashing the NUL as well keeps neighbouring fields apart: "ab" then "c" gives other input
        // than "a" then "bc". A null text hashes like an empty one.
        psx_sha256_update(&ctx, v, std::strlen(v) + 1);
    };
    text(MorvexV4::kNetplayContentTag);
    text(lowered);
    text(p->plugin);
    text(p->version);
    const uint8_t aspects = (uint8_t)(p->aspects & 0xFF);
    // The order and width of these bytes are part of the hash, so peers must agree on them;
    // comparing with 0 turns every nonzero flag into 1.
    const uint8_t flags[6] = {aspects,
                              aspects ? (uint8_t)(s_profile_aspect & 0xFF) : (uint8_t)0,
                              (uint8_t)(p->rollback_supported != 0),
                              (uint8_t)(p->savestates_supported != 0),
                              (uint8_t)(p->boot_skip != 0),
                              (uint8_t)(p->requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    // An aspect other than 0 brings in the renderer plugin, so its name counts here; otherwise an
    // empty text holds the place.
    text(s_profile_aspect != 0 && p->renderer_plugin ? p->renderer_plugin : "");
    if (p->settings_package) {
        text(p->settings_package);
        text(p->settings_feature);
        text(s_options_identity);
        text(p->renderer_plugin);
        text(p->renderer_option);
        text(p->renderer_value);
    }
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    std::memcpy(out, hex_digest(d).c_str(), 65);
    return 1;
}

int psx_mod_netplay_set_aspect(uint32_t index) {
    // The range test comes before the shift and keeps it within the three mask bits. With mask 6,
    // index 1 or 2 is accepted and 0 is refused.
    if (index >= 3 || !s_title_profile || !(s_title_profile->aspects & (1u << index))) return 0;
    s_profile_aspect = (int32_t)index;
    return 1;
}

int psx_mod_netplay_aspect(void) { return s_profile_aspect; }

int psx_mod_netplay_has_state_digest(void) { return s_profile_active && s_title_profile->state_digest ? 1 : 0; }

uint32_t psx_mod_netplay_state_digest(void) {
    return psx_mod_netplay_has_state_digest() ? s_title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    return s_title_profile && s_title_profile->requires_texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
    if (!s_title_profile) return 1;
    // Needing texture banks narrows the choice to renderer 1; otherwise any number passes.
    return renderer == 1 || !s_title_profile->requires_texture_banks ? 1 : 0;
}

}  // extern "C"

namespace MorvexV4 {

namespace {

bool fail_with(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool offers_mods(const PsxLobbyMatchCaps* c) { return c && c->present && c->mod_count != 0; }

// Stops at the first NUL or at the array's size, so a fixed array that is full and has no
// terminator is still read within bounds.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// Fills the plan's selection and the fingerprint from the host's offer, or from the player's own
// options when no mods are offered. A profile without settings succeeds with an empty fingerprint.
bool prepare_profile_settings(const PSXModNetplayProfile& p, const PsxLobbyMatchCaps* caps, ModResolution& plan,
                              std::string& fingerprint, std::string* error) {
    RuntimeMods& s = mod_state();
    if (!s.initialized) return fail_with(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!p.settings_package) return true;
    const std::string package = p.settings_package, feature = p.settings_feature;
    const ModPackage* pkg = s.manager.selected_package(package);
    bool has_feature = false;
    if (pkg)
        for (const ModFeature& f : pkg->features) has_feature |= f.id == feature;
    if (!has_feature) return fail_with(error, "Title netplay settings feature is not installed");
    // Work happens on a copy of the manager, so the player's stored choices stay as they are.
    ModPackageManager scratch = s.manager;
    std::string why;
    if (!scratch.set_feature_enabled(package, feature, true, &why)) return fail_with(error, why);
    const bool offer = offers_mods(caps);
    std::string offer_features;
    if (offer) {
        if (caps->mod_count != 1 || field(caps->mods[0].id, sizeof caps->mods[0].id) != pkg->id ||
            field(caps->mods[0].version, sizeof caps->mods[0].version) != pkg->version)
            return fail_with(error, "Title netplay profile accepts only its declared settings package");
        offer_features = field(caps->mods[0].features, sizeof caps->mods[0].features);
        std::string name, value;
        feat_token_split(offer_features, name, value);
        // A comma would mean a second feature token, so exactly one feature, the declared one, can
        // be offered.
        if (name != feature || offer_features.find(',') != std::string::npos)
            return fail_with(error, "Title netplay profile accepts only its declared settings feature");
    }
    std::vector<std::string> option_ids;
    for (const ModOption& o : pkg->options) {
        if (o.feature != feature) continue;
        option_ids.push_back(o.id);
        // With an offer every option starts at its default, so one the host leaves out never picks
        // up this player's local choice.
        const std::string value = offer ? o.default_value : s.manager.feature_option_value(package, feature, o.id);
        if (!scratch.set_feature_option(package, feature, o.id, value, &why)) return fail_with(error, why);
    }
    if (offer && !feat_csv_apply_options(scratch, package, feature, offer_features.c_str(), error)) return false;
    ModSelection sel;
    sel.version = pkg->version;
    ModFeatureSelection& fs = sel.features[feature];
    fs.enabled = true;
    fs.enabled_set = true;
    for (const std::string& id : option_ids) fs.values[id] = scratch.feature_option_value(package, feature, id);
    plan.selections[package] = sel;
    std::string text = kNetplaySettingsTag;
    text += package + "\n" + pkg->version + "\n" + feature + "\n";
    // Only values of the declared feature enter the text, one "id=value" line each; their sorted
    // order makes the result independent of the manifest's option order.
    for (const auto& [id, value] : fs.values) text += id + "=" + value + "\n";  // map: ascending ids
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    fingerprint = hex_digest(d);
    return true;
}

}  // namespace

// Computes the fingerprint for an offer of exactly one mod without committing anything; the
// resolved selection goes into a throwaway plan.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error) {
    fingerprint.clear();
    const PSXModNetplayProfile* p = s_title_profile;
    if (!p || !p->settings_package || !caps || !caps->present || caps->mod_count != 1)
        return fail_with(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_profile_settings(*p, caps, scratch, fingerprint, error);
}

bool mod_runtime_commit_netplay(const std::string& disc_path, std::string* error) {
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile* p = s_title_profile;
    if (!p) return true;
    RuntimeMods& s = mod_state();
    if (!s.initialized || !mod_plugin_registered(p->plugin))
        return fail_with(error, "Title netplay simulation plugin is not registered");
    ModResolution plan;
    std::string fp;
    const PsxLobbyMatchCaps* caps = g_mod_netplay_links.lobby_match_caps();
    if (!prepare_profile_settings(*p, caps, plan, fp, error)) return false;
    // Both sides derive the text separately, so a mismatch stops the commit before the plan is
    // installed.
    if (p->settings_package && offers_mods(caps) && field(caps->plan_fingerprint, sizeof caps->plan_fingerprint) != fp)
        return fail_with(error, "Title netplay settings fingerprint does not match the host offer");
    bool renderer_wanted = false;
    // Reads the option from the new plan, whose selection was filled above, so a host's value wins
    // over the player's.
    if (p->renderer_option)
        renderer_wanted = s.manager.feature_option_value(plan, p->settings_package, p->settings_feature,
                                                         p->renderer_option) == p->renderer_value;
    bool add_renderer = false;
    if ((s_profile_aspect != 0 || renderer_wanted) && p->renderer_plugin) {
        if (!mod_plugin_registered(p->renderer_plugin))
            return fail_with(error, "Title netplay renderer plugin is not registered");
        add_renderer = true;
    }
    if (!p->settings_package && offers_mods(caps))
        return fail_with(error, "Title netplay profile does not accept package mod plans");
    // Must precede the content identity below, which hashes the stored value. An empty fingerprint
    // clears what an earlier session left.
    if (!psx_mod_netplay_set_options_identity(fp.c_str()))
        return fail_with(error, "Title netplay settings identity is invalid");
    plan.ok = true;
    plan.fingerprint = p->version;
    // With settings the plan is identified by the full hash, so a changed option changes it;
    // without them the version text is enough.
    if (!fp.empty()) {
        char identity[65];
        if (!psx_mod_netplay_content_identity(nullptr, identity)) return fail_with(error, "");
        plan.fingerprint = identity;
    }
    ModResolution::Plugin sim;
    sim.id = p->plugin;
    sim.package = p->settings_package ? p->settings_package : "";
    sim.feature = p->settings_feature ? p->settings_feature : "";
    plan.plugins.push_back(sim);
    if (add_renderer) {
        ModResolution::Plugin r;
        r.id = p->renderer_plugin;
        plan.plugins.push_back(r);
    }
    // No check can fail from here on, so the runtime's plan is replaced only by a complete one.
    s.disc_path = disc_path;
    s.plan = std::move(plan);
    mod_runtime_set_session_plan_fp("");
    psx_mod_netplay_set_active(1);
    std::printf("morvex: title netplay profile %s (%s)\n", p->version, p->plugin);
    std::fflush(stdout);
    return true;
}

// Drops the pointer too, since a second profile would otherwise be refused.
void netplay_profile_reset_for_tests() {
    s_title_profile = nullptr;
    s_profile_aspect = s_profile_active = 0;
    s_options_identity[0] = '\0';
}

}  // namespace MorvexV4
