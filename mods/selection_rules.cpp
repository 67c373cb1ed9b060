/*
 * Works out what a user's selection means for a mod package: the version used, the features that
 * are on, the option values and resource paths in force, and whether the constraints hold. Stored
 * choices win and the package's declared defaults fill the gaps. Legacy features take their state
 * and values from the selection itself, the others from their own entry in selection.features. The
 * constraint checks are built on these lookups and keep no results, so they see each change at
 * once. Two functions edit a selection, one switching required features on and one switching
 * unsatisfied ones off, and the last function edits the package.
 */
#include "mods/selection_rules.h"

#include <algorithm>
#include <system_error>

#include "mods/mod_package_helpers.h"

namespace MorvexV4 {

namespace {

namespace fs = std::filesystem;

// std::string compares through char_traits<char>, which orders bytes as unsigned char.
int compare_bytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares instead of subtracting, which could overflow for distant values.
int compare_numbers(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Both spellings mean a folder; has_kind expects a regular file for any other format.
bool folder_format(const std::string& format) { return format == "folder" || format == "directory"; }

// Exists with the kind the resource format asks for, links followed; an error counts as absent.
bool has_kind(const fs::path& path, const std::string& format) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec) return false;
    return folder_format(format) ? fs::is_directory(st) : fs::is_regular_file(st);
}

template <class T>
void erase_owned(std::vector<T>& list, const std::set<std::string>& features) {
    std::erase_if(list, [&](const T& element) { return features.count(element.feature) != 0; });
}

}  // namespace

// Returns below, equal to or above 0. Numbers are compared as numbers, so 1.10.0 is above 1.9.0.
// If either string fails to parse, both are compared whole as bytes.
int compare_semver(const std::string& a, const std::string& b) {
    const SemanticVersion va = parse_semver(a);
    const SemanticVersion vb = parse_semver(b);
    if (!va.valid || !vb.valid) return compare_bytes(a, b);
    if (int c = compare_numbers(va.major, vb.major)) return c;
    if (int c = compare_numbers(va.minor, vb.minor)) return c;
    if (int c = compare_numbers(va.patch, vb.patch)) return c;
    // A release ranks above its own prereleases: 1.2.0 is above 1.2.0-beta.
    if (va.prerelease.empty() != vb.prerelease.empty()) return va.prerelease.empty() ? 1 : -1;
    return compare_bytes(va.prerelease, vb.prerelease);
}

bool version_satisfies(const std::string& version, const std::string& requirement) {
    if (requirement.empty() || requirement == "*") return true;
    // The two-character operators must be tried before ">" and "<"; otherwise ">=1.2.0" would be
    // compared against "=1.2.0".
    if (requirement.starts_with(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (requirement.starts_with(">")) return compare_semver(version, requirement.substr(1)) > 0;
    if (requirement.starts_with("<")) return compare_semver(version, requirement.substr(1)) < 0;
    // Same major version and not below the floor: "^1.2.0" takes 1.9.3 and refuses 1.1.9 and
    // 2.0.0. Both sides must parse, so there is no fallback to bytes here.
    if (requirement.starts_with("^")) {
        const std::string floor = requirement.substr(1);
        const SemanticVersion vf = parse_semver(floor);
        const SemanticVersion vv = parse_semver(version);
        return vf.valid && vv.valid && vf.major == vv.major && compare_semver(version, floor) >= 0;
    }
    // Without an operator the text must match exactly; "1.0" does not accept "1.0.0".
    return version == requirement;
}

// The pointer leads into the catalog and is good only while that entry stays there.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& selection) {
    const auto entry = catalog.find(id);
    if (entry == catalog.end() || entry->second.empty()) return nullptr;
    // A chosen version that is not in the catalog gives null; no other version stands in for it.
    if (!selection.version.empty()) {
        const auto it = entry->second.find(selection.version);
        return it == entry->second.end() ? nullptr : &it->second;
    }
    const ModPackage* best = nullptr;
    for (const auto& [version, package] : entry->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

const ModSelection& selection_in(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    // A static object, because the function returns a reference that must outlive the call.
    static const ModSelection empty;
    const auto it = selections.find(id);
    return it == selections.end() ? empty : it->second;
}

bool feature_effectively_enabled(const ModFeature& feature, const ModSelection& selection) {
    if (feature.legacy) return selection.enabled;
    const auto it = selection.features.find(feature.id);
    // An entry may exist only to hold values or resources. enabled_set tells whether the user
    // chose a state, and without it the package's default applies.
    if (it != selection.features.end() && it->second.enabled_set) return it->second.enabled;
    return feature.default_enabled;
}

const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  std::string_view feature) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return nullptr;
    const auto it = selection.features.find(f->id);
    return it == selection.features.end() ? nullptr : &it->second;
}

// The stored value is returned as it is, without a check against the option's declaration. An
// option that is neither stored nor declared gives an empty string, the same answer as an empty
// value.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option) {
    const ModFeature* f = find_feature(package, feature);
    if (f && f->legacy) {
        const auto it = selection.values.find(option);
        if (it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature)) {
        const auto it = chosen->values.find(option);
        if (it != chosen->values.end()) return it->second;
    }
    const ModOption* o = find_option(package, feature, option);
    return o ? o->default_value : std::string();
}

// An empty path means that there is no usable resource. A chosen path is returned without a look
// at the disk, while the package's default must exist with the right kind and stay inside the
// package folder.
fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                 const std::string& resource) {
    const ModFeature* f = find_feature(package, feature);
    if (!f || f->legacy) return {};
    if (const ModFeatureSelection* chosen = find_feature_selection(package, selection, feature)) {
        const auto it = chosen->resources.find(resource);
        // Tested when it was stored.
        if (it != chosen->resources.end() && !it->second.empty())
            return fs::path(std::u8string(it->second.begin(), it->second.end()));
    }
    const ModResource* r = find_resource(package, feature, resource);
    if (!r || r->default_path.empty() || package.directory.empty()) return {};
    const fs::path candidate = package_path(package.directory, r->default_path);
    if (!has_kind(candidate, r->format)) return {};
    // A link inside the package may lead out of it; the default counts only while it stays inside.
    std::error_code ec;
    // Both paths are resolved through their links before they are compared; with only one
    // resolved, a package folder that is itself reached by a link would seem not to contain its
    // own files.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path real_dir = fs::canonical(package.directory, ec);
    if (ec) return {};
    const fs::path relative = real.lexically_relative(real_dir);
    // For a package in /m/pkg, /m/pkg/a.bin gives "a.bin" and is accepted, while a link to
    // /m/other/a.bin gives "../other/a.bin" and is refused. An empty result means the two paths
    // cannot be related.
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() || *relative.begin() == "..") return {};
    return candidate;
}

// Every condition must hold, compared as exact text against the effective value, so defaults count
// as well. No conditions at all is a match.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& conditions) {
    for (const auto& [option, value] : conditions)
        if (effective_option_value(package, selection, feature, option) != value) return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    const ModFeature* owner = find_feature(package, constraint.feature);
    // A constraint binds only while its owning feature is on; a missing or disabled owner counts
    // as satisfied.
    if (!owner || !feature_effectively_enabled(*owner, selection)) return true;
    auto fail = [message](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer: {
        // The integer check sees effective values, so it also covers options the user never
        // touched.
        const auto value_of = [&](const std::string& option) {
            return effective_option_value(package, selection, constraint.feature, option);
        };
        return constraint_satisfied(package, constraint, value_of, message);
    }
    case ModConstraintKind::requires_feature: {
        const ModFeature* required = find_feature(package, constraint.requires_feature);
        // The message uses the display name when there is one, else the id.
        const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
        if (!required || !feature_effectively_enabled(*required, selection))
            return fail("requires " + name + " to be enabled");
        if (constraint.requires_option.empty()) return true;
        if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
            constraint.requires_value)
            return true;
        const ModOption* option = find_option(package, constraint.requires_feature, constraint.requires_option);
        const std::string label = option && !option->label.empty() ? option->label : constraint.requires_option;
        return fail("requires " + name + " " + label + " = " + constraint.requires_value);
    }
    }
    // Reached by a kind without a case above, which therefore counts as unsatisfied.
    return fail("unsupported constraint kind");
}

// Stops at the first failure in package order. `feature` and `message` are written only when the
// result is false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string& feature,
                                   std::string& message) {
    for (const ModConstraint& c : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, c, &why)) continue;
        feature = c.feature;
        message = why;
        return false;
    }
    return true;
}

// Switches on what `feature` needs, and what those features need in turn; `feature` itself is not
// switched on. Entries written before a failure stay in the selection, so a caller that must not
// keep a partial result has to work on a copy.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visited, std::string* error) {
    if (!visited.insert(feature).second) return true;  // a cycle of requirements
    bool ok = true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        if (!required || required->legacy) {
            if (error) *error = feature + ": has an invalid feature requirement";
            ok = false;
            break;
        }
        // Creates the entry if there is none. The required state and value replace the user's own
        // choice, and if two constraints ask for different values of one option, the one applied
        // last stays.
        ModFeatureSelection& entry = selection.features[c.requires_feature];
        entry.enabled = true;
        entry.enabled_set = true;
        if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, visited, error)) {
            ok = false;
            break;
        }
    }
    // `visited` holds only the features on the current path. If A needs B and C and both need D, D
    // is handled on both branches, while A needing B needing A ends at the second A.
    visited.erase(feature);
    return ok;
}

// Repeats until a pass changes nothing, because switching one feature off may break another listed
// earlier. Say A needs B, B needs C, C is off and A's constraint comes first: pass one finds A
// satisfied and switches B off, pass two switches A off, and pass three changes nothing.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    // Each change switches an enabled feature off, so the passes come to an end.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            // Legacy owners are left out because their state is selection.enabled, which an entry
            // in selection.features would not affect.
            if (!owner || owner->legacy || !feature_effectively_enabled(*owner, selection)) continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr)) continue;
            ModFeatureSelection& entry = selection.features[c.feature];
            // Only the state changes; the option values and resources stored in the entry remain.
            entry.enabled = false;
            entry.enabled_set = true;
            changed = true;
        }
    }
}

// Returns false when no feature is left, which includes a package that had none to begin with.
bool strip_developer_features(ModPackage& package) {
    std::set<std::string> developer;
    for (const ModFeature& f : package.features)
        if (f.channel == ModChannel::developer) developer.insert(f.id);
    if (!developer.empty()) {
        std::erase_if(package.features, [&](const ModFeature& f) { return developer.count(f.id) != 0; });
        erase_owned(package.options, developer);
        // Goes by the owning feature. A constraint of a remaining feature that requires a
        // developer feature stays, finds no target, and counts as unsatisfied while its owner is
        // on.
        erase_owned(package.constraints, developer);
        erase_owned(package.requirements, developer);
        erase_owned(package.patches, developer);
        erase_owned(package.overlays, developer);
        erase_owned(package.plugins, developer);
        erase_owned(package.resources, developer);
    }
    return !package.features.empty();
}

}  // namespace MorvexV4
