// Resolution: the catalog and the saved choices become one mod plan for one image, in four
// phases (activation, dependency order, collection, cross-checks). Faults found before the
// order is complete stop the collection; later ones stop nothing, so one call reports every
// problem it reaches.
#include <algorithm>
#include <map>

#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/plugin_registry.h"
#include "mods/selection_rules.h"

namespace MorvexV4 {
namespace {

// Builds the plan by passing one shared Resolution through the phases. Activation fills `active`,
// the checks compare those packages with each other, the visits append them to plan.packages with
// dependencies first, and collection walks that list to gather writes, overlays, derived discs,
// plugins and resources. The plan's error list steers control: collection starts only while it is
// empty, and a plan that ends with an error comes back with its collected lists cleared. During
// collection, a bad overlay, plugin or resource drops only itself, so the rest are still examined.
enum class Visit { unvisited = 0, in_progress = 1, done = 2 };

// Lives for one resolve call and refers to that call's locals. plan.packages receives the same
// pointers `active` holds, so the package objects must outlive the returned plan's use of them.
// Both maps are ordered by id, which makes error order and visit order repeatable.
struct Resolution {
    const ModCatalog& catalog;
    const std::map<std::string, ModSelection>& selections;  // effective
    ModResolution& plan;
    std::map<std::string, const ModPackage*> active;
    std::map<std::string, Visit> visits;
};

// A feature name the package does not have counts as off.
bool enabled_feature(const ModPackage& package, const ModSelection& selection, const std::string& feature) {
    const ModFeature* f = find_feature(package, feature);
    return f && feature_effectively_enabled(*f, selection);
}

// One target entry must match on all three points; matches are not combined across entries. An
// entry with game "*", no exe digest and a disc digest accepts any game on exactly that disc. A
// package without targets matches nothing.
bool targets_image(const ModPackage& p, const std::string& game_id, const std::string& exe, const std::string& disc) {
    for (const ModTarget& t : p.targets)
        if ((t.game_id == game_id || t.game_id == "*") && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
            (t.disc_sha256.empty() || t.disc_sha256 == disc))
            return true;
    return false;
}

void activate(Resolution& r, const std::string& game_id, const std::string& exe, const std::string& disc) {
    for (const auto& entry : r.catalog) {
        const std::string& id = entry.first;
        const ModPackage* p = find_selected(r.catalog, id, selection_in(r.selections, id));
        if (!p) {
            // An id without a selection entry is passed over quietly; only a stored choice that
            // cannot be met is an error.
            if (r.selections.count(id)) r.plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        const ModSelection& s = selection_in(r.selections, id);
        const bool any_enabled = std::any_of(p->features.begin(), p->features.end(),
                                             [&](const ModFeature& f) { return feature_effectively_enabled(f, s); });
        // Comes before the target test, so a package with everything switched off raises no error
        // on an image it does not support.
        if (!any_enabled) continue;
        if (targets_image(*p, game_id, exe, disc))
            r.active[id] = p;
        else
            r.plan.errors.push_back("package does not target this game/image: " + id);
    }
}

// Runs after activation has finished, because dependencies and conflicts may name packages that
// sort later in the catalog.
void check_active(Resolution& r) {
    for (const auto& [id, p] : r.active) {
        const ModSelection& s = selection_in(r.selections, id);
        for (const ModRequirement& d : p->dependencies) {
            const auto dep = r.active.find(d.id);
            if (dep == r.active.end())
                r.plan.errors.push_back(id + " requires enabled package " + d.id);
            else if (!version_satisfies(dep->second->version, d.version))
                r.plan.errors.push_back(id + " requires " + d.id + " " + d.version);
        }
        // A conflict declared by one side is enough, since every active package checks its own
        // list; if both declare it, two errors appear.
        for (const std::string& c : p->conflicts)
            if (r.active.count(c)) r.plan.errors.push_back(id + " conflicts with " + c);
        std::string feature, message;
        if (!package_constraints_satisfied(*p, s, feature, message))
            r.plan.errors.push_back(id + "/" + feature + ": " + message);
        if (r.selections.count(id)) {
            for (const ModOption& o : p->options) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f || !feature_effectively_enabled(*f, s)) continue;
                // Legacy features keep their values on the selection itself, others in a
                // per-feature record. Without such a record nothing was stored, so there is
                // nothing to validate.
                const std::map<std::string, std::string>* stored = &s.values;
                if (!f->legacy) {
                    const ModFeatureSelection* fs = find_feature_selection(*p, s, f->id);
                    if (!fs) continue;
                    stored = &fs->values;
                }
                const auto v = stored->find(o.id);
                if (v != stored->end() && !valid_option_value(o, v->second))
                    r.plan.errors.push_back(id + "/" + o.feature + ": invalid value for " + o.id);
            }
        }
        if (p->resolver.starts_with("builtin:")) {
            // "builtin:" is 8 characters long, so "builtin:abc" looks up "abc". An unknown name
            // found here stops the plan before collection.
            const std::string name = p->resolver.substr(8);
            if (!mod_find_builtin_resolver(name))
                r.plan.errors.push_back(id + ": built-in resolver is unavailable: " + name);
        }
    }
}

// Depth-first, appending a package after its dependencies: if A requires B, the list is B, A. If B
// also requires A, the second arrival at A finds it in progress, reports the cycle and returns,
// which ends the recursion; the error then prevents collection.
void visit(Resolution& r, const std::string& id) {
    Visit& state = r.visits[id];
    if (state == Visit::done) return;
    if (state == Visit::in_progress) {
        r.plan.errors.push_back("dependency cycle includes " + id);
        return;
    }
    state = Visit::in_progress;
    // The id is always present: resolve starts from keys of `active`, and the dependencies below
    // are filtered by it. Absent ones were already reported by check_active.
    const ModPackage* p = r.active.at(id);
    std::vector<std::string> deps;
    for (const ModRequirement& d : p->dependencies)
        if (r.active.count(d.id)) deps.push_back(d.id);
    // Sorting makes the package order independent of how a manifest lists its dependencies. A
    // repeated id is harmless, as its second visit returns at once.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit(r, d);
    state = Visit::done;  // map nodes stay put while the visits above insert
    r.plan.packages.push_back(p);
}

void collect_overlays(Resolution& r, const ModPackage& p, const ModSelection& s) {
    std::vector<const ModOverlay*> taken;
    for (const ModOverlay& o : p.overlays) {
        if (!enabled_feature(p, s, o.feature) || !conditions_match(p, s, o.feature, o.conditions)) continue;
        // An inactive package counts as having the feature off. So an overlay with when_enabled
        // false is kept when the other package is absent, and one with when_enabled true is left
        // out.
        if (o.has_when_feature) {
            const auto other = r.active.find(o.when_package);
            const bool on = other != r.active.end() &&
                            enabled_feature(*other->second, selection_in(r.selections, o.when_package), o.when_feature);
            if (on != o.when_enabled) continue;
        }
        taken.push_back(&o);
    }
    // Stable, so equal orders keep manifest order: 5, 1, 5 becomes 1, first 5, second 5. This
    // sorts within one package; between packages the dependency order decides.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const ModOverlay* a, const ModOverlay* b) { return a->order < b->order; });
    for (const ModOverlay* o : taken) {
        const std::string owner = p.id + "/" + o->feature + ": ";
        ModResolution::Overlay overlay;
        std::string why;
        if (!read_file(o->file, overlay.payload, &why)) {
            r.plan.errors.push_back(owner + why);
            continue;
        }
        // The digest is taken from the bytes just read, which are the ones the plan will carry.
        // The view is given an explicit length, so zero bytes in the payload do not cut it short.
        const std::string digest =
            fingerprint_text(std::string_view((const char*)overlay.payload.data(), overlay.payload.size()));
        if (overlay.payload.size() != o->size || digest != o->sha256) {
            r.plan.errors.push_back(owner + "overlay payload changed after installation");
            continue;
        }
        overlay.target = o->target;
        overlay.offset = o->offset;
        overlay.payload_sha256 = o->sha256;
        overlay.stock_sha256 = o->expected_sha256;
        overlay.package = p.id;
        overlay.feature = o->feature;
        r.plan.overlays.push_back(std::move(overlay));
    }
}

void collect_plugins(Resolution& r, const ModPackage& p, const ModSelection& s) {
    std::vector<const ModPlugin*> taken;
    for (const ModPlugin& pl : p.plugins)
        if (enabled_feature(p, s, pl.feature) && conditions_match(p, s, pl.feature, pl.conditions))
            taken.push_back(&pl);
    std::stable_sort(taken.begin(), taken.end(),
                     [](const ModPlugin* a, const ModPlugin* b) { return a->order < b->order; });
    for (const ModPlugin* pl : taken) {
        // The plan names a plugin by id alone, so an id with no registered code is refused here.
        // Duplicates across packages are left to check_plan_conflicts.
        if (!mod_plugin_registered(pl->id)) {
            r.plan.errors.push_back(p.id + "/" + pl->feature + ": trusted plugin is unavailable: " + pl->id);
            continue;
        }
        r.plan.plugins.push_back({pl->id, p.id, pl->feature, (uint8_t)pl->netplay_local_view,
                                  (uint8_t)pl->netplay_input, (uint8_t)pl->netplay_host_output});
    }
}

void collect_resources(Resolution& r, const ModPackage& p, const ModSelection& s, bool omit_prepared) {
    // Skips all resources of a package with a prepare step, including its errors about required
    // ones that are not selected.
    if (omit_prepared && !p.prepare.empty()) return;
    for (const ModResource& res : p.resources) {
        if (res.input_only || !enabled_feature(p, s, res.feature)) continue;
        const std::string owner = p.id + "/" + res.feature + ": ";
        ModResolution::Resource out;
        out.path = effective_resource_path(p, s, res.feature, res.id);
        if (out.path.empty()) {
            // An optional resource without a path is simply left out. Once a path exists, a failed
            // load below is an error even for an optional one.
            if (res.required) r.plan.errors.push_back(owner + "required resource not selected: " + res.id);
            continue;
        }
        out.package = p.id;
        out.feature = res.feature;
        out.id = res.id;
        out.format = res.format;
        out.sha256 = res.sha256;
        // Only a resource with a digest is loaded and verified here; without one, the plan carries
        // the path and `bytes` is left unfilled.
        if (!res.sha256.empty()) {
            std::string why;
            if (!load_mod_media(out.path, res.format, (uint64_t)res.size, res.sha256, out.bytes, &why)) {
                r.plan.errors.push_back(owner + res.id + ": " + why);
                continue;
            }
        }
        r.plan.resources.push_back(std::move(out));
    }
}

void collect(Resolution& r, bool omit_prepared) {
    for (const ModPackage* p : r.plan.packages) {
        const ModSelection& s = selection_in(r.selections, p->id);
        if (p->resolver == "declarative") {
            // Derived discs are considered only when the package's first feature is a legacy one
            // and enabled.
            const ModFeature* first = p->features.empty() ? nullptr : &p->features.front();
            if (first && first->legacy && feature_effectively_enabled(*first, s))
                for (const ModDerivedDisc& d : p->derived_discs)
                    if (conditions_match(*p, s, "legacy", d.conditions))
                        r.plan.derived_discs.push_back({d.patch, d.patch_file, d.patch_sha256,
                                                        (uint64_t)d.output_size, d.output_sha256, p->id});
            collect_patch_writes(*p, s, r.plan);
        } else if (p->resolver.starts_with("builtin:")) {
            const ModBuiltinResolver* resolver = mod_find_builtin_resolver(p->resolver.substr(8));
            const ModBuiltinResolverContext context{r.active, r.selections};
            // The general message is added only if no error exists yet, so a resolver's own
            // explanation is not followed by a vaguer one. Either way the list is no longer empty
            // and the plan fails.
            if (resolver && !(*resolver)(*p, s, context, r.plan.writes, r.plan.errors) && r.plan.errors.empty())
                r.plan.errors.push_back(p->id + ": built-in resolver failed");
        }
        collect_overlays(r, *p, s);
        collect_plugins(r, *p, s);
        collect_resources(r, *p, s, omit_prepared);
    }
}

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool omit_prepared_resources) const {
    ModResolution plan;
    // This step can already report errors. The checks and visits below still run, but collection
    // does not.
    const std::map<std::string, ModSelection> effective =
        effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
    Resolution r{catalog, effective, plan, {}, {}};

    activate(r, game_id, exe_sha256, disc_sha256);
    check_active(r);
    for (const auto& entry : r.active) visit(r, entry.first);

    if (plan.errors.empty()) {
        collect(r, omit_prepared_resources);
        check_plan_conflicts(plan);
    }

    // Tested again because collection and the cross-checks can add errors. The fingerprint is
    // taken after them, so it covers the final entries.
    if (plan.errors.empty()) {
        plan.fingerprint = fingerprint_text(plan_canonical_text(plan, disc_sha256, effective));
        plan.selections = effective;
        plan.ok = true;
    } else {
        // Errors, diagnostics and implicit features are kept, so the caller can still explain the
        // failure.
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
    }
    return plan;
}

}  // namespace MorvexV4
