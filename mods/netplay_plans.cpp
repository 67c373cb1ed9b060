// Netplay mod plans: the feature-list grammar, the vanilla clear, the host's plan turned into this
// machine's selections and committed, the LAN commit that publishes its own fingerprint, and the
// player's own choices put back when netplay ends. Launcher thread only.
#include <cstdio>
#include <cstring>

#include "mods/mod_netplay.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

// The static record outlives the call, so the pointer stays valid. Its present field is zero,
// which sends mod_runtime_commit_for_netplay to the direct route.
const PsxLobbyMatchCaps* zero_caps() {
    static const PsxLobbyMatchCaps zero{};
    return &zero;
}
int no_session() { return 0; }

constexpr ModNetplayLinks kDefaultNetplayLinks = {
    .lobby_match_caps = zero_caps,
    .netplay_active = no_session,
};

// The lobby's texts are NUL-terminated inside their fields; a full field is cut at its end.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

ModNetplayLinks g_mod_netplay_links = kDefaultNetplayLinks;

// The struct is copied, so the caller's may go away. A null pointer inside it is replaced by the
// default, because the links are called without a null test.
void mod_netplay_set_links(const ModNetplayLinks* links) {
    g_mod_netplay_links = links ? *links : kDefaultNetplayLinks;
    if (!g_mod_netplay_links.lobby_match_caps) g_mod_netplay_links.lobby_match_caps = zero_caps;
    if (!g_mod_netplay_links.netplay_active) g_mod_netplay_links.netplay_active = no_session;
}

namespace MorvexV4 {

namespace {

// Empty tokens between commas are kept, a trailing comma adds none: "a,,b" gives "a", "" and "b",
// while "a," gives "a". An empty list gives no tokens.
std::vector<std::string> split_tokens(const std::string& list) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (start < list.size()) {
        const size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            tokens.push_back(list.substr(start));
            break;
        }
        tokens.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return tokens;
}

// Puts back the choices of a copy; the catalog stays, so the plan's package records stay valid.
void restore_choices(ModPackageManager& m, const ModPackageManager& saved) {
    // Only the choices are copied, never the catalog, so a failed commit does not replace the
    // package records that a plan may still refer to.
    m.selections = saved.selections;
    m.source_bindings = saved.source_bindings;
}

bool fail_with(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool legacy_only(const ModPackage& p) { return legacy_package(p); }

// Aligns M's selections with the host's entries (versions, features, options).
bool align_with_host(ModPackageManager& m, const PsxLobbyMatchCaps& caps, std::string* error) {
    // At most 12 entries are read, whatever count the lobby gives.
    const int count = caps.mod_count < 12 ? caps.mod_count : 12;
    struct Entry {
        std::string id, version, features;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < count; i++)
        entries.push_back({field(caps.mods[i].id, sizeof caps.mods[i].id),
                           field(caps.mods[i].version, sizeof caps.mods[i].version),
                           field(caps.mods[i].features, sizeof caps.mods[i].features)});
    // Versions come first, because the features and options looked up afterwards depend on the
    // selected package. An entry without a version keeps the version selected on this machine.
    for (const Entry& e : entries) {
        if (e.id.empty() || e.version.empty()) continue;
        std::string why;
        if (!m.select_version(e.id, e.version, &why))
            return fail_with(error, !why.empty() ? why : e.id + " " + e.version + " is not installed");
    }
    // If an id is listed twice, the first entry counts here.
    const auto entry_of = [&entries](const std::string& id) -> const Entry* {
        for (const Entry& e : entries)
            if (e.id == id) return &e;
        return nullptr;
    };
    // Switching one feature can turn others on or off through requirements, so the catalog is
    // walked again until a pass changes nothing. The limit of 8 ends the loop if two features keep
    // undoing each other; the entries are gone through once more below.
    for (int pass = 0; pass < 8; pass++) {
        bool changed = false;
        for (const auto& [id, versions] : m.catalog) {
            const ModPackage* p = m.selected_package(id);
            if (!p) continue;
            const Entry* e = entry_of(id);
            if (legacy_only(*p)) {
                const bool on = m.feature_enabled(id, "legacy");
                if (on && !e) {
                    m.set_enabled(id, false);
                    changed = true;
                } else if (!on && e) {
                    std::string why;
                    if (!m.set_enabled(id, true, &why)) return fail_with(error, why);
                    changed = true;
                }
                continue;
            }
            const std::vector<ModFeature> features = p->features;  // p may move when choices change
            for (const ModFeature& f : features) {
                // A package the host does not list has no entry, so all its features are wanted
                // off. A listed package with an empty feature list wants every one of its features
                // on.
                const bool want = e && feat_csv_wants(e->features.c_str(), f.id);
                if (want == m.feature_enabled(id, f.id)) continue;
                std::string why;
                if (m.set_feature_enabled(id, f.id, want, &why))
                    changed = true;
                else if (want)
                    return fail_with(error, why);
            }
        }
        if (!changed) break;
    }
    for (const Entry& e : entries) {
        if (e.id.empty()) continue;
        const ModPackage* p = m.selected_package(e.id);
        if (!p) return fail_with(error, e.id + " is not installed");
        if (legacy_only(*p)) {
            std::string why;
            if (!m.set_enabled(e.id, true, &why)) return fail_with(error, why);
            continue;
        }
        const std::vector<ModFeature> features = p->features;
        if (!e.features.empty())
            for (const std::string& token : split_tokens(e.features)) {
                std::string name, value;
                feat_token_split(token, name, value);
                bool known = false;
                for (const ModFeature& f : features) known |= f.id == name;
                // A name this package does not declare stops the alignment before its options are
                // applied. The empty token in "a,,b" ends here too, as its name is empty.
                if (!known) return fail_with(error, e.id + ": unknown netplay feature " + name);
            }
        for (const ModFeature& f : features) {
            const bool want = feat_csv_wants(e.features.c_str(), f.id);
            std::string why;
            if (!m.set_feature_enabled(e.id, f.id, want, &why) && want) return fail_with(error, why);
            // Options follow the switch, so each value is checked with the feature already on.
            if (want && !feat_csv_apply_options(m, e.id, f.id, e.features.c_str(), error)) return false;
        }
    }
    return true;
}

}  // namespace

// Splits at the first equals sign only: "hud=size~2" gives "hud" and "size~2", and "a=b=c" gives
// "a" and "b=c". Without a sign the value is cleared, so nothing is left from an earlier token.
void feat_token_split(const std::string& token, std::string& name, std::string& value) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos) {
        name = token;
        value.clear();
        return;
    }
    name = token.substr(0, eq);
    value = token.substr(eq + 1);
}

// A null or empty list means that every feature is wanted, not none. Names are compared whole, so
// "hud" does not match the token "hud2=size~1".
bool feat_csv_wants(const char* list, const std::string& feature) {
    if (!list || !*list) return true;
    for (const std::string& token : split_tokens(list)) {
        std::string name, value;
        feat_token_split(token, name, value);
        if (name == feature) return true;
    }
    return false;
}

// Reads the options out of one token: "hud=size~2+color~red" sets size to 2 and then color to red.
// Each goes through set_feature_option, which checks constraints at once, so the order in the list
// matters. Values set before a failure stay in the manager.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* list, std::string* error) {
    if (!list || !*list) return true;
    for (const std::string& token : split_tokens(list)) {
        std::string name, value;
        feat_token_split(token, name, value);
        // A bare name is skipped and the search goes on, so in "hud,hud=size~2" the second token
        // supplies the options. The first token that has a value ends the search.
        if (name != feature || value.empty()) continue;
        std::vector<std::string> items;
        size_t start = 0;
        while (start < value.size()) {
            const size_t plus = value.find('+', start);
            if (plus == std::string::npos) {
                items.push_back(value.substr(start));
                break;
            }
            items.push_back(value.substr(start, plus - start));
            start = plus + 1;
        }
        for (const std::string& item : items) {
            // The first tilde divides name from value, so a value may contain further tildes but
            // no plus sign or comma. "size~" passes an empty value on to the option check, while
            // "~2" and "size" are malformed.
            const size_t tilde = item.find('~');
            if (tilde == std::string::npos || tilde == 0)
                return fail_with(error, package + "/" + feature + ": malformed option in netplay mod plan");
            const std::string option = item.substr(0, tilde);
            std::string why;
            if (!manager.set_feature_option(package, feature, option, item.substr(tilde + 1), &why))
                return fail_with(error,
                                 !why.empty() ? why : package + "/" + feature + ": unsupported netplay option " + option);
        }
        return true;
    }
    return true;
}

void mod_runtime_set_netplay_content_negotiation(bool on) { mod_state().netplay_content_negotiation_enabled = on; }
bool mod_runtime_netplay_content_negotiation() { return mod_state().netplay_content_negotiation_enabled; }

// Resets the netplay flag and the options identity even before the runtime is initialized; only
// the committed plan depends on that. It has no failure path, so callers can return its result
// directly.
bool mod_runtime_clear_for_netplay(std::string* error) {
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& s = mod_state();
    if (error) error->clear();
    if (s.initialized) {
        drop_committed_plan(s);
        std::printf("morvex: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    return true;
}

// Picks one of four routes: the netplay profile, the direct commit when no lobby record is
// present, a vanilla clear when the host lists no mods, or the host's plan. Only the last one
// aligns this machine's selections with the host.
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
    const PsxLobbyMatchCaps* caps = g_mod_netplay_links.lobby_match_caps();
    if (!caps || !caps->present) return mod_runtime_commit_for_direct_netplay(disc_path, error);
    if (caps->mod_count <= 0) {
        mod_runtime_set_session_plan_fp("");
        return mod_runtime_clear_for_netplay(error);
    }
    const std::string offered = field(caps->plan_fingerprint, sizeof caps->plan_fingerprint);
    if (offered.empty()) return fail_with(error, "Netplay mod plan is missing its fingerprint.");
    RuntimeMods& s = mod_state();
    // Copied before alignment, which edits the live manager. The same copy serves to undo a
    // failure and, on success, as the player's choices to return to.
    const ModPackageManager before = s.manager;
    const std::string before_fp = mod_runtime_session_plan_fp();
    // The host's fingerprint is in place before mod_runtime_commit runs. If alignment or commit
    // fails, the earlier one is put back together with the choices.
    mod_runtime_set_session_plan_fp(offered);
    bool ok = !s.initialized || align_with_host(s.manager, *caps, error);
    if (ok) ok = mod_runtime_commit(disc_path, error, false);
    if (!ok) {
        restore_choices(s.manager, before);
        mod_runtime_set_session_plan_fp(before_fp);
        return false;
    }
    // Saved on the first commit only. On a second commit during the same session the live choices
    // are already the host's, and saving those would lose the player's own.
    if (!s.offline_manager_before_netplay) s.offline_manager_before_netplay = before;
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
    RuntimeMods& s = mod_state();
    if (!s.initialized) {
        mod_runtime_set_session_plan_fp("");
        return true;
    }
    const ModPackageManager before = s.manager;
    const std::string before_fp = mod_runtime_session_plan_fp();
    // The commit runs with an empty session fingerprint, since in a direct session this machine
    // computes its own from the result. The earlier text is kept for the failure paths.
    mod_runtime_set_session_plan_fp("");
    if (!mod_runtime_commit(disc_path, error, false)) {
        restore_choices(s.manager, before);
        mod_runtime_set_session_plan_fp(before_fp);
        return false;
    }
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    // The portable fingerprint is published only at its full length of 64 characters, so an empty
    // or shortened text is reported as an error and never becomes the session's fingerprint.
    if (portable.size() != 64) {
        restore_choices(s.manager, before);
        mod_runtime_set_session_plan_fp(before_fp);
        return fail_with(error, "LAN mods did not produce a verified content fingerprint.");
    }
    mod_runtime_set_session_plan_fp(portable);
    if (!s.offline_manager_before_netplay) s.offline_manager_before_netplay = before;
    return true;
}

// Without a saved manager, as after a vanilla session or on a second call, it does no more than
// clear an active session.
void mod_runtime_end_netplay() {
    RuntimeMods& s = mod_state();
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    if (!s.offline_manager_before_netplay) return;
    // Needed even when the active flag was off, since a plan may still be committed. It must come
    // before the manager is replaced, because the plan refers to package records in the catalog
    // being replaced.
    mod_runtime_clear_for_netplay(nullptr);
    s.manager = std::move(*s.offline_manager_before_netplay);
    // Moving from the saved manager does not empty its holder. Without the reset the next session
    // would not save the player's choices, and its end would bring back a moved-from manager.
    s.offline_manager_before_netplay.reset();
    mod_runtime_set_session_plan_fp("");
}

}  // namespace MorvexV4
