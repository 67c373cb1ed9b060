// The rules that answer, for one package under one selection, which version is chosen, which
// features are on, which option values and resource paths hold, and whether the package's
// constraints hold; and how enabling a feature pulls in what it requires and how losing a
// requirement switches features off. Pure functions over values the caller holds.
// Not for callers outside mods/ (and their tests).
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "mods/mod_package.h"

namespace MorvexV4 {

// --- Versions ---

// Negative, zero or positive as `a` ranks below, equal to or above `b`. Two semantic versions
// compare by numbers, then a release above its pre-releases, then pre-release texts byte by byte
// (so alpha.10 < alpha.2); anything else compares as plain texts.
int compare_semver(const std::string& a, const std::string& b);
// "" and "*" take any version; ">=", "<=", ">", "<" compare by compare_semver with the rest as
// written; "^X" needs the same major and at least X (both semantic versions); any other text
// is met only by itself.
bool version_satisfies(const std::string& version, const std::string& requirement);
// The catalog's package for a selection: exactly its version, or with none chosen the highest
// (the first of equals in key order). Null when the id or that version is not installed.
const ModPackage* find_selected(const ModCatalog& catalog, const std::string& id, const ModSelection& selection);

// --- Features, options and resources under a selection ---

// The id's entry, or an empty selection (nothing enabled, no version, no values).
const ModSelection& selection_in(const std::map<std::string, ModSelection>& selections, const std::string& id);

// The effective enabled state: the legacy feature follows the package switch; any other its
// chosen state when one was chosen, else its default.
bool feature_effectively_enabled(const ModFeature& feature, const ModSelection& selection);
// The selection's entry for a feature the package has (not the legacy one), or null.
const ModFeatureSelection* find_feature_selection(const ModPackage& package, const ModSelection& selection,
                                                  std::string_view feature);
// The stored text (even empty, even no longer valid), else the option's default, else "".
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option);
// The chosen path, else the resource's default inside the package folder while it exists with
// the resource's kind and stays inside the folder once links are resolved; else empty.
std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature, const std::string& resource);
// Every condition equals the feature's effective option value byte for byte.
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const std::map<std::string, std::string>& conditions);

// --- Constraints ---

// A constraint of a feature that is not on holds. ordered_integer: over the feature's effective
// values; requires_feature: the named feature on (and its option at the value named). The
// reason goes to `*message` when given.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
// The first constraint in manifest order that fails: its feature and message, and false.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string& feature,
                                   std::string& message);
// Switches on, in `selection`, every feature that `feature`'s requires_feature constraints name
// (with the option values they name), and what those require in turn; `visited` ends cycles.
// Fails with "<feature>: has an invalid feature requirement" for a constraint naming a missing
// or legacy feature.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature,
                                std::set<std::string>& visited, std::string* error);
// Switches off, in passes until nothing changes, every enabled feature whose requires_feature
// constraint no longer holds.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection);

// Removes the developer-channel features and everything they own; whether a feature is left.
bool strip_developer_features(ModPackage& package);

}  // namespace MorvexV4
