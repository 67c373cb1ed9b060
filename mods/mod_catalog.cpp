// The catalog of the mods folder: the bundled and installed trees, one folder per package id and
// one per version inside it, and the move of the older "packages" tree into installed/.
#include <system_error>
#include <utility>

#include "mods/mod_package.h"
#include "mods/selection_rules.h"

namespace MorvexV4 {

namespace {

namespace fs = std::filesystem;

bool scan_failed(const std::error_code& ec, std::string* error) {
    if (error) *error = "cannot scan packages: " + ec.message();
    return false;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The folders directly inside `dir` (links to folders count), in the order the file system lists
// them. False when the folder cannot be opened or stepped through.
bool subfolders(const fs::path& dir, std::vector<fs::path>& out, std::error_code& ec) {
    out.clear();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind)) out.push_back(it->path());
    }
    return !ec;
}

// A copy that may stand for a legacy version: a folder whose manifest reads with that id and
// version. Anything else of that name (a stray file, a broken copy) must not cost the legacy copy.
bool same_version_folder(const fs::path& dir, const std::string& id, const std::string& version) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return false;
    ModPackage p;
    return ModPackageManager::read_manifest(dir / "manifest.toml", p) && p.id == id && p.version == version;
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path mods_root) : root(std::move(mods_root)) {}

void ModPackageManager::set_root(fs::path mods_root) {
    root = std::move(mods_root);
    catalog.clear();
    selections.clear();
    source_bindings.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }
fs::path ModPackageManager::bundled_root() const { return root / "bundled"; }

bool ModPackageManager::scan(std::string* error) {
    catalog.clear();
    manifest_errors.clear();
    migrate_legacy_root();
    if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path& tree, ModPackageOrigin origin, std::string* error) {
    std::error_code ec;
    if (!fs::exists(tree, ec) || ec) return true;
    std::vector<fs::path> ids, versions;
    if (!subfolders(tree, ids, ec)) return scan_failed(ec, error);
    for (const fs::path& id_dir : ids) {
        if (!subfolders(id_dir, versions, ec)) return scan_failed(ec, error);
        for (const fs::path& version_dir : versions) {
            const fs::path manifest = version_dir / "manifest.toml";
            std::error_code st;
            // Another error than absence goes on to the reader, which names it.
            if (fs::symlink_status(manifest, st).type() == fs::file_type::not_found) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                manifest_errors.push_back(why);
                continue;
            }
            if (id_dir.filename().string() != package.id || version_dir.filename().string() != package.version) {
                manifest_errors.push_back(manifest.string() + ": package path does not match manifest id/version");
                continue;
            }
            if (!keep_developer_features && !strip_developer_features(package)) continue;
            package.origin = origin;
            if (origin == ModPackageOrigin::installed) {
                // A bundled version of the id was read: it is still in the catalog, or an installed
                // copy of that same version replaced it and carries the mark. Either way the
                // answer does not depend on the order the file system lists the versions in.
                const auto entry = catalog.find(package.id);
                if (entry != catalog.end()) {
                    for (const auto& [v, other] : entry->second)
                        package.overrides_bundled = package.overrides_bundled ||
                                                    other.origin == ModPackageOrigin::bundled ||
                                                    other.overrides_bundled;
                }
            }
            catalog[package.id][package.version] = std::move(package);
        }
    }
    return true;
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::exists(legacy, ec) || ec) return;
    size_t failures = 0;
    std::vector<fs::path> ids, versions;
    bool walked = subfolders(legacy, ids, ec);
    for (size_t i = 0; walked && i < ids.size(); ++i) {
        if (!subfolders(ids[i], versions, ec)) {
            walked = false;
            break;
        }
        const std::string id = ids[i].filename().string();
        for (const fs::path& from : versions) {
            const std::string version = from.filename().string();
            std::error_code ignored;
            fs::path kept;
            if (present(bundled_root() / id / version))
                kept = bundled_root() / id / version;
            else if (present(installed_root() / id / version))
                kept = installed_root() / id / version;
            if (!kept.empty()) {
                if (same_version_folder(kept, id, version))
                    fs::remove_all(from, ignored);
                else
                    ++failures;
                continue;
            }
            const fs::path to = installed_root() / id / version;
            fs::create_directories(to.parent_path(), ec);
            if (ec) {
                ++failures;
                continue;
            }
            fs::rename(from, to, ec);
            if (!ec) continue;
            fs::copy(from, to, fs::copy_options::recursive, ec);
            if (ec) {
                // A half copy would later pass for the installed version and cost the legacy one.
                fs::remove_all(to, ignored);
                ++failures;
                continue;
            }
            fs::remove_all(from, ignored);
        }
    }
    if (walked && failures == 0) {
        fs::remove_all(legacy, ec);
        return;
    }
    manifest_errors.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                              " package version(s) to " + installed_root().string() +
                              "; the old catalog was left in place");
}

}  // namespace MorvexV4
