// Own-view mods for a netplay session without content negotiation: the features whose plugins
// all declare a netplay role and that change nothing the other players simulate are kept, the
// rest of the player's plan is dropped for the session.
#include <cstdio>
#include <map>
#include <set>

#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace MorvexV4 {

// Sorts a resolved plan by feature to find what a player may keep, then commits a plan narrowed to
// those features. A feature survives if it has plugins, each with a role, and it has no writes or
// overlays and its package has no derived disc. The commit resolves twice, first with the player's
// selections to find the survivors and then with the others disabled. The two queries at the end
// read the installed plan and the own-view flag that the commit sets.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const std::string key = p.package + "/" + p.feature;
        const bool role = p.local_view || p.input || p.host_output;
        const auto it = keys.find(key);
        if (it == keys.end())
            keys.emplace(key, role);
        else
            it->second = it->second && role;
    }
    for (const ModResolution::Write& w : plan.writes) keys[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay& o : plan.overlays) keys[o.package + "/" + o.feature] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) keys[d.package + "/*"] = false;
    std::vector<std::string> out;
    for (const auto& [key, flag] : keys) {
        if (!flag) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (keys.count(package + "/*")) continue;
        out.push_back(key);
    }
    return out;
}

// A registered profile takes over completely. Otherwise the result is always true: when nothing
// can be kept, the session goes ahead without own-view mods.
bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc_path, error);
    std::string why;
    mod_runtime_clear_for_netplay(&why);
    RuntimeMods& s = mod_state();
    if (!s.initialized) return true;
    if (disc_path != s.disc_path.string()) {
        std::string digest, dropped;
        // An unreadable disc leaves an empty digest, so the old disc's digest is never paired with
        // the new path.
        if (!sha256_file(disc_path, digest, &dropped)) digest.clear();
        s.disc_path = disc_path;
        s.disc_sha256 = digest;
    }
    ModPackageManager& m = s.manager;
    const ModResolution first = m.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    if (!first.ok) return true;
    const std::vector<std::string> view = mod_runtime_netplay_view_features(first);
    if (view.empty()) return true;
    const std::set<std::string> kept(view.begin(), view.end());
    std::map<std::string, ModSelection> narrowed = m.selections;
    for (const auto& [id, versions] : m.catalog) {
        const ModPackage* p = m.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->features) {
            if (f.legacy) continue;
            ModFeatureSelection& fs = narrowed[id].features[f.id];  // a new one starts disabled, unset
            if (!kept.count(id + "/" + f.id)) {
                // Disabled explicitly, while kept features retain the player's own state and
                // values.
                fs.enabled = false;
                fs.enabled_set = true;
            }
        }
    }
    // The narrowed choices are in the manager only for this one resolve; the second swap gives the
    // player's selections back.
    std::swap(m.selections, narrowed);
    ModResolution second = m.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
    std::swap(m.selections, narrowed);
    if (install_plan(std::move(second), false, false, &why)) {
        s.local_view_active = true;
        for (const std::string& key : view)
            std::printf("morvex: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
        if (error) error->clear();
        return true;
    }
    std::fprintf(stderr, "morvex: netplay own-view mods unavailable (%s)\n", why.c_str());
    // Clears again after the failed install and still reports success.
    mod_runtime_clear_for_netplay(error);
    return true;
}

bool mod_runtime_netplay_view_active() {
    const RuntimeMods& s = mod_state();
    return s.plan.ok && s.local_view_active && !s.plan.plugins.empty();
}

// Needs an installed own-view plan with at least one input plugin, so a plan that only changes the
// view answers false.
bool mod_runtime_netplay_input_active() {
    const RuntimeMods& s = mod_state();
    if (!s.local_view_active || !s.plan.ok) return false;
    for (const ModResolution::Plugin& p : s.plan.plugins)
        if (p.input) return true;
    return false;
}

}  // namespace MorvexV4
