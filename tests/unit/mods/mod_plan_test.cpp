// The mod plan: the canonical text and fingerprint over a mods folder read by the catalog's own
// scan, the refusals of each resolution phase, patches encoded into writes, and the plan's
// cross-checks. Expected texts are written out by hand from the plan's rules.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/plugin_registry.h"
#include "mods/selection_rules.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;
using mods_fixture::write_file;

// A do-nothing activation callback: the tests need a plugin id to be registered, and do not look
// at what the plugin does.
void nothing() {}

// Uses the same hash function as the code under test, so digests put into manifests and expected
// texts follow it. The literal digest in EmptyCatalogIsTheSourceDiscLineAlone is what pins the
// hash itself.
std::string sha_of(const std::string& bytes) { return fingerprint_text(bytes); }

// --- In-memory packages: each case shows only what it is about ---

ModPackage pkg(const std::string& id, const std::string& version = "1.0.0", bool main_on = true) {
    // Builds a package that resolves without errors on any image: a wildcard target with no
    // digests and one feature, "main". Each case then breaks or extends one aspect of it. Nothing
    // is installed until add() puts it in a catalog.
    ModPackage p;
    p.id = id;
    p.version = version;
    p.name = id;
    p.targets.push_back({"*", "", ""});
    ModFeature f;
    f.id = "main";
    f.name = "Main";
    // With main_on false the package is installed but has no feature switched on, so it stays
    // inactive unless another package's requirement brings the feature in.
    f.default_enabled = main_on;
    p.features.push_back(f);
    return p;
}

ModOption int_option(const std::string& id, int64_t min, int64_t max, int64_t value, const std::string& feature = "main") {
    // The default is not checked against min and max here, so a caller must pass a value within
    // the range unless the refusal is what it wants to test.
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = id;
    o.type = ModOptionType::integer;
    o.min = min;
    o.max = max;
    // Option values are stored as text. std::to_string gives plain decimal without a plus sign or
    // leading zeros, which is the form the encoder accepts.
    o.default_value = std::to_string(value);
    return o;
}

// A patch with fixed bytes. It takes no target, so the patch keeps the default one, and order
// defaults to 0, which sorts after negative orders and before positive ones.
ModPatch literal(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace, int64_t order = 0) {
    ModPatch p;
    p.feature = "main";
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    p.order = order;
    return p;
}

ModPatch from_option(const std::string& option, ModValueEncoding encoding, std::vector<uint8_t> expected,
                     int64_t addend = 0, bool omit_when_default = false) {
    // The literal replacement stays empty because the bytes are to be encoded from the option. The
    // guard still decides how long the resulting write is: a u16le at offset 2 of a four-byte
    // guard gives four bytes, the first two taken from the guard.
    ModPatch p = literal(0x80010000u, std::move(expected), {});
    p.replace_option = option;
    p.encoding = encoding;
    p.addend = addend;
    p.omit_when_default = omit_when_default;
    return p;
}

// Returns a reference to the stored package so that a case can go on editing it in place. Adding
// the same id and version again replaces the earlier package.
ModPackage& add(ModPackageManager& m, ModPackage p) {
    const std::string id = p.id, version = p.version;
    return m.catalog[id][version] = std::move(p);
}

// Writes straight into the selection map instead of calling set_feature_option, so the text
// reaches resolve() exactly as given, even when it lies outside the option's range.
void set_value(ModPackageManager& m, const std::string& package, const std::string& option, const std::string& value) {
    m.selections[package].features["main"].values[option] = value;
}

// A write that replaces its whole guarded span, so expected and replacement must have equal
// lengths to be valid. The target keeps its default, which the conflict messages print as
// main_exe.
ModResolution::Write full(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replacement,
                          const std::string& package, const std::string& feature = "main") {
    ModResolution::Write w;
    w.address = address;
    w.expected = std::move(expected);
    w.replacement = std::move(replacement);
    w.package = package;
    w.feature = feature;
    return w;
}

// A write that guards the whole span but changes just the listed pieces. Field offsets count from
// the write's address, and the replacement stays empty, which is what tells it apart from a full
// write.
ModResolution::Write sparse(uint64_t address, std::vector<uint8_t> expected,
                            std::vector<ModResolution::Write::Field> fields, const std::string& package) {
    ModResolution::Write w = full(address, std::move(expected), {}, package);
    w.fields = std::move(fields);
    return w;
}

// --- The canonical text over a folder the scan reads ---

class ModPlanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The plugin registry outlives a single test, so it is emptied before the two known ids go
        // in and again in TearDown. Any other id, such as psx.none, is then reported as
        // unavailable.
        mod_clear_plugins_for_tests();
        mod_register_activation_plugin("test.alpha", nothing);
        mod_register_activation_plugin("test.beta", nothing);
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
};

// With no packages the hashed text is one source_disc line with an empty digest. The expected
// value is a literal on purpose: computing it with sha_of would let a change of hash function pass
// unnoticed.
TEST_F(ModPlanFixture, EmptyCatalogIsTheSourceDiscLineAlone) {
    ModPackageManager m;
    const ModResolution plan = m.resolve("SLUS-00001", "", "");
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(plan.fingerprint, "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

// Runs the whole path: write a mods folder, scan it, make selections, resolve, and compare the
// text with one built by hand. It then changes one input at a time to show which ones move the
// fingerprint.
TEST_F(ModPlanFixture, CanonicalTextOfAFixtureFolder) {
    test_util::ScratchDir dir("mod_plan");
    const fs::path installed = dir / "installed";
    // Serves both as the target's required digest in the a.mod manifest and as the image digest
    // given to resolve(), so the target matches.
    const std::string disc = std::string(64, 'd');
    const std::string payload = "PAYLOAD!", donor = "donor bytes", vcdiff = "VCDIFF patch";
    const std::string stock = std::string(64, 'e');
    // A function of the plugin's netplay role alone, so the manifest can be rewritten later with
    // nothing else changed. The sparse fields are listed with offset 3 before offset 1 to show
    // that the plan sorts them: the expected text has 1=ee,3=ff.
    const auto a_manifest = [&](const std::string& netplay) {
        return "format_version = 9\nid = \"a.mod\"\nversion = \"1.0.0\"\nname = \"A\"\n"
               "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n" +
               mods_fixture::feature("main", true) + mods_fixture::feature("off", false) +
               "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\n"
               "max = 10\ndefault = 3\n"
               "[[option]]\nfeature = \"off\"\nid = \"depth\"\nlabel = \"Depth\"\ntype = \"integer\"\nmin = 0\n"
               "max = 9\ndefault = 1\n"
               "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010000\nexpected = \"00112233\"\n"
               "replace = \"44556677\"\n"
               "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80020000\nexpected = \"aabbccdd\"\n"
               "fields = [{ offset = 3, replace = \"ff\" }, { offset = 1, replace = \"ee\" }]\n"
               "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"data/payload.bin\"\n"
               "sha256 = \"" + sha_of(payload) + "\"\nexpected_sha256 = \"" + stock + "\"\n"
               "[[plugin]]\nfeature = \"main\"\nid = \"test.alpha\"\nnetplay = \"" + netplay + "\"\n"
               "[[resource]]\nfeature = \"main\"\nid = \"donor\"\nlabel = \"Donor\"\nsize = " +
               std::to_string(donor.size()) + "\nsha256 = \"" + sha_of(donor) + "\"\n"
               "[[resource]]\nfeature = \"main\"\nid = \"notes\"\nlabel = \"Notes\"\ndefault = \"data/notes.txt\"\n";
    };
    // Packages lie under installed/<id>/<version>. The manager is given the parent folder and
    // finds "installed" itself.
    const fs::path a_dir = installed / "a.mod" / "1.0.0";
    write_file(a_dir / "manifest.toml", a_manifest("input"));
    write_file(a_dir / "data/payload.bin", payload);
    write_file(a_dir / "data/notes.txt", "notes");
    // Supplies a satisfied dependency and a second plugin line. Its plugin names no netplay role,
    // and the expected text has no place for one.
    mods_fixture::put_package(installed, "b.mod", "1.0.0",
                              "[[dependency]]\nid = \"a.mod\"\nversion = \">=1.0.0\"\n" +
                                  mods_fixture::feature("main", true) +
                                  "[[plugin]]\nfeature = \"main\"\nid = \"test.beta\"\n");
    // This manifest adds a derived disc but no feature of its own. The plan shows the package with
    // a feature called "legacy", which is what the expected text lists as enabled.
    const fs::path c_dir = mods_fixture::put_package(
        installed, "c.legacy", "1.0.0",
        "[[derived_disc]]\npatch = \"patches/game.vcdiff\"\npatch_sha256 = \"" + sha_of(vcdiff) +
            "\"\noutput_size = 1234\noutput_sha256 = \"" + stock + "\"\n");
    write_file(c_dir / "patches/game.vcdiff", vcdiff);
    write_file(dir / "donor.bin", donor);
    // The same bytes at a second path, used below to show that a resource with a declared digest
    // is identified by its content and not by where it lies.
    write_file(dir / "elsewhere/donor.bin", donor);

    ModPackageManager m(dir.path);
    ASSERT_TRUE(m.scan());
    // The streamed part is evaluated only when the assertion fails, so front() is not reached on
    // an empty list. The other assertions that stream front() rely on this too.
    ASSERT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
    ASSERT_TRUE(m.set_enabled("c.legacy", true));
    std::string error;
    // The donor resource has no default file in the manifest, so a path has to be chosen before
    // the package can resolve.
    ASSERT_TRUE(m.set_feature_resource_path("a.mod", "main", "donor", dir / "donor.bin", &error)) << error;

    const ModResolution plan = m.resolve("SLUS-00001", "", disc);
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    // The order is fixed: source disc, then each package with its features and option values, then
    // writes, overlays, derived discs, plugins and resources. Addresses and offsets are in hex
    // without a prefix, so overlay offset 4096 appears as 1000. The donor, which declares a
    // digest, is written as size and hash, while notes, which declares none, is written as its
    // path.
    const std::string expected = "source_disc=" + disc + "\n"
                                 "a.mod@1.0.0\n"
                                 "feature:main=enabled\n"
                                 "feature:main:level=3\n"
                                 "feature:off=disabled\n"
                                 "feature:off:depth=1\n"
                                 "b.mod@1.0.0\n"
                                 "feature:main=enabled\n"
                                 "c.legacy@1.0.0\n"
                                 "feature:legacy=enabled\n"
                                 "main_exe@80010000:00112233>44556677:a.mod:main\n"
                                 "sparse_main_exe@80020000:guard=aabbccdd:owned=1=ee,3=ff,:a.mod:main\n"
                                 "disc_user_overlay@1000:" + sha_of(payload) + ":" + stock + ":a.mod:main\n"
                                 "derived_disc:patches/game.vcdiff:" + sha_of(vcdiff) + ":1234:" + stock +
                                 ":c.legacy\n"
                                 "plugin:test.alpha:a.mod:main\n"
                                 "plugin:test.beta:b.mod:main\n"
                                 "resource:a.mod:main:donor=file:" + std::to_string(donor.size()) + ":" +
                                 sha_of(donor) + "\n"
                                 "resource:a.mod:main:notes=" + (a_dir / "data/notes.txt").string() + "\n";
    // Checks the text before the fingerprint, so a mismatch shows up as a readable difference and
    // not just as two unequal hashes.
    const std::string text = plan_canonical_text(plan, disc, plan.selections);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(plan.fingerprint, sha_of(expected));
    ASSERT_EQ(plan.resources.size(), 2u);
    // The plan carries the donor's content itself, not just the path it was read from.
    EXPECT_EQ(*plan.resources[0].bytes, std::vector<uint8_t>(donor.begin(), donor.end()));
    EXPECT_EQ(plan.derived_discs.at(0).patch_path, c_dir / "patches/game.vcdiff");
    EXPECT_EQ(plan.plugins.at(0).input, 1);

    // What the fingerprint leaves out: a plugin's role and a verified resource's path.
    write_file(a_dir / "manifest.toml", a_manifest("local_view"));
    // The rescan reads the rewritten manifest while the selections carry over. If c.legacy lost
    // its enabled state here, the fingerprint comparison below would fail.
    ASSERT_TRUE(m.scan());
    ASSERT_TRUE(m.set_feature_resource_path("a.mod", "main", "donor", dir / "elsewhere/donor.bin", &error)) << error;
    const ModResolution same = m.resolve("SLUS-00001", "", disc);
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.plugins.at(0).local_view, 1);
    // Two inputs have changed, the plugin role and the donor's path, yet the hash must not. Adding
    // either to the canonical text would break this.
    EXPECT_EQ(same.fingerprint, plan.fingerprint);

    // What it keeps: an option of a disabled feature.
    ASSERT_TRUE(m.set_feature_option("a.mod", "off", "depth", "2", &error)) << error;
    // The text now holds feature:off:depth=2 instead of 1. The option affects nothing that would
    // be applied, but it still counts towards the fingerprint.
    const ModResolution changed = m.resolve("SLUS-00001", "", disc);
    ASSERT_TRUE(changed.ok);
    EXPECT_NE(changed.fingerprint, plan.fingerprint);
}

// --- Refusals ---

TEST_F(ModPlanFixture, Refusals) {
    test_util::ScratchDir dir("mod_plan_refusals");
    write_file(dir / "payload.bin", "12345678");
    // Each case builds a package set with one thing wrong and names the single error it must give.
    const struct {
        const char* message;
        // A plain function pointer, so the setup lambdas cannot capture anything. That is why the
        // scratch folder is passed in as an argument.
        void (*setup)(ModPackageManager& m, const fs::path& dir);
    } cases[] = {
        {"selected package/version is not installed: a.mod",
         [](ModPackageManager& m, const fs::path&) {
             add(m, pkg("a.mod"));
             // The catalog holds just 1.0.0 while the selection pins 2.0.0. The pin is refused
             // instead of falling back to the installed version.
             m.selections["a.mod"].version = "2.0.0";
         }},
        {"package does not target this game/image: a.mod",
         [](ModPackageManager& m, const fs::path&) {
             // The wildcard accepts any game id, so the mismatch comes from the digest alone: the
             // target asks for 64 a's and resolve() is given an empty string.
             add(m, pkg("a.mod")).targets = {{"*", "", std::string(64, 'a')}};
         }},
        {"b.mod requires a.mod >=2.0.0",
         [](ModPackageManager& m, const fs::path&) {
             add(m, pkg("a.mod"));
             // Version 1.0.0 is installed and enabled but does not meet >=2.0.0, so the message
             // quotes the range and not the enabled state.
             add(m, pkg("b.mod")).dependencies = {{"a.mod", ">=2.0.0"}};
         }},
        {"b.mod requires enabled package a.mod",
         [](ModPackageManager& m, const fs::path&) {
             // The dependency is installed and "*" accepts its version, but its one feature is
             // off. This separates "requires enabled package" from the version refusal above.
             add(m, pkg("a.mod", "1.0.0", false));
             ModPackage& b = add(m, pkg("b.mod"));
             b.dependencies = {{"a.mod", "*"}};
             b.patches = {literal(0x80010000u, {1}, {2})};
         }},
        {"a.mod conflicts with b.mod",
         [](ModPackageManager& m, const fs::path&) {
             // Only a.mod declares the conflict. One side is enough, and it is reported once.
             add(m, pkg("a.mod")).conflicts = {"b.mod"};
             add(m, pkg("b.mod"));
         }},
        {"a.mod/main: invalid value for level",
         [](ModPackageManager& m, const fs::path&) {
             add(m, pkg("a.mod")).options = {int_option("level", 0, 10, 3)};
             // One above the maximum of 10. The value is refused, not clamped or replaced by the
             // default of 3.
             set_value(m, "a.mod", "level", "11");
         }},
        {"a.mod: built-in resolver is unavailable: x",
         [](ModPackageManager& m, const fs::path&) { add(m, pkg("a.mod")).resolver = "builtin:x"; }},
        {"dependency cycle includes a.mod",
         [](ModPackageManager& m, const fs::path&) {
             // Each package requires the other, and both would otherwise pass the dependency
             // checks. The cycle is reported once, naming one member.
             add(m, pkg("a.mod")).dependencies = {{"b.mod", "*"}};
             add(m, pkg("b.mod")).dependencies = {{"a.mod", "*"}};
         }},
        {"a.mod/main: overlay payload changed after installation",
         [](ModPackageManager& m, const fs::path& dir) {
             ModOverlay o;
             o.feature = "main";
             o.target = ModPatchTarget::disc_user;
             o.file = dir / "payload.bin";
             // Matches the length of the file, so it is the digest and not the size that gives the
             // change away.
             o.size = 8;
             o.sha256 = fingerprint_text("12345679");  // what was installed; the file has changed since
             add(m, pkg("a.mod")).overlays = {o};
         }},
        {"a.mod/main: trusted plugin is unavailable: psx.none",
         [](ModPackageManager& m, const fs::path&) { add(m, pkg("a.mod")).plugins = {{"main", "psx.none"}}; }},
        {"a.mod/main: required resource not selected: donor",
         [](ModPackageManager& m, const fs::path&) {
             ModResource r;
             r.feature = "main";
             r.id = "donor";
             r.label = "Donor";
             // Neither a default file nor a selected path exists, which is an error because the
             // resource is required.
             r.required = true;
             add(m, pkg("a.mod")).resources = {r};
         }},
    };
    for (const auto& c : cases) {
        ModPackageManager m;
        c.setup(m, dir.path);
        const ModResolution plan = m.resolve("SLUS-00001", "", "");
        EXPECT_FALSE(plan.ok) << c.message;
        // Compares the whole list, so a refusal must not drag follow-on errors from later phases
        // behind it.
        EXPECT_EQ(plan.errors, std::vector<std::string>{c.message});
        EXPECT_TRUE(plan.fingerprint.empty());
        // A failed plan is emptied of everything that could be applied. The fields that do survive
        // a failure are covered by the next test.
        EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() && plan.plugins.empty() &&
                    plan.resources.empty() && plan.selections.empty())
            << c.message;
    }
}

TEST_F(ModPlanFixture, AFailedPlanKeepsImplicitFeaturesAndDiagnostics) {
    ModPackageManager m;
    ModPackage base = pkg("a.mod", "1.0.0", false);
    // The feature is off by default, so it can become active only through the requirement that
    // b.mod declares below. That is what makes it implicit.
    base.features[0].id = "core";
    add(m, base);
    ModPackage& b = add(m, pkg("b.mod"));
    ModFeatureRequirement r;
    r.feature = "main";
    r.package = "a.mod";
    r.requires_feature = "core";
    r.version = "*";
    b.requirements = {r};
    b.plugins = {{"main", "test.alpha"}};
    ModPackage& c = add(m, pkg("c.mod"));
    // Two separate faults: test.alpha is already claimed by b.mod, and psx.none is not registered.
    // Both must be reported, so an unavailable plugin does not stop the cross-check from running.
    c.plugins = {{"main", "test.alpha"}, {"main", "psx.none"}};

    const ModResolution plan = m.resolve("SLUS-00001", "", "");
    EXPECT_FALSE(plan.ok);
    ASSERT_EQ(plan.implicit_features.size(), 1u);
    EXPECT_EQ(plan.implicit_features[0].package + "/" + plan.implicit_features[0].feature, "a.mod/core");
    // One diagnostic for two errors: the collision has a contested resource to describe, the
    // unavailable plugin does not.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:test.alpha");
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"c.mod/main: trusted plugin is unavailable: psx.none",
                                                      "c.mod/main collides at plugin:test.alpha with b.mod/main"}));
}

TEST_F(ModPlanFixture, ActivationEdges) {
    ModPackageManager m;
    add(m, pkg("a.mod", "1.0.0", false)).targets = {{"OTHER", "", ""}};  // all off: silent, never "does not target"
    add(m, pkg("b.mod")).patches = {literal(0x80010000u, {1}, {1})};     // "*" with no digests: any image
    m.selections["z.gone"].enabled = true;                                 // not installed at all: ignored
    const ModResolution plan = m.resolve("ANY-12345", "e", "d");
    ASSERT_TRUE(plan.ok) << plan.errors.front();
    ASSERT_EQ(plan.packages.size(), 1u);
    EXPECT_EQ(plan.packages[0]->id, "b.mod");
    ASSERT_EQ(plan.writes.size(), 1u) << "a literal equal to its guard is still written";
    EXPECT_EQ(plan.writes[0].replacement, std::vector<uint8_t>{1});
    // The selection of the missing package is carried through into the plan even though it has no
    // effect on which packages are active.
    EXPECT_EQ(plan.selections.count("z.gone"), 1u);
}

// --- Patch encoding ---

TEST(ModPlanEncoding, Table) {
    // Two little-endian instruction words. Each keeps its 16-bit immediate in its first two bytes,
    // so the halves of a 32-bit value lie at offsets 0 and 4, and the other bytes must be left as
    // they are.
    const std::vector<uint8_t> lui_ori = {0x34, 0x12, 0x08, 0x3C, 0x78, 0x56, 0x08, 0x35};  // lui t0,0x1234; ori t0,t0,0x5678
    // Covers when an option value is refused, when it gives a write, and when it is dropped. The
    // range check follows the addend: 255 + 1 does not fit a u8, while -1 + 1 encodes as 0. A
    // result equal to the guard gives no write unless omit_when_default is set, in which case
    // being the default value is what drops it.
    const struct {
        const char* why;
        ModPatch patch;
        const char* value;  // stored for the option "level", or null for its default
        std::vector<uint8_t> replacement;  // of the one write, or empty
        std::vector<ModResolution::Write::Field> fields;
        const char* error;  // or null; no write then
    } cases[] = {
        {"u8 255 + 1 is out of range", from_option("level", ModValueEncoding::u8, {0}, 1), "255", {}, {},
         "a.mod/main: could not encode replace_from option level"},
        {"u8 -1 + 1 encodes 0", from_option("level", ModValueEncoding::u8, {9}, 1), "-1", {0}, {}, nullptr},
        {"leading zero", from_option("level", ModValueEncoding::u8, {0}), "007", {}, {},
         "a.mod/main: could not encode replace_from option level"},
        {"plus sign", from_option("level", ModValueEncoding::u8, {0}), "+7", {}, {},
         "a.mod/main: could not encode replace_from option level"},
        {"canonical", from_option("level", ModValueEncoding::u8, {0}), "7", {7}, {}, nullptr},
        {"u16le at an offset", [] {
             ModPatch p = from_option("level", ModValueEncoding::u16le, {1, 2, 3, 4});
             // The two bytes before the offset come from the guard, and 4660, which is 0x1234,
             // follows as 34 12.
             p.replace_offset = 2;
             return p;
         }(), "4660", {1, 2, 0x34, 0x12}, {}, nullptr},
        {"addend overflow", from_option("level", ModValueEncoding::u32le, {0, 0, 0, 0}, INT64_MAX), "1", {}, {},
         "a.mod/main: could not encode replace_from option level"},
        {"LUI/ORI equal to the guard is dropped", from_option("level", ModValueEncoding::mips_lui_ori_u32, lui_ori),
         "305419896", {}, {}, nullptr},
        {"... and kept with omit_when_default",
         from_option("level", ModValueEncoding::mips_lui_ori_u32, lui_ori, 0, true), "305419896", lui_ori, {}, nullptr},
        {"omit_when_default drops the default", from_option("level", ModValueEncoding::u8, {0}, 0, true), nullptr, {},
         {}, nullptr},
        {"sparse LUI/ORI with the upper half in place gives the lower piece", [&] {
             ModPatch p = literal(0x80010000u, lui_ori, {});
             // ORI zero-extends its immediate, so the low half ABCD needs no carry into LUI and
             // the upper half stays 1234. That piece equals the guard and is dropped, leaving just
             // the two bytes at offset 4.
             p.fields = {{0, {}, "level", ModValueEncoding::mips_lui_ori_u32, 0}};
             return p;
         }(), "305441741", {}, {{4, {0xCD, 0xAB}}}, nullptr},  // 0x1234ABCD
        {"sparse pieces equal to the guard go, the rest sorted", [] {
             ModPatch p = literal(0x80010000u, {0, 0, 0, 0}, {});
             // With level 6 and an addend of 1, offset 0 becomes 7. The piece at offset 2 writes
             // the 0 already guarded there and goes. The remaining two come out in offset order,
             // not in the order listed.
             p.fields = {{3, {5}, "", ModValueEncoding::u8, 0}, {2, {0}, "", ModValueEncoding::u8, 0},
                         {0, {}, "level", ModValueEncoding::u8, 1}};
             return p;
         }(), "6", {}, {{0, {7}}, {3, {5}}}, nullptr},
        {"sparse field out of range", [] {
             ModPatch p = literal(0x80010000u, {0, 0}, {});
             // The first field would need 256 in one byte. The second is fine on its own, but one
             // failing field discards the whole write.
             p.fields = {{0, {}, "level", ModValueEncoding::u8, 0}, {1, {1}, "", ModValueEncoding::u8, 0}};
             return p;
         }(), "256", {}, {}, "a.mod/main: could not encode sparse field option level"},
        {"sparse pieces all in place", [] {
             ModPatch p = literal(0x80010000u, {1, 2}, {});
             // The one piece writes the 2 that the guard already has at offset 1. With no pieces
             // left there is no write at all, and no error either.
             p.fields = {{1, {2}, "", ModValueEncoding::u8, 0}};
             return p;
         }(), nullptr, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        ModPackage p = pkg("a.mod");
        // The range is wide on purpose, so values such as -1, 256 and 305419896 lie within the
        // option's own limits and any refusal comes from the encoding.
        p.options = {int_option("level", -100, 1000000000, 3)};
        p.patches = {c.patch};
        ModSelection s;
        // Without a stored value the selection stays empty and the encoder falls back to the
        // option's default, 3.
        if (c.value) s.features["main"].values["level"] = c.value;
        ModResolution plan;
        collect_patch_writes(p, s, plan);
        if (c.error) {
            EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.why;
            EXPECT_TRUE(plan.writes.empty()) << c.why;
            continue;
        }
        EXPECT_TRUE(plan.errors.empty()) << c.why;
        // A row with neither a replacement nor fields expects silence: no error and no write.
        if (c.replacement.empty() && c.fields.empty()) {
            EXPECT_TRUE(plan.writes.empty()) << c.why;
            continue;
        }
        ASSERT_EQ(plan.writes.size(), 1u) << c.why;
        EXPECT_EQ(plan.writes[0].replacement, c.replacement) << c.why;
        ASSERT_EQ(plan.writes[0].fields.size(), c.fields.size()) << c.why;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(plan.writes[0].fields[i].offset, c.fields[i].offset) << c.why;
            EXPECT_EQ(plan.writes[0].fields[i].bytes, c.fields[i].bytes) << c.why;
        }
    }
}

TEST(ModPlanEncoding, SelectionAndOrder) {
    ModPackage p = pkg("a.mod");
    p.options = {int_option("level", -10, 20, 3)};
    ModPatch guarded = literal(0x100, {0}, {1});
    guarded.has_when_integer = true;
    guarded.when_integer_option = "level";
    guarded.when_integer_op = ModIntegerPredicateOp::le;
    guarded.when_integer_value = 10;
    // Listed out of order, with two patches sharing order 5, so both the sort and its stability
    // show in the resulting addresses.
    p.patches = {literal(0x300, {0}, {3}, 5), literal(0x200, {0}, {2}, -1), literal(0x400, {0}, {4}, 5), guarded};
    // Returns the addresses in the order the writes were produced, after checking that no level
    // value causes an error, including the one that is not a number.
    const auto addresses = [&](const char* level) {
        ModSelection s;
        s.features["main"].values["level"] = level;
        ModResolution plan;
        collect_patch_writes(p, s, plan);
        EXPECT_TRUE(plan.errors.empty()) << level;
        std::vector<uint64_t> out;
        for (const ModResolution::Write& w : plan.writes) out.push_back(w.address);
        return out;
    };
    // order -1 first; equal orders keep manifest order; the guarded patch has order 0.
    EXPECT_EQ(addresses("10"), (std::vector<uint64_t>{0x200, 0x100, 0x300, 0x400}));
    // The comparison is signed: -3 is below the limit of 10, so the guarded patch at 0x100 stays.
    EXPECT_EQ(addresses("-3"), (std::vector<uint64_t>{0x200, 0x100, 0x300, 0x400}));
    // The first value above the limit. Together with the "10" case it shows that the bound is
    // inclusive.
    EXPECT_EQ(addresses("11"), (std::vector<uint64_t>{0x200, 0x300, 0x400}));
    EXPECT_EQ(addresses("x"), (std::vector<uint64_t>{0x200, 0x300, 0x400})) << "not an integer: dropped silently";
}

// --- Cross-checks ---

TEST(ModPlanChecks, WritesAndOverlays) {
    const uint64_t A = 0x80012340u;
    // Later entries are checked against those already kept, and the one that loses is removed.
    // Ranges in messages are half-open, so 0x80012342-0x80012343 is one byte. In the differing
    // guard case the written bytes already differ at A+1, yet the guard at A+2 is what gets
    // reported, because a guard mismatch takes precedence.
    const struct {
        const char* why;
        std::vector<ModResolution::Write> writes;
        std::vector<ModResolution::Overlay> overlays;
        // Counts what is left after the check. Exact repeats merge into one. Overlays with equal
        // bytes but another stock digest both stay: of s1, s2, s2 the first two are kept and the
        // third merges into the second.
        size_t kept_writes;
        size_t kept_overlays;
        const char* error;  // or null
        // Null beside an error means that no diagnostic is expected. This is the case for
        // malformed writes, which have no second package to name.
        const char* resource;
    } cases[] = {
        {"one write from two packages is kept once", {full(A, {1, 2}, {3, 4}, "a.mod"), full(A, {1, 2}, {3, 4}, "b.mod")},
         {}, 1, 0, nullptr, nullptr},
        {"agreeing guards, disjoint pieces",
         {sparse(A, {1, 2, 3, 4}, {{0, {9}}}, "a.mod"), sparse(A + 2, {3, 4}, {{1, {8}}}, "b.mod")}, {}, 2, 0, nullptr,
         nullptr},
        {"a full and a sparse write agreeing on the shared byte",
         {full(A, {1, 2}, {5, 6}, "a.mod"), sparse(A, {1, 2}, {{1, {6}}}, "b.mod")}, {}, 2, 0, nullptr, nullptr},
        {"a guard differing at A+2 (written bytes differ too)",
         {full(A, {1, 2, 3, 4}, {5, 5, 5, 5}, "a.mod"), full(A + 1, {2, 0, 4}, {6, 6, 6}, "b.mod")}, {}, 1, 0,
         "b.mod/main has an incompatible guard at main_exe:0x80012342-0x80012343 with a.mod/main",
         "main_exe:0x80012342-0x80012343"},
        {"a differing written byte",
         {full(A, {1, 2}, {5, 6}, "a.mod"), sparse(A, {1, 2}, {{1, {7}}}, "b.mod")}, {}, 1, 0,
         "b.mod/main collides at main_exe:0x80012341-0x80012342 with a.mod/main", "main_exe:0x80012341-0x80012342"},
        {"separate targets never meet",
         {full(A, {1}, {2}, "a.mod"), [&] {
              ModResolution::Write w = full(A, {9}, {8}, "b.mod");
              // Same address, but different guard and bytes. On one target this would be refused,
              // so the case passes only because targets are compared separately.
              w.target = ModPatchTarget::disc_raw;
              return w;
          }()},
         {}, 2, 0, nullptr, nullptr},
        {"a short replacement", {full(A, {1, 2}, {3}, "a.mod")}, {}, 0, 0, "a.mod/main: resolver emitted invalid write",
         nullptr},
        {"overlapping sparse fields", {sparse(A, {1, 2, 3}, {{0, {1, 2}}, {1, {5}}}, "a.mod")}, {}, 0, 0,
         "a.mod/main: resolver emitted invalid write", nullptr},
        {"an overlay against a write's piece",
         {[&] {
             // The overlay starts one byte earlier, at 0xFFF. Its second byte, 3, agrees with the
             // write at 0x1000, while its third, 9, meets a 4 at 0x1001. The write is kept and the
             // overlay dropped.
             ModResolution::Write w = full(0x1000, {1, 2}, {3, 4}, "a.mod");
             w.target = ModPatchTarget::disc_user;
             return w;
         }()},
         {{ModPatchTarget::disc_user, 0xFFF, {7, 3, 9}, "p", "s", "b.mod", "main"}}, 1, 0,
         "b.mod/main collides at disc_user:0x1001-0x1002 with a.mod/main", "disc_user:0x1001-0x1002"},
        {"an overlay repeating a kept one with another stock digest",
         {},
         {{ModPatchTarget::disc_raw, 0x10, {1, 2}, "p", "s1", "a.mod", "main"},
          {ModPatchTarget::disc_raw, 0x10, {1, 2}, "p", "s2", "b.mod", "main"},
          {ModPatchTarget::disc_raw, 0x10, {1, 2}, "p", "s2", "c.mod", "main"}},
         0, 2, nullptr, nullptr},
        {"overlays differing in one byte",
         {},
         {{ModPatchTarget::disc_raw, 0x10, {1, 2, 3}, "p", "s", "a.mod", "main"},
          {ModPatchTarget::disc_raw, 0x11, {2, 4}, "p", "s", "b.mod", "main"}},
         0, 1, "b.mod/main collides at disc_raw:0x12-0x13 with a.mod/main", "disc_raw:0x12-0x13"},
    };
    for (const auto& c : cases) {
        ModResolution plan;
        plan.writes = c.writes;
        plan.overlays = c.overlays;
        // Edits the plan in place, removing merged and refused entries, so the case's lists are
        // copied into a new plan first.
        check_plan_conflicts(plan);
        EXPECT_EQ(plan.writes.size(), c.kept_writes) << c.why;
        EXPECT_EQ(plan.overlays.size(), c.kept_overlays) << c.why;
        if (!c.error) {
            EXPECT_TRUE(plan.errors.empty()) << c.why << ": " << plan.errors.front();
            continue;
        }
        EXPECT_EQ(plan.errors, std::vector<std::string>{c.error}) << c.why;
        if (c.resource) {
            ASSERT_EQ(plan.diagnostics.size(), 1u) << c.why;
            EXPECT_EQ(plan.diagnostics[0].resource, c.resource) << c.why;
            // The other package is the one whose entry was kept, which in these cases comes first.
            EXPECT_EQ(plan.diagnostics[0].other_package, "a.mod") << c.why;
        } else {
            EXPECT_TRUE(plan.diagnostics.empty()) << c.why;
        }
    }
    ModResolution first;
    first.writes = {full(A, {1}, {2}, "a.mod"), full(A, {1}, {2}, "b.mod")};
    check_plan_conflicts(first);
    EXPECT_EQ(first.writes.at(0).package, "a.mod") << "the repeat is owned by the first";
}

TEST(ModPlanChecks, PluginsAndDerivedDiscs) {
    ModResolution plan;
    // The second entry repeats the first from the same package and feature, so it merges silently.
    // The third claims the same id from another package and is a collision. Four entries therefore
    // shrink to two.
    plan.plugins = {{"psx.bezel", "a.mod", "main"}, {"psx.bezel", "a.mod", "main"}, {"psx.bezel", "b.mod", "f"},
                    {"psx.other", "b.mod", "f"}};
    // Two packages each supply a whole disc, which cannot be combined even though the patches
    // differ. The error names both.
    plan.derived_discs = {{"x.vcdiff", {}, "", 1, "", "a.mod"}, {"y.vcdiff", {}, "", 1, "", "b.mod"}};
    check_plan_conflicts(plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"more than one derived-disc provider is active: a.mod, b.mod",
                                                      "b.mod/f collides at plugin:psx.bezel with a.mod/main"}));
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[1].id, "psx.other");
    EXPECT_EQ(plan.derived_discs.size(), 2u) << "kept until the failed plan is emptied";
}

TEST_F(ModPlanFixture, BuiltInResolverWrites) {
    // Returns success with a write whose guard has two bytes and whose replacement has one.
    // Resolver output goes through the same validity check as other writes, so the plan still
    // fails.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.short", [](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& context,
                         std::vector<ModResolution::Write>& writes, std::vector<std::string>&) {
            // The context must already list the package being resolved as active when its resolver
            // runs.
            EXPECT_EQ(context.active_packages.count(p.id), 1u);
            writes.push_back(full(0x80010000u, {1, 2}, {3}, p.id));
            return true;
        }));
    // Reports failure without adding a message, so resolution has to supply a general one of its
    // own.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.silent", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                          std::vector<ModResolution::Write>&, std::vector<std::string>&) { return false; }));
    ModPackageManager m;
    add(m, pkg("a.mod")).resolver = "builtin:test.short";
    EXPECT_EQ(m.resolve("G", "", "").errors, std::vector<std::string>{"a.mod/main: resolver emitted invalid write"});
    // Removes the first package so that the second resolve() reports the silent resolver alone.
    m.catalog.clear();
    add(m, pkg("a.mod")).resolver = "builtin:test.silent";
    EXPECT_EQ(m.resolve("G", "", "").errors, std::vector<std::string>{"a.mod: built-in resolver failed"});
    // TearDown clears the plugins but not the resolvers, so they are removed here to keep them
    // from reaching later tests.
    mod_clear_builtin_resolvers_for_tests();
}

// --- Constraints, as resolution reports them ---

TEST(ModPlanConstraints, Messages) {
    ModPackage p = pkg("a.mod");
    ModFeature wide;
    wide.id = "wide";
    // The name and the option's label differ from their ids so that the messages show which is
    // used: "Widescreen Mode" for things that exist, and the bare id "extra" for a feature that
    // does not.
    wide.name = "Widescreen";
    wide.default_enabled = true;
    p.features.push_back(wide);
    ModOption mode = int_option("mode", 0, 3, 1, "wide");
    mode.label = "Mode";
    p.options = {mode};
    ModConstraint odd = mods_fixture::needs_feature("main", "wide", "", "");
    // Takes a constraint that is otherwise met and gives it a kind the checker does not know. It
    // must count as unmet and say so, not pass by default.
    odd.kind = ModConstraintKind(5);
    const struct {
        ModConstraint constraint;
        const char* message;  // null: holds
    } cases[] = {
        {mods_fixture::needs_feature("main", "extra", "", ""), "requires extra to be enabled"},
        {mods_fixture::needs_feature("main", "wide", "mode", "2"), "requires Widescreen Mode = 2"},
        {mods_fixture::needs_feature("main", "wide", "mode", "1"), nullptr},
        {odd, "unsupported constraint kind"},
        {mods_fixture::needs_feature("gone", "extra", "", ""), nullptr},  // no such owner
    };
    // An empty selection, so defaults apply: main and wide are on and mode is 1. Asking for mode 2
    // therefore fails and asking for mode 1 holds.
    ModSelection s;
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(runtime_constraint_satisfied(p, s, c.constraint, &message), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
    }
    // Marks the enabled state as explicitly chosen while leaving the state itself at its initial
    // value, which reads as off and overrides the feature's default.
    s.features["main"].enabled_set = true;  // main off: its constraints hold
    // The same constraint failed above. It also shows that a caller who wants no message may pass
    // null.
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, cases[0].constraint, nullptr));

    ModPackageManager m;
    // Through the manager the same text comes back with the package and owning feature in front.
    add(m, p).constraints = {cases[1].constraint};
    EXPECT_EQ(m.resolve("G", "", "").errors, std::vector<std::string>{"a.mod/main: requires Widescreen Mode = 2"});
}

}  // namespace
