// What the manifest reader's files share: the three ways a key is read, the one way a rule fails,
// and the groups of tables each file reads. Not for callers outside mods/.
//
// Every rule that a manifest breaks throws std::runtime_error with its message (manifest_fail);
// toml11 throws its own errors for missing keys and wrong types. read_manifest catches them all
// in one place and reports "<path>: <message>".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <toml.hpp>

#include "mods/mod_package.h"

namespace MorvexV4 {

[[noreturn]] void manifest_fail(const std::string& message);

template <class T>
bool toml_holds(const toml::value& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.is_string();
    else if constexpr (std::is_same_v<T, int64_t>) return v.is_integer();
    else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
    else static_assert(sizeof(T) == 0, "a manifest key is a string, an integer or a boolean");
}

// Present with the type, else toml11's missing-key or type error.
template <class T>
T key_required(const toml::value& table, const char* key) {
    return toml::find<T>(table, key);
}

// Absent takes the fallback; present must have the type, else toml11's type error.
template <class T>
T key_optional(const toml::value& table, const char* key, T fallback) {
    return table.contains(key) ? toml::find<T>(table, key) : fallback;
}

// Absent, or of another type, takes the fallback without a word.
template <class T>
T key_lenient(const toml::value& table, const char* key, T fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = toml::find(table, key);
    return toml_holds<T>(v) ? toml::get<T>(v) : fallback;
}

// The key's value as an array; toml11's type error for anything else.
const toml::array& key_array(const toml::value& table, const char* key);

// Fails with `message` + the first key of `table` outside `allowed` (toml11's type error when
// `table` is no table). Keys come in toml11's table order, which is unspecified.
void check_keys(const toml::value& table, std::initializer_list<const char*> allowed, const std::string& message);

// The owning feature of an option, resource or patch: its `feature` key (required) when the
// package has [[feature]] tables, else "legacy" without reading the key.
std::string entry_feature(const toml::value& entry, const ModPackage& package);

// The groups of tables, in the order read_manifest reads them.
void read_features(const toml::value& root, ModPackage& package);
void read_options(const toml::value& root, ModPackage& package);
void read_resources(const toml::value& root, ModPackage& package);
void read_constraints(const toml::value& root, ModPackage& package);
void read_requirements(const toml::value& root, ModPackage& package);
void read_patches(const toml::value& root, ModPackage& package);
void read_overlays(const toml::value& root, ModPackage& package);
void read_plugins(const toml::value& root, ModPackage& package);
void read_derived_discs(const toml::value& root, ModPackage& package);

}  // namespace MorvexV4
