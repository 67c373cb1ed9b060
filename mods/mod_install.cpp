// Installing a package version from a ZIP archive and removing an installed version.
#include <fstream>
#include <system_error>
#include <utility>

#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/selection_rules.h"
#include "mods/zip_archive.h"
#include "runtime/cdrom/digest.h"

namespace MorvexV4 {

namespace {

namespace fs = std::filesystem;

// Always returns false, so a failing path can set the text and leave in one statement; a null
// error drops the text.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Looks at the link itself rather than its target, so a dangling symbolic link still counts as
// present.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Closing before the check matters: buffered data may only be written then, and a full disk would
// otherwise go unnoticed.
bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    return !out.fail();
}

// One element of a path: the package's id and version each name exactly one folder level.
bool folder_name(const std::string& text) {
    // Refusing separators and dot names keeps the id and version from adding or removing levels in
    // the installed path.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
           text.find('\0') == std::string::npos;
}

// A path the manifest reader made inside `from`, moved to the same place inside `to`.
fs::path rebased(const fs::path& path, const fs::path& from, const fs::path& to) {
    // Works on the text of the paths alone, so it still works after `from` has been renamed away.
    // For example, from/data/a.bin becomes to/data/a.bin.
    return to / path.lexically_relative(from);
}

}  // namespace

// Unpacks into a staging folder, validates the manifest there and only then renames the folder
// into place, so a half-extracted package never appears under its installed name. The catalog is
// changed last, once nothing more can be refused.
bool ModPackageManager::install_archive(const fs::path& archive, std::string* id, std::string* version,
                                        std::string* error) {
    // Every failure names the archive (once: the file reader's texts already hold its path).
    struct NameTheArchive {
        // The destructor runs on every return, after the message has been set, so each failure
        // gets the prefix without separate code. Only the success path clears `failed`.
        std::string* error;
        const std::string name;
        bool failed = true;
        ~NameTheArchive() {
            if (failed && error && error->find(name) == std::string::npos) *error = name + ": " + *error;
        }
    } naming{error, archive.string()};
    std::vector<uint8_t> bytes;
    std::string why;
    if (!read_file(archive, bytes, &why)) return fail(error, why);
    std::vector<ZipEntry> entries;
    if (!zip_read_directory(bytes, entries, &why)) return fail(error, why);

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    // The same archive always maps to the same folder; one left by a crash stays for the user.
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    if (present(staging)) return fail(error, "install staging path already exists; remove " + staging.string());
    // create_directory returns false without an error code when the folder already exists, so the
    // message covers both cases.
    if (!fs::create_directory(staging, ec))
        return fail(error,
                    "cannot create staging directory: " + (ec ? ec.message() : std::string("it already exists")));

    // Deletes the staging folder, so use it only once this call has created that folder; earlier
    // failures go through fail and leave an existing one alone. The cleanup has its own error
    // code, and the original message is the one reported.
    const auto abandon = [&](std::string message) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(error, std::move(message));
    };
    for (const ZipEntry& e : entries) {
        const fs::path target = staging / e.name;
        if (e.directory) {
            // The error code is tested instead of the result, because create_directories also
            // returns false for a folder that is already there.
            fs::create_directories(target, ec);
            if (ec) return abandon("cannot create archive directory: " + ec.message());
            continue;
        }
        std::vector<uint8_t> data;
        if (!zip_entry_bytes(bytes, e, data, &why)) return abandon(why);
        // An archive need not list its folders, or may list them after their files, so each file's
        // parent is created on demand.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return abandon("cannot create archive parent directory: " + ec.message());
        if (!write_bytes(target, data)) return abandon("cannot extract archive entry: " + e.name);
    }

    ModPackage package;
    // From here on the package is described by the extracted manifest, and its payload paths point
    // into staging.
    if (!read_manifest(staging / "manifest.toml", package, &why)) return abandon(why);
    if (!keep_developer_features && !strip_developer_features(package))
        return abandon("this package contains only developer-channel features, which are not available in this build");
    // The reader keeps separators and dot names out of both; this holds the publish to
    // installed/<id>/<version> whatever a later reader lets through.
    if (!folder_name(package.id) || !folder_name(package.version))
        return abandon("package id or version cannot name a folder");
    const fs::path destination = installed_root() / package.id / package.version;
    // An installed version is not overwritten; it has to be removed first.
    if (present(destination)) return abandon("package version is already installed");
    // Only the parent is created, because the rename supplies the last level itself. If the rename
    // fails, this parent folder stays behind.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return abandon("cannot create package directory: " + ec.message());
    // After this succeeds the staging path no longer exists, and no later step may fail through
    // abandon.
    fs::rename(staging, destination, ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());

    // The reader named the payloads inside the staging folder, which has just taken its new name.
    for (ModOverlay& o : package.overlays) o.file = rebased(o.file, staging, destination);
    // Without this the catalog would hold paths into a folder that is gone until the manifest is
    // read again.
    for (ModDerivedDisc& d : package.derived_discs) d.patch_file = rebased(d.patch_file, staging, destination);
    package.directory = destination;
    package.origin = ModPackageOrigin::installed;
    package.overrides_bundled = false;  // the next scan works it out
    if (id) *id = package.id;
    if (version) *version = package.version;
    const std::string key_id = package.id, key_version = package.version;
    // Any record already held under this id and version is replaced; the check above looked only
    // at the disk, not at the catalog.
    catalog[key_id][key_version] = std::move(package);
    naming.failed = false;
    return true;
}

// Refuses while the version is in use or required, then checks that it is a removable installed
// package, and only then deletes. Nothing on disk or in the catalog changes before all checks
// pass.
bool ModPackageManager::remove_version(const std::string& package, const std::string& version, std::string* error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit);
    // Static because the lambda returns a reference, which must stay valid for a package without
    // any selection.
    static const ModSelection kNone;
    const auto selection_of = [&](const std::string& id) -> const ModSelection& {
        const auto it = effective.find(id);
        return it == effective.end() ? kNone : it->second;
    };
    // A selected package whose features are all off is not in use, and neither blocks its own
    // removal nor holds on to its dependencies.
    const auto any_on = [](const ModPackage& p, const ModSelection& s) {
        for (const ModFeature& f : p.features)
            if (feature_effectively_enabled(f, s)) return true;
        return false;
    };

    const ModPackage* active = find_selected(catalog, package, selection_of(package));
    if (active && active->version == version && any_on(*active, selection_of(package))) {
        // Only picks the better message: if another feature pulled this package in, that feature
        // is named. The removal is refused either way.
        for (const ModResolution::ImplicitFeature& i : implicit)
            if (i.package == package)
                return fail(error, "cannot remove a version required by " + i.required_by_package + "/" +
                                       i.required_by_feature);
        return fail(error, "cannot remove an active package version");
    }
    // Checks the selected version of each other package that has a feature on. A dependency this
    // version satisfies blocks the removal, even if a different version of the package is the
    // selected one.
    for (const auto& [other, versions] : catalog) {
        if (other == package) continue;
        const ModPackage* q = find_selected(catalog, other, selection_of(other));
        if (!q || !any_on(*q, selection_of(other))) continue;
        for (const ModRequirement& d : q->dependencies)
            if (d.id == package && version_satisfies(version, d.version))
                return fail(error, "cannot remove a version required by " + other);
    }
    const auto entry = catalog.find(package);
    if (entry == catalog.end() || entry->second.find(version) == entry->second.end())
        return fail(error, "package version is not installed");
    const ModPackage& p = entry->second.at(version);
    if (p.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");
    // Only this root's installed/<id>/<version>, whatever the record's folder says.
    const fs::path expected = installed_root() / package / version;
    // The paths are compared element by element without resolving links, so a record pointing
    // anywhere else is refused before the recursive delete.
    if (p.directory != expected)
        return fail(error, "cannot remove package version: its folder " + p.directory.string() + " is not " +
                               expected.string());
    std::error_code ec;
    fs::remove_all(expected, ec);
    // The record stays when deletion fails, so the removal can be tried again, though some files
    // may already be gone.
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    // The reference p refers to this record and must not be used after the erase.
    entry->second.erase(version);
    // Dropping the empty entry means that an id in the catalog still stands for at least one
    // version after a removal.
    if (entry->second.empty()) catalog.erase(entry);
    return true;
}

}  // namespace MorvexV4
