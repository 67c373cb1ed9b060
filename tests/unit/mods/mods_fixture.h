// Mods folders for the catalog, state and selection tests: manifests written into a tree as
// <tree>/<id>/<version>/manifest.toml, with a head that every package needs.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_package.h"

namespace mods_fixture {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A manifest of format 9 (every table allowed) targeting any game, then `body`.
inline std::string manifest(const std::string& id, const std::string& version, const std::string& body = "") {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"*\"\n\n" + body;
}

inline fs::path put_package(const fs::path& tree, const std::string& id, const std::string& version,
                            const std::string& body = "") {
    const fs::path dir = tree / id / version;
    write_file(dir / "manifest.toml", manifest(id, version, body));
    return dir;
}

// One feature table.
inline std::string feature(const std::string& id, bool default_enabled = false, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id +
           "\"\ndefault_enabled = " + (default_enabled ? "true" : "false") + "\n" + extra + "\n";
}

// A requires_feature constraint of `feature` on `other` (and its option at `value`).
inline MorvexV4::ModConstraint needs_feature(const std::string& feature, const std::string& other,
                                             const std::string& option = "", const std::string& value = "") {
    MorvexV4::ModConstraint c;
    c.feature = feature;
    c.kind = MorvexV4::ModConstraintKind::requires_feature;
    c.requires_feature = other;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

}  // namespace mods_fixture
