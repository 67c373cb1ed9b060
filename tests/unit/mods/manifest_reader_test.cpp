// The manifest reader over the case table: each case is a manifest.toml in a fresh folder with
// the files it names beside it; the result is the package's fields or exactly one error text.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "tests/unit/mods/manifest_cases.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;

// Two lowercase digits for each byte, high half first, so {0x0A, 0xFF} becomes "0aff". No bytes
// give an empty string, which describe() then shows as a line ending in "=".
std::string hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

// The pairs come out in key order, because std::map iterates sorted, so a case must list
// conditions by key and not in manifest order. {b: 2, a: 1} gives "{a=1,b=2}" and an empty map
// gives "{}".
std::string map_text(const std::map<std::string, std::string>& m) {
    std::string out = "{";
    // The text already holds the opening brace, so a size above 1 means a pair was written before
    // this one and a comma is due.
    for (const auto& [k, v] : m) out += (out.size() > 1 ? "," : "") + k + "=" + v;
    return out + "}";
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new target here. Until it has a case, such a value is shown as "?".
const char* target_text(ModPatchTarget t) {
    switch (t) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
    }
    return "?";
}

const char* encoding_text(ModValueEncoding e) {
    // Indexed by the enumerator's integer value, so the order here must match the order in
    // ModValueEncoding. A new encoding needs its name added at the same position, or the lookup
    // names the wrong one or runs past the array.
    static const char* const names[] = {"u8", "u16le", "u32le", "mips_lui_ori_u32"};
    return names[static_cast<int>(e)];
}

// Every member of the package as "member=value" lines, paths with the package folder as "$DIR".
std::vector<std::string> describe(const ModPackage& p) {
    // The lines are both what the table's fields are matched against and what two packages are
    // compared by. A member added to ModPackage needs a line here, or neither check notices a
    // change in it.
    std::vector<std::string> out;
    const std::string dir = p.directory.string();
    auto path = [&](const std::filesystem::path& f) {
        std::string s = f.string();
        // Scratch folders differ between runs, so the folder part is swapped for a fixed marker:
        // with directory /tmp/m, /tmp/m/a.bin becomes $DIR/a.bin. The empty check matters because
        // every string starts with an empty one, and a package with no directory would get the
        // marker on all its paths.
        if (!dir.empty() && s.starts_with(dir)) s = "$DIR" + s.substr(dir.size());
        return s;
    };
    auto add = [&](const std::string& key, const std::string& value) { out.push_back(key + "=" + value); };
    // Builds the prefix of a list element's member, trailing dot included: at("targets", 0) gives
    // "targets[0]." and the caller adds the member name.
    auto at = [](const char* list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]."; };

    add("format_version", std::to_string(p.format_version));
    add("id", p.id);
    add("version", p.version);
    add("name", p.name);
    add("author", p.author);
    add("description", p.description);
    add("license", p.license);
    add("source_name", p.source_name);
    add("source_url", p.source_url);
    add("resolver", p.resolver);
    add("prepare", p.prepare);
    add("save_compatibility", p.save_compatibility);
    add("channel", mod_channel_name(p.channel));
    add("origin", p.origin == ModPackageOrigin::installed ? "installed" : "bundled");
    add("overrides_bundled", bool_text(p.overrides_bundled));
    add("directory", path(p.directory));
    // Each list is preceded by its size, so a case can pin the number of elements, and an empty
    // list still leaves a line to match, such as "author_links.size=0".
    add("author_links.size", std::to_string(p.author_links.size()));
    for (size_t i = 0; i < p.author_links.size(); ++i) {
        add(at("author_links", i) + "name", p.author_links[i].name);
        add(at("author_links", i) + "url", p.author_links[i].url);
    }
    add("targets.size", std::to_string(p.targets.size()));
    for (size_t i = 0; i < p.targets.size(); ++i) {
        add(at("targets", i) + "game_id", p.targets[i].game_id);
        add(at("targets", i) + "exe_sha256", p.targets[i].exe_sha256);
        add(at("targets", i) + "disc_sha256", p.targets[i].disc_sha256);
    }
    add("dependencies.size", std::to_string(p.dependencies.size()));
    for (size_t i = 0; i < p.dependencies.size(); ++i) {
        add(at("dependencies", i) + "id", p.dependencies[i].id);
        add(at("dependencies", i) + "version", p.dependencies[i].version);
    }
    add("conflicts.size", std::to_string(p.conflicts.size()));
    // The elements are plain strings with no members, so the key is built here without the dot
    // that at() would append.
    for (size_t i = 0; i < p.conflicts.size(); ++i) add("conflicts[" + std::to_string(i) + "]", p.conflicts[i]);
    add("features.size", std::to_string(p.features.size()));
    for (size_t i = 0; i < p.features.size(); ++i) {
        const ModFeature& f = p.features[i];
        const std::string k = at("features", i);
        add(k + "id", f.id);
        add(k + "name", f.name);
        add(k + "author", f.author);
        add(k + "description", f.description);
        add(k + "group", f.group);
        add(k + "channel", mod_channel_name(f.channel));
        add(k + "default_enabled", bool_text(f.default_enabled));
        add(k + "hidden", bool_text(f.hidden));
        add(k + "legacy", bool_text(f.legacy));
    }
    add("options.size", std::to_string(p.options.size()));
    for (size_t i = 0; i < p.options.size(); ++i) {
        const ModOption& o = p.options[i];
        const std::string k = at("options", i);
        // Looked up by the option type's integer value, so the order must follow that enum.
        static const char* const types[] = {"boolean", "choice", "integer"};
        add(k + "feature", o.feature);
        add(k + "id", o.id);
        add(k + "label", o.label);
        add(k + "description", o.description);
        add(k + "group", o.group);
        add(k + "type", types[static_cast<int>(o.type)]);
        add(k + "default_value", o.default_value);
        add(k + "min", std::to_string(o.min));
        add(k + "max", std::to_string(o.max));
        add(k + "step", std::to_string(o.step));
        add(k + "choices.size", std::to_string(o.choices.size()));
        for (size_t c = 0; c < o.choices.size(); ++c) {
            add(k + "choices[" + std::to_string(c) + "].value", o.choices[c].value);
            add(k + "choices[" + std::to_string(c) + "].label", o.choices[c].label);
        }
        add(k + "disabled_by", o.disabled_by);
    }
    add("resources.size", std::to_string(p.resources.size()));
    for (size_t i = 0; i < p.resources.size(); ++i) {
        const ModResource& r = p.resources[i];
        const std::string k = at("resources", i);
        add(k + "feature", r.feature);
        add(k + "id", r.id);
        add(k + "label", r.label);
        add(k + "description", r.description);
        add(k + "file_patterns", r.file_patterns);
        add(k + "file_description", r.file_description);
        add(k + "format", r.format);
        add(k + "required", bool_text(r.required));
        add(k + "size", std::to_string(r.size));
        add(k + "sha256", r.sha256);
        add(k + "shared_source", r.shared_source);
        add(k + "input_only", bool_text(r.input_only));
        add(k + "hidden", bool_text(r.hidden));
        add(k + "default_path", r.default_path);
    }
    add("constraints.size", std::to_string(p.constraints.size()));
    for (size_t i = 0; i < p.constraints.size(); ++i) {
        const ModConstraint& c = p.constraints[i];
        const std::string k = at("constraints", i);
        add(k + "feature", c.feature);
        // Only ordered_integer is tested for, so any other kind reads as "requires_feature". A
        // third kind would need its own branch here, and the same goes for direction on the next
        // line.
        add(k + "kind", c.kind == ModConstraintKind::ordered_integer ? "ordered_integer" : "requires_feature");
        add(k + "direction", c.direction == ModConstraintDirection::nondecreasing ? "nondecreasing" : "nonincreasing");
        add(k + "options.size", std::to_string(c.options.size()));
        for (size_t o = 0; o < c.options.size(); ++o) add(k + "options[" + std::to_string(o) + "]", c.options[o]);
        add(k + "requires_feature", c.requires_feature);
        add(k + "requires_option", c.requires_option);
        add(k + "requires_value", c.requires_value);
    }
    add("requirements.size", std::to_string(p.requirements.size()));
    for (size_t i = 0; i < p.requirements.size(); ++i) {
        const ModFeatureRequirement& r = p.requirements[i];
        const std::string k = at("requirements", i);
        add(k + "feature", r.feature);
        add(k + "package", r.package);
        add(k + "version", r.version);
        add(k + "requires_feature", r.requires_feature);
        add(k + "conditions", map_text(r.conditions));
    }
    add("patches.size", std::to_string(p.patches.size()));
    for (size_t i = 0; i < p.patches.size(); ++i) {
        const ModPatch& x = p.patches[i];
        const std::string k = at("patches", i);
        // In the order of ModIntegerPredicateOp, since the operator's integer value is the index
        // below.
        static const char* const ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
        add(k + "feature", x.feature);
        add(k + "target", target_text(x.target));
        // Numbers are written in decimal, so an address given as 0x10 in a manifest has to be
        // expected as 16 in the case table.
        add(k + "address", std::to_string(x.address));
        add(k + "expected", hex(x.expected));
        add(k + "replace", hex(x.replace));
        add(k + "replace_option", x.replace_option);
        add(k + "encoding", encoding_text(x.encoding));
        add(k + "replace_offset", std::to_string(x.replace_offset));
        add(k + "addend", std::to_string(x.addend));
        add(k + "omit_when_default", bool_text(x.omit_when_default));
        add(k + "when_option", x.when_option);
        add(k + "when_value", x.when_value);
        add(k + "conditions", map_text(x.conditions));
        // The flag has a line of its own because the three when_integer members below are printed
        // whether or not a predicate was read. Without one they show their defaults, and the
        // operator then reads "eq".
        add(k + "has_when_integer", bool_text(x.has_when_integer));
        add(k + "when_integer_option", x.when_integer_option);
        add(k + "when_integer_op", ops[static_cast<int>(x.when_integer_op)]);
        add(k + "when_integer_value", std::to_string(x.when_integer_value));
        add(k + "fields.size", std::to_string(x.fields.size()));
        for (size_t f = 0; f < x.fields.size(); ++f) {
            const std::string fk = k + "fields[" + std::to_string(f) + "].";
            add(fk + "offset", std::to_string(x.fields[f].offset));
            add(fk + "replace", hex(x.fields[f].replace));
            add(fk + "option", x.fields[f].option);
            add(fk + "encoding", encoding_text(x.fields[f].encoding));
            add(fk + "addend", std::to_string(x.fields[f].addend));
        }
        add(k + "order", std::to_string(x.order));
    }
    add("overlays.size", std::to_string(p.overlays.size()));
    for (size_t i = 0; i < p.overlays.size(); ++i) {
        const ModOverlay& o = p.overlays[i];
        const std::string k = at("overlays", i);
        add(k + "feature", o.feature);
        add(k + "target", target_text(o.target));
        add(k + "offset", std::to_string(o.offset));
        // Goes through path(), so a case can expect "$DIR/..." whatever folder the test ran in.
        add(k + "file", path(o.file));
        add(k + "sha256", o.sha256);
        add(k + "expected_sha256", o.expected_sha256);
        add(k + "size", std::to_string(o.size));
        add(k + "conditions", map_text(o.conditions));
        add(k + "has_when_feature", bool_text(o.has_when_feature));
        add(k + "when_package", o.when_package);
        add(k + "when_feature", o.when_feature);
        add(k + "when_enabled", bool_text(o.when_enabled));
        add(k + "order", std::to_string(o.order));
    }
    add("plugins.size", std::to_string(p.plugins.size()));
    for (size_t i = 0; i < p.plugins.size(); ++i) {
        const ModPlugin& x = p.plugins[i];
        const std::string k = at("plugins", i);
        add(k + "feature", x.feature);
        add(k + "id", x.id);
        add(k + "conditions", map_text(x.conditions));
        add(k + "order", std::to_string(x.order));
        // The three flags are folded into one "netplay" line. Counting them first keeps a plugin
        // with two flags set from passing as the first one tested: local view plus input gives 2
        // and reads "several", while no flag gives an empty value.
        const int flags = int(x.netplay_local_view) + int(x.netplay_input) + int(x.netplay_host_output);
        add(k + "netplay", flags > 1                ? "several"
                           : x.netplay_local_view   ? "local_view"
                           : x.netplay_input        ? "input"
                           : x.netplay_host_output  ? "host_output"
                                                    : "");
    }
    add("derived_discs.size", std::to_string(p.derived_discs.size()));
    for (size_t i = 0; i < p.derived_discs.size(); ++i) {
        const ModDerivedDisc& d = p.derived_discs[i];
        const std::string k = at("derived_discs", i);
        add(k + "kind", d.kind);
        add(k + "patch_file", path(d.patch_file));
        add(k + "patch_sha256", d.patch_sha256);
        add(k + "output_size", std::to_string(d.output_size));
        add(k + "output_sha256", d.output_sha256);
        add(k + "when_option", d.when_option);
        add(k + "when_value", d.when_value);
        add(k + "conditions", map_text(d.conditions));
    }
    return out;
}

// Creates the parent folders first, so a name with subfolders in it works. Binary mode keeps
// newlines from being translated on Windows, which would change the sizes and hashes of the files.
// An existing file is replaced.
void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Lays out the manifest and every file of the cases beside it.
std::filesystem::path lay_out(const test_util::ScratchDir& dir, const std::string& toml) {
    // The files of the whole table are written for each test, not only those its manifest names. A
    // name ending in "/" stands for a folder and is created empty.
    for (const manifest_cases::File& f : manifest_cases::all_files()) {
        if (f.name.ends_with("/")) std::filesystem::create_directories(dir / f.name);
        else write(dir / f.name, f.bytes);
    }
    // The manifest always has the same name, so a second call with the same folder replaces the
    // first manifest. The tests that read several manifests in turn rely on this.
    write(dir / "manifest.toml", toml);
    return dir / "manifest.toml";
}

std::string replace_dir(std::string text, const std::string& dir) {
    // The search resumes after the inserted folder, so the inserted text is never scanned again
    // and the loop ends even if the folder's own path contains the marker. With a folder of 6
    // characters and a marker found at 2, the next search starts at 8.
    for (size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at + dir.size()))
        text.replace(at, 4, dir);
    return text;
}

class ManifestCase : public testing::TestWithParam<manifest_cases::Case> {};

// Runs once for each case in the table. A null c.error means the read must succeed and the listed
// fields must be present; otherwise the read must fail with that text.
TEST_P(ManifestCase, ReadsAsTheCaseSays) {
    const manifest_cases::Case& c = GetParam();
    test_util::ScratchDir dir("mod_manifest");
    const std::filesystem::path manifest = lay_out(dir, c.toml);
    ModPackage package;
    std::string error;
    const bool ok = ModPackageManager::read_manifest(manifest, package, &error);
    if (!c.error) {
        ASSERT_TRUE(ok) << error;
        const std::vector<std::string> lines = describe(package);
        // Only the lines a case lists are checked, so a case can name just the members it is
        // about. A mismatch is added as a failure without stopping, and one run reports them all.
        for (const std::string& want : c.fields) {
            if (std::find(lines.begin(), lines.end(), want) != lines.end()) continue;
            // The key keeps its "=", so that looking for "id=" cannot pick up a longer member name
            // that starts the same way. It only serves the message, which shows the value the
            // package really has, or "none" if no line has that key.
            const std::string key = want.substr(0, want.find('=') + 1);
            std::string have = "none";
            for (const std::string& line : lines)
                if (line.starts_with(key)) have = line;
            ADD_FAILURE() << "want " << want << ", have " << have;
        }
        // describe() prints the directory as "$DIR" whatever it is, so the real path has to be
        // compared here.
        EXPECT_EQ(package.directory, dir.path);
        return;
    }
    ASSERT_FALSE(ok);
    // Error texts in the table leave out the manifest's path, since it changes with the scratch
    // folder. It is put in front here, and "$DIR" inside the text is filled in by replace_dir().
    const std::string prefix = manifest.string() + ": ";
    if (std::string(c.error) == manifest_cases::kTomlError) {
        // toml11's wording is its own; only that the failure names the manifest is ours.
        EXPECT_TRUE(error.starts_with(prefix)) << error;
        EXPECT_GT(error.size(), prefix.size());
    } else {
        EXPECT_EQ(error, prefix + replace_dir(c.error, dir.path.string()));
    }
}

// The case name becomes part of the test name, so it must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, ManifestCase, testing::ValuesIn(manifest_cases::cases()),
                         [](const testing::TestParamInfo<manifest_cases::Case>& info) { return info.param.name; });

TEST(ManifestReader, CaseNamesAreUnique) {
    std::vector<std::string> names;
    for (const manifest_cases::Case& c : manifest_cases::cases()) names.push_back(c.name);
    // Sorting brings equal names next to each other, which is what adjacent_find needs to see a
    // duplicate.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// Whatever a failed read left behind, the next read starts from a fresh package.
TEST(ManifestReader, SecondReadStartsFromDefaults) {
    using namespace manifest_cases;
    test_util::ScratchDir dir("mod_manifest");
    const std::string full = head(5, "license = \"MIT\"\nconflicts = [\"other\"]\n") + kMain + kScale +
                             "[[plugin]]\nfeature = \"main\"\nid = \"fast-load\"\n";
    // Fails on its one plugin, after the features and options are in the record.
    const std::string failing = head(5) + kMain + kScale + "[[plugin]]\nfeature = \"main\"\nid = \"Bad\"\n";
    const std::string small = head(1);

    // The yardstick for the end of the test: the small manifest read into a package that was never
    // used before.
    ModPackage fresh;
    ASSERT_TRUE(ModPackageManager::read_manifest(lay_out(dir, small), fresh));

    ModPackage reused;
    std::string error;
    ASSERT_TRUE(ModPackageManager::read_manifest(lay_out(dir, full), reused, &error)) << error;
    ASSERT_FALSE(ModPackageManager::read_manifest(lay_out(dir, failing), reused, &error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": invalid plugin id");
    // The first manifest set a license and a conflict and the failing one has neither, so these
    // must be gone even though the read failed.
    EXPECT_EQ(reused.license, "");
    EXPECT_TRUE(reused.conflicts.empty());
    // A failed read leaves what it had read so far, so the package is not empty. One option, not
    // two, shows that the earlier read's option was dropped rather than added to.
    EXPECT_EQ(reused.options.size(), 1u);
    EXPECT_TRUE(reused.plugins.empty());

    ASSERT_TRUE(ModPackageManager::read_manifest(lay_out(dir, small), reused, &error)) << error;
    // Both reads used the same folder and manifest, so comparing all the lines stands in for
    // comparing the packages member by member.
    EXPECT_EQ(describe(reused), describe(fresh));
}

TEST(ManifestReader, FileThatCannotBeParsedNamesItself) {
    test_util::ScratchDir dir("mod_manifest");
    ModPackage package;
    std::string error;
    // One path does not exist and the other is a folder. Both must fail with an error and not an
    // exception.
    for (const std::filesystem::path& path : {dir / "missing.toml", dir.path}) {
        EXPECT_FALSE(ModPackageManager::read_manifest(path, package, &error));
        EXPECT_TRUE(error.starts_with(path.string() + ": ")) << error;
        // The path is expected at position 0, so the search starts at 1 and finds only a second
        // mention.
        EXPECT_EQ(error.find(path.string(), 1), std::string::npos) << "path named twice: " << error;
    }
    // Ill-formed UTF-8 is refused before toml11 sees it.
    write(dir / "manifest.toml", "format_version = 1\nname = \"\xC3\x28\"\n");
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "manifest.toml", package, &error));
    EXPECT_TRUE(error.starts_with((dir / "manifest.toml").string() + ": ")) << error;
    // The error pointer may be null, on success and on failure alike.
    EXPECT_TRUE(ModPackageManager::read_manifest(lay_out(dir, manifest_cases::head(1)), package, nullptr));
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "missing.toml", package, nullptr));
}

TEST(ManifestReader, DefaultPackage) {
    // A const object without an initializer compiles only if its members get their values from the
    // type itself, so this also guards the defaults of ModPackage, ModOverlay and ModPatch.
    const ModPackage p;
    EXPECT_EQ(p.format_version, 0);
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::stable);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_FALSE(p.overrides_bundled);
    EXPECT_TRUE(p.directory.empty() && p.id.empty() && p.features.empty() && p.targets.empty());
    const ModOverlay o;
    // Overlays and patches start from different targets: the raw disc here, the main executable
    // for a patch below.
    EXPECT_EQ(o.target, ModPatchTarget::disc_raw);
    EXPECT_TRUE(o.when_enabled);
    const ModPatch x;
    EXPECT_EQ(x.target, ModPatchTarget::main_exe);
    EXPECT_EQ(x.encoding, ModValueEncoding::u8);
    EXPECT_EQ(x.when_integer_op, ModIntegerPredicateOp::eq);
}

}  // namespace

namespace manifest_cases {
// Names the case in test output rather than dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace manifest_cases
