// The selection interface: choosing versions, switches, option values and resource paths under
// the manifest's rules, in memory; and the effective selections, where an enabled feature's
// requirements on other packages switch their features on.
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "config/toml_readers.h"
#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/selection_rules.h"

namespace MorvexV4 {

namespace {

namespace fs = std::filesystem;

// The result is false on every call, so a setter can set its message and leave in one return
// statement. With a null error pointer the text is dropped and the result stays the same.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Decides what kind of path a resource accepts. The match is exact and case-sensitive: these two
// words mean a directory, and any other format, an empty one included, is treated as a regular
// file.
bool folder_format(const std::string& format) { return format == "folder" || format == "directory"; }

// The message of a broken constraint: "<package>/<feature>: <why>", the feature falling back to
// the one being changed.
std::string constraint_message(const std::string& package, const std::string& feature, const std::string& fallback,
                               const std::string& why) {
    // With package "pack", an empty feature, fallback "hud" and the reason "needs sound", the text
    // is "pack/hud: needs sound".
    return package + "/" + (feature.empty() ? fallback : feature) + ": " + why;
}

}  // namespace

// The setters and getters below resolve a package through this lookup, so a version stored by
// select_version changes which features, options and resources they see from then on. Callers must
// expect null.
const ModPackage* ModPackageManager::selected_package(const std::string& package) const {
    return find_selected(catalog, package, selection_in(selections, package));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package, const std::string& feature) const {
    const ModPackage* p = selected_package(package);
    return p ? find_feature(*p, feature) : nullptr;
}

bool ModPackageManager::set_enabled(const std::string& package, bool enabled, std::string* error) {
    if (catalog.find(package) == catalog.end()) return fail(error, "package is not installed");
    const ModPackage* p = selected_package(package);
    if (!p) return fail(error, "package/version is not installed");
    // A legacy package has a single switch for the whole package. Other packages keep one switch
    // per feature, and those go through set_feature_enabled, which also applies requirements and
    // constraints.
    if (!legacy_package(*p)) return fail(error, "feature-style packages must be enabled per feature");
    selections[package].enabled = enabled;
    // save_state reads this mark when it cannot find the package in the catalog: the enabled flag
    // and the values are then written for marked records only. Without it, a save made while the
    // package is absent would drop them.
    selections[package].legacy_record = true;
    return true;
}

// The version must be a key of the catalog entry. Only the version text changes: switches, values
// and paths chosen earlier stay in the record and are read against the newly selected package.
bool ModPackageManager::select_version(const std::string& package, const std::string& version, std::string* error) {
    const auto entry = catalog.find(package);
    if (entry == catalog.end() || entry->second.find(version) == entry->second.end())
        return fail(error, "package version is not installed");
    selections[package].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package, const std::string& option, const std::string& value,
                                   std::string* error) {
    const ModPackage* p = selected_package(package);
    if (!p) return fail(error, "package/version is not installed");
    if (!legacy_package(*p)) return fail(error, "feature-style package options must name a feature");
    // Options of a legacy package are looked up under the feature id "legacy", while their values
    // are kept in the selection's own values map and not in a feature record.
    const ModOption* o = find_option(*p, "legacy", option);
    if (!o) return fail(error, "unknown package option");
    if (!valid_option_value(*o, value)) return fail(error, "invalid option value");
    selections[package].values[option] = value;
    selections[package].legacy_record = true;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package, const std::string& feature, bool enabled,
                                            std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    if (!f || f->legacy) return fail(error, "unknown package feature");
    // Requirements, cascades and the switch itself are applied to a copy. It replaces the record
    // only after the constraints hold, so a refused change leaves no half-applied set of features
    // behind.
    ModSelection copy = selections[package];
    if (enabled) {
        std::set<std::string> visited;
        std::string why;
        // What the feature needs inside its own package is settled before the feature goes on.
        // Needs on other packages are not stored here; effective_selections works them out when
        // asked.
        if (!apply_feature_requirements(*p, copy, feature, visited, &why)) return fail(error, why);
    }
    ModFeatureSelection& entry = copy.features[feature];
    entry.enabled = enabled;
    // Marks the switch as an explicit choice. For an unmarked record save_state writes the default
    // declared in the manifest instead of the enabled field.
    entry.enabled_set = true;
    // Switching a feature off can leave others without something they require, so those are
    // settled before the constraints are judged.
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, copy);
    std::string broken, why;
    // Tested last, because the steps above may have changed features other than the one named. The
    // broken constraint can therefore belong to another feature, and the message names that one
    // when it is known.
    if (!package_constraints_satisfied(*p, copy, broken, why))
        return fail(error, constraint_message(package, broken, feature, why));
    selections[package] = std::move(copy);
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package, const std::string& feature,
                                           const std::string& option, const std::string& value, std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModOption* o = p ? find_option(*p, feature, option) : nullptr;
    if (!f || !o || f->legacy) return fail(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return fail(error, "invalid feature option value");
    ModSelection copy = selections[package];
    // Stores the value without touching enabled or enabled_set, so an option may be set on a
    // feature that is off. The cascade and the constraints then see the new value in the copy.
    copy.features[feature].values[option] = value;
    // A new value can leave another feature's requirement unmet; that feature goes off.
    cascade_unsatisfied_feature_requirements(*p, copy);
    std::string broken, why;
    if (!package_constraints_satisfied(*p, copy, broken, why))
        return fail(error, constraint_message(package, broken, feature, why));
    selections[package] = std::move(copy);
    return true;
}

// The path is checked on disk only at this moment. Where it is stored depends on the resource: a
// private one goes into the feature's record, one with a shared source into the binding used by
// every resource naming that source.
bool ModPackageManager::set_feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    const ModResource* r = p ? find_resource(*p, feature, resource) : nullptr;
    if (!f || !r || f->legacy) return fail(error, "unknown feature resource");
    if (path.empty()) return fail(error, "resource path is empty");
    // state.toml holds UTF-8 only; a path that is not would make the file unreadable at every start.
    if (utf8_first_invalid(path.string()) != std::string::npos) return fail(error, "resource path is not valid UTF-8");
    const bool folder = folder_format(r->format);
    std::error_code ec;
    // The status call follows symbolic links, so a link to a directory counts as a directory. The
    // error code form reports a missing path through ec instead of throwing, and both tests below
    // refuse it.
    const fs::file_status st = fs::status(path, ec);
    if (folder && (ec || !fs::is_directory(st))) return fail(error, "selected resource path is not a directory");
    if (!folder && (ec || !fs::is_regular_file(st))) return fail(error, "selected resource path is not a file");
    // For a shared source nothing is written to the feature's record. Setting the path through one
    // package therefore changes what feature_resource_path returns for the others that share it.
    if (r->shared_source.empty())
        selections[package].features[feature].resources[resource] = path.string();
    else
        source_bindings[r->shared_source] = path;
    return true;
}

// Answers from the saved selections alone. A feature that is on just because another package
// requires it gives false here; feature_implicitly_enabled covers that case.
bool ModPackageManager::feature_enabled(const std::string& package, const std::string& feature) const {
    const ModPackage* p = selected_package(package);
    const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
    return f && feature_effectively_enabled(*f, selection_in(selections, package));
}

std::string ModPackageManager::feature_option_value(const std::string& package, const std::string& feature,
                                                    const std::string& option) const {
    const ModPackage* p = selected_package(package);
    return p ? effective_option_value(*p, selection_in(selections, package), feature, option) : std::string();
}

// The package version comes from this manager's own selections, but the value comes from the
// selections held in the plan. The two agree as long as the selected version has not changed since
// the plan was made.
std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package,
                                                    const std::string& feature, const std::string& option) const {
    const ModPackage* p = selected_package(package);
    return p ? effective_option_value(*p, selection_in(plan.selections, package), feature, option) : std::string();
}

fs::path ModPackageManager::feature_resource_path(const std::string& package, const std::string& feature,
                                                  const std::string& resource) const {
    const ModPackage* p = selected_package(package);
    if (!p) return {};
    const ModResource* r = find_resource(*p, feature, resource);
    if (!r || r->shared_source.empty())
        return effective_resource_path(*p, selection_in(selections, package), feature, resource);
    const auto bound = source_bindings.find(r->shared_source);
    // An explicit binding wins over whatever the packages have in their own records.
    if (bound != source_bindings.end()) return bound->second;
    // Unbound: the first path any package with a saved selection chose for the same source.
    for (const auto& [id, versions] : catalog) {
        // The walk follows the catalog, so a saved record of a package that is not installed
        // cannot supply a path. The features searched need not be switched on.
        const auto s = selections.find(id);
        if (s == selections.end()) continue;
        const ModPackage* q = find_selected(catalog, id, s->second);
        if (!q) continue;
        for (const ModResource& other : q->resources) {
            if (other.shared_source != r->shared_source) continue;
            fs::path chosen = effective_resource_path(*q, s->second, other.feature, other.id);
            if (!chosen.empty()) return chosen;
        }
    }
    return {};
}

// Lists records whose package has no installed version at all. A record that selects version 2
// while only version 1 is installed is not listed, since the catalog entry is not empty.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> ids;
    for (const auto& [id, s] : selections) {
        const auto entry = catalog.find(id);
        if (entry == catalog.end() || entry->second.empty()) ids.push_back(id);
    }
    return ids;
}

// Works on a local copy, so the saved choices stay as the player made them. The three output lists
// are optional, and entries are appended to them without clearing what they already hold.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* errors) const {
    std::map<std::string, ModSelection> result = selections;
    // Each requirement is looked at once per call, so each failure is reported once; and every
    // pass that changes something has handled a new one, so the passes come to an end.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> handled;
    // A feature switched on late can have requirements of its own. If the catalog lists m before
    // z, z/x needs m/y and m/y needs a/w, pass one turns on m/y, pass two turns on a/w, and pass
    // three changes nothing and ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& listed : catalog) {
            const std::string& id = listed.first;  // a plain name: the report below captures it
            const ModPackage* p = find_selected(catalog, id, selection_in(result, id));
            if (!p) continue;
            for (const ModFeatureRequirement& r : p->requirements) {
                // Fetched again for each requirement, because the assignment below can replace
                // this package's record when a requirement points back at the same package.
                const ModSelection& s = selection_in(result, id);
                const ModFeature* f = find_feature(*p, r.feature);
                if (!f || !feature_effectively_enabled(*f, s) || !conditions_match(*p, s, r.feature, r.conditions))
                    continue;
                // This must come after the test above. A requirement whose feature is still off,
                // or whose conditions do not match yet, is not marked and gets another look in a
                // later pass.
                if (!handled.insert({id, r.feature, r.package, r.requires_feature}).second) continue;
                const auto report = [&](const std::string& reason) {
                    ModResolution::Diagnostic d;
                    d.message =
                        id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
                    d.resource = "requirement:" + r.package + "/" + r.requires_feature;
                    d.package = id;
                    d.feature = r.feature;
                    d.other_package = r.package;
                    d.other_feature = r.requires_feature;
                    // The plain text is copied out first, since the next line moves the whole
                    // diagnostic, message included.
                    if (errors) errors->push_back(d.message);
                    if (diagnostics) diagnostics->push_back(std::move(d));
                };
                const auto entry = catalog.find(r.package);
                if (entry == catalog.end() || entry->second.empty()) {
                    report("package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                // The version comes from the result so far. The chosen version is never replaced
                // to meet a requirement; a mismatch is reported instead.
                const ModPackage* q = find_selected(catalog, r.package, selection_in(result, r.package));
                if (!q) {
                    report("the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(q->version, r.version)) {
                    report(r.package + " " + q->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature* wanted = find_feature(*q, r.requires_feature);
                if (!wanted || wanted->legacy) {
                    report(r.package + " " + q->version + " has no feature " + r.requires_feature);
                    continue;
                }
                if (feature_effectively_enabled(*wanted, selection_in(result, r.package))) continue;
                // The target is changed in a copy and stored only once its own requirements inside
                // its package are met. On failure the result keeps the earlier record, and the
                // reason is reported against the feature that asked.
                ModSelection copy = selection_in(result, r.package);
                ModFeatureSelection& e = copy.features[wanted->id];
                e.enabled = true;
                e.enabled_set = true;
                std::set<std::string> visited;
                std::string why;
                if (!apply_feature_requirements(*q, copy, wanted->id, visited, &why)) {
                    report(why);
                    continue;
                }
                result[r.package] = std::move(copy);
                changed = true;
                // The feature that was turned on comes first, then the package and feature that
                // required it.
                if (implicit) implicit->push_back({r.package, wanted->id, id, r.feature});
            }
        }
    }
    return result;
}

// A feature the player has on is not implicit, even if another package also requires it. Otherwise
// each call runs the whole effective_selections pass, without asking for its errors.
bool ModPackageManager::feature_implicitly_enabled(const std::string& package, const std::string& feature) const {
    if (feature_enabled(package, feature)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit);
    for (const ModResolution::ImplicitFeature& i : implicit)
        if (i.package == package && i.feature == feature) return true;
    return false;
}

}  // namespace MorvexV4
