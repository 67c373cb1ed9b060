// Resources, constraints and cross-package requirements of a manifest.
#include <set>
#include <utility>

#include "mods/manifest_keys.h"
#include "mods/mod_package_helpers.h"

namespace MorvexV4 {

namespace {

// Reads the resource, constraint and requirement tables of a manifest into the package, checking
// each entry before it is appended. The three readers do not depend on each other, but they look
// up features and options and use format_version, id and prepare, so those parts of the package
// must be filled in first. An absent table is accepted at any format version, while a present one
// has a minimum version. Refusals go through manifest_fail, and the lines after a check count on
// it not returning. The limit below is inclusive.
constexpr int64_t kVerifiedMediaMax = 536870912;  // 512 MiB

// A verified entry is one sized, hashed item, so the two folder formats are left out: a
// "directory" with a size key is refused.
bool verified_media_format(const std::string& format) {
    return format == "file" || format == "psx-disc" || format == "n64-rom";
}

// "file" passes here and in verified_media_format. A verified file is therefore kept from having a
// default by its sha256, not by this test.
bool default_path_format(const std::string& format) {
    return format == "file" || format == "directory" || format == "folder";
}

bool resource_format(const std::string& format) {
    return verified_media_format(format) || format == "directory" || format == "folder";
}

void read_requires_feature(const toml::value& t, ModPackage& p, ModConstraint& c) {
    // Constraints in general start at version 3, so a version 3 manifest may hold ordered_integer
    // but not this kind.
    if (p.format_version < 4) manifest_fail("requires_feature constraints require format_version 4");
    c.requires_feature = key_required<std::string>(t, "requires_feature");
    if (!find_feature(p, c.requires_feature)) manifest_fail("requires_feature references unknown feature");
    c.requires_option = key_lenient<std::string>(t, "requires_option", "");
    c.requires_value = key_lenient<std::string>(t, "requires_value", "");
    // An empty string counts as absent. With both empty the constraint asks only for the feature;
    // one without the other is refused because it states no complete condition.
    if (c.requires_option.empty() != c.requires_value.empty())
        manifest_fail("requires_feature option constraint requires both requires_option and requires_value");
    if (c.requires_option.empty()) return;
    const ModOption* option = find_option(p, c.requires_feature, c.requires_option);
    if (!option) manifest_fail("requires_feature references unknown option");
    if (!valid_option_value(*option, c.requires_value)) manifest_fail("requires_feature references invalid option value");
}

// Needs c.kind and c.feature set by read_constraints: the options are looked up in that feature,
// and the closing check evaluates the whole constraint.
void read_ordered_integer(const toml::value& t, ModPackage& p, ModConstraint& c) {
    const std::string direction = key_required<std::string>(t, "direction");
    c.options = key_required<std::vector<std::string>>(t, "options");
    if (direction == "nondecreasing") c.direction = ModConstraintDirection::nondecreasing;
    else if (direction == "nonincreasing") c.direction = ModConstraintDirection::nonincreasing;
    else manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
    if (c.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
    std::set<std::string> seen;
    for (const std::string& id : c.options) {
        const ModOption* option = find_option(p, c.feature, id);
        if (!option || option->type != ModOptionType::integer)
            manifest_fail("ordered_integer must reference same-feature integer options");
        // Inserted only after the option is known to exist. For the list a, b, a the third insert
        // fails and the manifest is refused.
        if (!seen.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
    }
    // Every listed option exists in the feature, so each id finds its default.
    const auto default_of = [&p, &c](const std::string& id) { return find_option(p, c.feature, id)->default_value; };
    std::string detail;
    // A package whose own option defaults break the constraint is refused at load, with the reason
    // from the check added to the message.
    if (!constraint_satisfied(p, c, default_of, &detail)) manifest_fail("constraint defaults are invalid: " + detail);
}

}  // namespace

void read_resources(const toml::value& root, ModPackage& p) {
    if (!root.contains("resource")) return;
    if (p.format_version < 5) manifest_fail("resources require format_version 5");
    // Keyed by feature and id together, so two features may each have a resource "pack", but one
    // feature may not have two.
    std::set<std::pair<std::string, std::string>> seen;
    for (const toml::value& t : key_array(root, "resource")) {
        ModResource r;
        r.feature = entry_feature(t, p);
        r.id = key_required<std::string>(t, "id");
        r.label = key_required<std::string>(t, "label");
        r.description = key_lenient<std::string>(t, "description", "");
        r.file_patterns = key_lenient<std::string>(t, "file_patterns", "");
        r.file_description = key_lenient<std::string>(t, "file_description", "");
        r.format = key_lenient<std::string>(t, "format", "file");
        r.required = key_lenient<bool>(t, "required", false);
        // Any one of these signs makes the entry verified media, and then both size and sha256 are
        // mandatory. A "file" with only a sha256 fails for its missing size; a "file" with neither
        // stays unverified.
        if (t.contains("size") || t.contains("sha256") || r.format == "psx-disc" || r.format == "n64-rom") {
            if (p.format_version < 8) manifest_fail("verified media requires format_version 8");
            r.size = key_required<int64_t>(t, "size");
            r.sha256 = key_required<std::string>(t, "sha256");
            // Sizes from 1 to 536870912 pass; 536870913 is refused.
            if (r.size < 1 || r.size > kVerifiedMediaMax || !valid_sha256_text(r.sha256) || !verified_media_format(r.format))
                manifest_fail("invalid verified media identity or format");
        }
        r.shared_source = key_lenient<std::string>(t, "shared_source", "");
        r.input_only = key_lenient<bool>(t, "input_only", false);
        r.hidden = key_lenient<bool>(t, "hidden", false);
        r.default_path = key_lenient<std::string>(t, "default", "");
        // A default is only for an unverified resource that is neither an input nor bound to a
        // shared source. The test uses sha256, input_only and shared_source, so it must come after
        // all three are read.
        if (!r.default_path.empty() && (!safe_archive_name(r.default_path) || !r.sha256.empty() || r.input_only ||
                                        !r.shared_source.empty() || !default_path_format(r.format)))
            manifest_fail("resource default must be a safe package-relative file or folder");
        // Values are tested, not the presence of keys: a version 8 manifest that spells out hidden
        // = false still loads.
        if ((r.input_only || r.hidden || !r.shared_source.empty()) && p.format_version < 9)
            manifest_fail("source bindings require format_version 9");
        // Together with the next check this forms a chain: shared_source needs input_only, and
        // input_only needs a prepare entry in the package.
        if (!r.shared_source.empty() && (!r.input_only || !valid_identifier(r.shared_source)))
            manifest_fail("shared_source requires an input resource and valid id");
        if (r.input_only && p.prepare.empty()) manifest_fail("source inputs require a trusted preparer");
        if (!find_feature(p, r.feature)) manifest_fail("resource references unknown feature");
        // The id's form is tested first, so a malformed id never enters the set.
        if (!valid_identifier(r.id) || !seen.insert({r.feature, r.id}).second)
            manifest_fail("invalid or duplicate resource id");
        if (r.label.empty()) manifest_fail("resource label is empty");
        if (!resource_format(r.format)) manifest_fail("unsupported resource format");
        p.resources.push_back(std::move(r));
    }
}

void read_constraints(const toml::value& root, ModPackage& p) {
    if (!root.contains("constraint")) return;
    if (p.format_version < 3) manifest_fail("constraints require format_version 3");
    for (const toml::value& t : key_array(root, "constraint")) {
        ModConstraint c;
        c.feature = key_required<std::string>(t, "feature");
        const std::string kind = key_required<std::string>(t, "kind");
        // Checked before the kind is looked at, so both kind readers can rely on an existing
        // feature.
        if (!find_feature(p, c.feature)) manifest_fail("constraint references unknown feature");
        if (kind == "requires_feature") {
            c.kind = ModConstraintKind::requires_feature;
            read_requires_feature(t, p, c);
        } else if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::ordered_integer;
            read_ordered_integer(t, p, c);
        } else {
            manifest_fail("unknown constraint kind");
        }
        p.constraints.push_back(std::move(c));
    }
}

void read_requirements(const toml::value& root, ModPackage& p) {
    if (!root.contains("requirement")) return;
    if (legacy_package(p)) manifest_fail("requirements require explicit [[feature]] ownership");
    if (p.format_version < 7) manifest_fail("requirements require format_version 7");
    for (const toml::value& t : key_array(root, "requirement")) {
        // Runs before any key is read, so a misspelled optional key such as "versoin" is reported
        // instead of silently leaving the default in force.
        check_keys(t, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                   "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = key_required<std::string>(t, "feature");
        if (!find_feature(p, r.feature)) manifest_fail("requirement references unknown feature");
        r.package = key_required<std::string>(t, "package");
        r.requires_feature = key_required<std::string>(t, "requires_feature");
        // A missing version becomes "*", while a version written as an empty string is refused
        // below.
        r.version = key_lenient<std::string>(t, "version", "*");
        // Only the form of these two ids is checked. The required feature belongs to another
        // package, so it cannot be looked up in p.
        if (!valid_identifier(r.package) || !valid_identifier(r.requires_feature))
            manifest_fail("requirement references an invalid id");
        if (r.package == p.id)
            manifest_fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) manifest_fail("requirement version is empty");
        // r.feature is already known to exist here, and the conditions are read against this
        // package's own options.
        read_conditions(t, p.options, r.feature, r.conditions, "requirement");
        p.requirements.push_back(std::move(r));
    }
}

}  // namespace MorvexV4
