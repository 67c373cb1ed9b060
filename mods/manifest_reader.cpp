// The manifest reader's frame, the package table (links, targets, dependencies, conflicts), the
// features and the options. Checks run in a fixed order, so a manifest with several faults
// always gets the same message: every package key before any target, features before options.
#include <exception>
#include <limits>
#include <set>
#include <utility>

#include "config/toml_readers.h"
#include "mods/manifest_keys.h"
#include "mods/mod_package_helpers.h"

namespace MorvexV4 {

namespace {

// Both bounds are inclusive. Raising the upper one is not enough for a new key: the readers test
// format_version themselves wherever a key needs a minimum.
constexpr int32_t kFormatMin = 1;
constexpr int32_t kFormatMax = 9;
// Longest `prepare` provider id that is accepted, in bytes.
constexpr size_t kProviderMax = 96;
// A manifest lists its patches and overlays; their payloads are files of their own.
constexpr uint64_t kManifestMaxBytes = 4u << 20;

// The starting value is never returned for an unknown name, because manifest_fail throws.
ModChannel channel_of(const std::string& text) {
    ModChannel channel = ModChannel::stable;
    if (!mod_channel_from_name(text, channel)) manifest_fail("channel must be stable, experimental or developer");
    return channel;
}

// The version also names a folder under installed/, so it may hold no separator and no control
// byte even where a pre-release text allows any.
bool valid_package_version(const std::string& version) {
    if (!parse_semver(version).valid) return false;
    for (char c : version) {
        // Where char is signed, a byte of a UTF-8 sequence would be negative and fall under the
        // 0x20 test; the cast keeps such bytes from being taken for control characters.
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// Link names must be unique within the package. They are compared exactly, so two names that
// differ in case count as different.
void read_author_links(const toml::value& root, ModPackage& p) {
    if (!root.contains("author_link")) return;
    for (const toml::value& t : key_array(root, "author_link")) {
        ModAuthorLink link;
        link.name = key_required<std::string>(t, "name");
        link.url = key_required<std::string>(t, "url");
        bool seen = false;
        // Looks only at links already accepted, which is why the push comes last: the first of two
        // equal names is stored and the second one fails.
        for (const ModAuthorLink& earlier : p.author_links) seen = seen || earlier.name == link.name;
        if (link.name.empty() || seen) manifest_fail("empty or duplicate author link name");
        if (!valid_web_url(link.url)) manifest_fail("author link URL must use http or https");
        p.author_links.push_back(std::move(link));
    }
}

// Reads every single-value key before judging most of them, so a missing key is reported ahead of
// a bad id or version. Links, the source URL and the channel are the exceptions and fail as they
// are read.
void read_package_table(const toml::value& root, const std::filesystem::path& path, ModPackage& p) {
    // Taken as 64 bits so that a number such as 4294967297 cannot be cut down to 1 and pass for a
    // valid version.
    const int64_t format = key_required<int64_t>(root, "format_version");
    // Out of int32 range reads as 0, which the range check below refuses.
    p.format_version = format < std::numeric_limits<int32_t>::min() || format > std::numeric_limits<int32_t>::max()
                           ? 0
                           : static_cast<int32_t>(format);
    p.id = key_required<std::string>(root, "id");
    p.version = key_required<std::string>(root, "version");
    p.name = key_required<std::string>(root, "name");
    p.author = key_optional<std::string>(root, "author", "");
    read_author_links(root, p);
    p.description = key_optional<std::string>(root, "description", "");
    p.license = key_optional<std::string>(root, "license", "");
    p.source_name = key_optional<std::string>(root, "source_name", "");
    p.source_url = key_optional<std::string>(root, "source_url", "");
    if (!p.source_url.empty()) {
        if (!valid_web_url(p.source_url)) manifest_fail("source URL must use http or https");
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = key_optional<std::string>(root, "resolver", "declarative");
    p.save_compatibility = key_optional<std::string>(root, "save_compatibility", "shared");
    // read_features copies this channel into each feature as its default, so it must be settled
    // before that runs.
    if (root.contains("channel")) p.channel = channel_of(key_required<std::string>(root, "channel"));
    // The folder of the manifest is the base for the overlay payloads and derived disc patches
    // read later.
    p.directory = path.parent_path();

    if (p.format_version < kFormatMin || p.format_version > kFormatMax) manifest_fail("unsupported format_version");
    if (!valid_identifier(p.id)) manifest_fail("invalid package id");
    if (!valid_package_version(p.version)) manifest_fail("invalid semantic version");
    if (p.name.empty()) manifest_fail("package name is empty");
    if (p.resolver != "declarative" && !p.resolver.starts_with("builtin:"))
        manifest_fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        manifest_fail("save_compatibility must be shared or isolated");

    p.prepare = key_lenient<std::string>(root, "prepare", "");
    // An empty or absent id means no preparation and is valid in every format version.
    if (!p.prepare.empty() && (p.prepare.size() > kProviderMax || p.format_version < 9 || !valid_identifier(p.prepare)))
        manifest_fail("media preparation requires format_version 9 and a valid provider id");

    if (root.contains("target")) {
        for (const toml::value& t : key_array(root, "target")) {
            ModTarget target;
            target.game_id = key_required<std::string>(t, "game_id");
            // Both digests are optional and kept as plain text here. read_overlays later insists
            // on a well-formed disc digest if the package has overlays.
            target.exe_sha256 = key_optional<std::string>(t, "exe_sha256", "");
            target.disc_sha256 = key_optional<std::string>(t, "disc_sha256", "");
            if (target.game_id.empty()) manifest_fail("target game_id is empty");
            p.targets.push_back(std::move(target));
        }
    }
    // Covers both a missing key and an empty array.
    if (p.targets.empty()) manifest_fail("package has no [[target]] entries");

    if (root.contains("dependency")) {
        for (const toml::value& t : key_array(root, "dependency")) {
            ModRequirement dependency;
            dependency.id = key_required<std::string>(t, "id");
            // Only the id is validated here; the version text is stored as it stands, with "*"
            // when none is given.
            dependency.version = key_optional<std::string>(t, "version", "*");
            if (!valid_identifier(dependency.id)) manifest_fail("invalid dependency id");
            p.dependencies.push_back(std::move(dependency));
        }
    }

    if (root.contains("conflicts")) {
        p.conflicts = key_required<std::vector<std::string>>(root, "conflicts");
        for (const std::string& id : p.conflicts)
            if (!valid_identifier(id)) manifest_fail("invalid conflict id");
    }
}

// The default must lie on the option's grid, but max need not. With min 0, max 10 and step 3, a
// default of 9 passes and 10 fails (10 % 3 = 1), although it is within the bounds.
void read_integer_option(const toml::value& t, ModOption& o) {
    o.min = key_required<int64_t>(t, "min");
    o.max = key_required<int64_t>(t, "max");
    o.step = key_lenient<int64_t>(t, "step", 1);
    const int64_t value = key_required<int64_t>(t, "default");
    // Tested in this order so that no step overflows: the difference only once value >= min.
    const bool bad = o.min > o.max || o.step <= 0 || value < o.min || value > o.max ||
                     (static_cast<uint64_t>(value) - static_cast<uint64_t>(o.min)) % static_cast<uint64_t>(o.step) != 0;
    if (bad) manifest_fail("invalid integer bounds/default");
    // Defaults are held as text for every option type; an integer gets its plain decimal form.
    o.default_value = std::to_string(value);
}

void read_boolean_option(const toml::value& t, ModOption& o) {
    // A TOML boolean is the plainest way to write it; any other type than string or boolean
    // reads as "false".
    o.default_value = "false";
    if (t.contains("default")) {
        const toml::value& v = toml::find(t, "default");
        if (v.is_boolean()) o.default_value = v.as_boolean() ? "true" : "false";
        else if (v.is_string()) o.default_value = v.as_string().str;
    }
    // Only a string can fail here, for example "yes", since the other paths have already stored
    // one of the two words.
    if (o.default_value != "true" && o.default_value != "false") manifest_fail("boolean default must be true or false");
}

// Relies on read_options having set o.type, and collects the choices before testing the default,
// which is checked against the option as filled so far.
void read_choice_option(const toml::value& t, ModOption& o) {
    o.default_value = key_required<std::string>(t, "default");
    for (const toml::value& c : key_array(t, "choice")) {
        ModChoice choice;
        choice.value = key_required<std::string>(c, "value");
        choice.label = key_required<std::string>(c, "label");
        o.choices.push_back(std::move(choice));
    }
    if (!valid_option_value(o, o.default_value)) manifest_fail("choice default is not declared");
}

}  // namespace

// The reference points into `table`, so the parsed document must outlive it. The readers loop over
// it while read_manifest still holds the root.
const toml::array& key_array(const toml::value& table, const char* key) { return toml::find(table, key).as_array(); }

// Looks at key names only, not at their values, and stops at the first unknown one. It covers this
// one table; nested tables need a call of their own.
void check_keys(const toml::value& table, std::initializer_list<const char*> allowed, const std::string& message) {
    for (const auto& [key, value] : table.as_table()) {
        bool known = false;
        for (const char* name : allowed) known = known || key == name;
        if (!known) manifest_fail(message + key);
    }
}

std::string entry_feature(const toml::value& entry, const ModPackage& package) {
    return legacy_package(package) ? std::string("legacy") : key_required<std::string>(entry, "feature");
}

// Leaves at least one feature in the package or throws, so later readers can look up an owner in
// either style. It must run before the options, patches, overlays and plugins that refer to
// features.
void read_features(const toml::value& root, ModPackage& p) {
    if (!root.contains("feature")) {
        // Without [[feature]] tables the package itself becomes one feature with the id "legacy",
        // the same id that entry_feature returns for its entries.
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.channel = p.channel;
        legacy.legacy = true;
        p.features.push_back(std::move(legacy));
        return;
    }
    std::set<std::string> seen;
    for (const toml::value& t : key_array(root, "feature")) {
        ModFeature f;
        // The package's channel applies unless the feature names its own further down, which needs
        // format version 6.
        f.channel = p.channel;
        f.id = key_required<std::string>(t, "id");
        f.name = key_required<std::string>(t, "name");
        f.author = key_optional<std::string>(t, "author", "");
        f.description = key_optional<std::string>(t, "description", "");
        f.group = key_optional<std::string>(t, "group", "General");
        f.default_enabled = key_lenient<bool>(t, "default_enabled", false);
        f.hidden = key_lenient<bool>(t, "hidden", false);
        if (t.contains("channel")) {
            if (p.format_version < 6) manifest_fail("per-feature channel requires format_version 6");
            f.channel = channel_of(key_required<std::string>(t, "channel"));
        }
        // The insert doubles as the duplicate test: its second value is false when the id is
        // already in the set. It is reached only for a well-formed id.
        if (!valid_identifier(f.id) || !seen.insert(f.id).second) manifest_fail("invalid or duplicate feature id");
        if (f.name.empty()) manifest_fail("feature name is empty");
        p.features.push_back(std::move(f));
    }
    // Reached with no features only when the array is present but empty; a missing key has
    // returned earlier.
    if (p.features.empty()) manifest_fail("package has no [[feature]] entries");
}

void read_options(const toml::value& root, ModPackage& p) {
    if (!root.contains("option")) return;
    // Keyed by feature and id together, so two features may each have an option with the same id,
    // but one feature may not have it twice.
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value& t : key_array(root, "option")) {
        ModOption o;
        o.feature = entry_feature(t, p);
        o.id = key_required<std::string>(t, "id");
        o.label = key_required<std::string>(t, "label");
        o.description = key_optional<std::string>(t, "description", "");
        o.group = key_optional<std::string>(t, "group", "General");
        o.disabled_by = key_optional<std::string>(t, "disabled_by", "");
        const std::string type = key_required<std::string>(t, "type");
        if (!find_feature(p, o.feature)) manifest_fail("option references unknown feature");
        if (!valid_identifier(o.id) || !seen.insert({o.feature, o.id}).second)
            manifest_fail("invalid or duplicate option id");
        if (type == "integer") {
            // The type is set before the reader runs, so that the reader works on an option that
            // already knows what it is.
            o.type = ModOptionType::integer;
            read_integer_option(t, o);
        } else if (type == "boolean") {
            o.type = ModOptionType::boolean;
            read_boolean_option(t, o);
        } else if (type == "choice") {
            o.type = ModOptionType::choice;
            read_choice_option(t, o);
        } else {
            manifest_fail("unknown option type");
        }
        p.options.push_back(std::move(o));
    }
    // A second pass, because disabled_by may name an option that stands further down in the
    // manifest and was not yet in the list during the first.
    for (const ModOption& o : p.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
        // Looked up under the option's own feature, so a boolean of the same id in another feature
        // does not count.
        const ModOption* by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            manifest_fail("option disabled_by must name a boolean option in the same feature");
    }
}

// Returns true only when every group was read. The package is reset after a successful parse and
// then filled in place, so a parse error leaves the caller's object untouched, while a later
// failure leaves it partly filled. Use it only after true.
bool ModPackageManager::read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error) {
    const std::string shown = path.string();
    try {
        const toml::value root = toml_parse_file(path, shown, kManifestMaxBytes);
        package = ModPackage{};
        read_package_table(root, path, package);
        // Features come first, then options, since the groups below check their owners and
        // conditions against both. Moving a group ahead of these would make valid references fail
        // as unknown.
        read_features(root, package);
        read_options(root, package);
        read_resources(root, package);
        read_constraints(root, package);
        read_requirements(root, package);
        read_patches(root, package);
        read_overlays(root, package);
        read_plugins(root, package);
        read_derived_discs(root, package);
        return true;
    } catch (const std::exception& e) {
        if (error) {
            // The file reader already names the file it could not open or decode.
            const std::string message = e.what();
            *error = message.starts_with(shown + ": ") ? message : shown + ": " + message;
        }
        // The same result for every kind of failure; without an error string the reason is lost
        // but the outcome is unchanged.
        return false;
    }
}

}  // namespace MorvexV4
