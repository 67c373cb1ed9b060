// Disc overlays, plugins and derived discs of a manifest. An overlay's payload is read and its
// digest checked here, so a package whose payload is missing or altered never reaches a plan.
#include <utility>
#include <vector>

#include "mods/manifest_keys.h"
#include "mods/mod_package_helpers.h"

namespace MorvexV4 {

namespace {

// The two ids are checked for their form only. Whether such a package or feature exists is not
// decided here, so the condition may name something outside this manifest.
void read_when_feature(const toml::value& t, const ModPackage& p, ModOverlay& overlay) {
    if (p.format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
    const toml::value& when = toml::find(t, "when_feature");
    check_keys(when, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
    overlay.has_when_feature = true;
    overlay.when_package = key_required<std::string>(when, "package");
    overlay.when_feature = key_required<std::string>(when, "feature");
    overlay.when_enabled = key_required<bool>(when, "enabled");
    if (!valid_identifier(overlay.when_package) || !valid_identifier(overlay.when_feature))
        manifest_fail("overlay when_feature references an invalid id");
}

// Fills one overlay, with `position` as its order when the manifest gives none. The package's
// directory, features and options must already be set, because the payload path and the conditions
// are resolved against them.
void read_overlay(const toml::value& t, const ModPackage& p, int64_t position, ModOverlay& overlay) {
    overlay.feature = key_required<std::string>(t, "feature");
    if (!find_feature(p, overlay.feature)) manifest_fail("overlay references unknown feature");
    const std::string target = key_required<std::string>(t, "target");
    if (target == "disc_raw") overlay.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user") overlay.target = ModPatchTarget::disc_user;
    else manifest_fail("overlay target must be disc_raw or disc_user");
    const int64_t offset = key_required<int64_t>(t, "offset");
    // Tested while the number is still signed; after the cast a negative offset would look like a
    // very large one.
    if (offset < 0) manifest_fail("overlay offset is negative");
    overlay.offset = static_cast<uint64_t>(offset);
    const std::string file = key_required<std::string>(t, "file");
    // Has to stay ahead of package_path and read_file, as the name comes from the manifest and
    // decides which file is opened.
    if (!safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
    overlay.file = package_path(p.directory, file);
    overlay.sha256 = key_required<std::string>(t, "sha256");
    // Optional, and read leniently, so a value of another type counts as absent. A non-empty one
    // is only checked for its form here; it is `sha256` that the payload is compared with.
    overlay.expected_sha256 = key_lenient<std::string>(t, "expected_sha256", "");
    if (!valid_sha256_text(overlay.sha256) || (!overlay.expected_sha256.empty() && !valid_sha256_text(overlay.expected_sha256)))
        manifest_fail("overlay hashes must be lowercase SHA-256");
    {
        // Read in full just to be checked. Only the size stays in the overlay, so a package with
        // many large overlays holds one payload in memory at a time.
        std::vector<uint8_t> payload;
        std::string error;
        if (!read_file(overlay.file, payload, &error)) manifest_fail(error);
        if (payload.empty()) manifest_fail("overlay payload is empty");
        const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
        // A plain text comparison, which works because the check above admits lowercase digests
        // only.
        if (fingerprint_text(bytes) != overlay.sha256) manifest_fail("overlay payload checksum failed");
        overlay.size = payload.size();
    }  // the payload goes before the next entry is read
    overlay.order = key_lenient<int64_t>(t, "order", position);
    read_conditions(t, p.options, overlay.feature, overlay.conditions, "overlay");
    if (t.contains("when_feature")) read_when_feature(t, p, overlay);
}

}  // namespace

// An absent key is fine and leaves the list empty. If the key is there, the package must declare
// its features itself, since every overlay names its owner.
void read_overlays(const toml::value& root, ModPackage& p) {
    if (!root.contains("overlay")) return;
    if (legacy_package(p)) manifest_fail("disc overlays require explicit [[feature]] ownership");
    int64_t position = 0;
    for (const toml::value& t : key_array(root, "overlay")) {
        ModOverlay overlay;
        // The count moves on for each entry, so the third overlay without an order of its own gets
        // 2.
        read_overlay(t, p, position++, overlay);
        p.overlays.push_back(std::move(overlay));
    }
    // An empty overlay array asks nothing of the targets. Otherwise each target needs a full disc
    // digest, which read_package_table leaves optional.
    if (p.overlays.empty()) return;
    // A replaced byte range only means something on one exact disc.
    for (const ModTarget& target : p.targets)
        if (!valid_sha256_text(target.disc_sha256))
            manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Ownership and format version are tested before any entry, so even an empty plugin array is
// refused in an older manifest.
void read_plugins(const toml::value& root, ModPackage& p) {
    if (!root.contains("plugin")) return;
    if (legacy_package(p)) manifest_fail("plugins require explicit [[feature]] ownership");
    if (p.format_version < 5) manifest_fail("plugins require format_version 5");
    int64_t position = 0;
    for (const toml::value& t : key_array(root, "plugin")) {
        ModPlugin plugin;
        plugin.feature = key_required<std::string>(t, "feature");
        if (!find_feature(p, plugin.feature)) manifest_fail("plugin references unknown feature");
        plugin.id = key_required<std::string>(t, "id");
        if (!valid_identifier(plugin.id)) manifest_fail("invalid plugin id");
        // The increment is part of the argument and happens whether or not `order` is present, so
        // the default always equals the entry's place in the list.
        plugin.order = key_lenient<int64_t>(t, "order", position++);
        // At most one of the three flags gets set. Absent, empty or non-string values leave all of
        // them as they were, while an unknown word is an error.
        const std::string netplay = key_lenient<std::string>(t, "netplay", "");
        if (netplay == "local_view") plugin.netplay_local_view = true;
        else if (netplay == "input") plugin.netplay_input = true;
        else if (netplay == "host_output") plugin.netplay_host_output = true;
        else if (!netplay.empty()) manifest_fail("plugin netplay must be \"local_view\", \"input\" or \"host_output\"");
        read_conditions(t, p.options, plugin.feature, plugin.conditions, "plugin");
        p.plugins.push_back(std::move(plugin));
    }
}

// The opposite rule to overlays and plugins: only a package without [[feature]] tables may have
// these.
void read_derived_discs(const toml::value& root, ModPackage& p) {
    if (!root.contains("derived_disc")) return;
    if (!legacy_package(p))
        manifest_fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& t : key_array(root, "derived_disc")) {
        ModDerivedDisc disc;
        // Falls back to the one kind accepted below, so the key may be left out.
        disc.kind = key_lenient<std::string>(t, "kind", "vcdiff");
        const std::string patch = key_required<std::string>(t, "patch");
        disc.patch_sha256 = key_required<std::string>(t, "patch_sha256");
        disc.output_size = key_required<int64_t>(t, "output_size");
        disc.output_sha256 = key_required<std::string>(t, "output_sha256");
        if (disc.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
        if (!valid_sha256_text(disc.patch_sha256) || !valid_sha256_text(disc.output_sha256))
            manifest_fail("derived_disc hashes must be lowercase SHA-256");
        if (disc.output_size <= 0) manifest_fail("derived_disc output_size must be positive");
        // The feature name is fixed, because read_features gives such a package a single feature
        // with the id "legacy".
        read_conditions(t, p.options, "legacy", disc.conditions, "derived_disc");
        if (!disc.conditions.empty()) {
            // As with patches, the pair repeats just the first condition, while disc.conditions
            // keeps them all.
            disc.when_option = disc.conditions.begin()->first;
            disc.when_value = disc.conditions.begin()->second;
        }
        // The name as written in the manifest is kept beside the resolved path.
        disc.patch = patch;
        disc.patch_file = package_path(p.directory, patch);
        std::error_code ec;
        // With the error code passed, a file system error gives false instead of throwing, so a
        // path that cannot be examined is reported as missing. Only presence is tested at this
        // point; the digest was checked for its form, not against the file.
        if (!std::filesystem::is_regular_file(disc.patch_file, ec))
            manifest_fail("derived_disc patch asset is missing: " + patch);
        p.derived_discs.push_back(std::move(disc));
    }
}

}  // namespace MorvexV4
