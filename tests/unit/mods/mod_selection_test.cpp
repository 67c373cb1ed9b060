// The selection interface, the effective values under a selection, the effective selections
// across packages, the version rules and version removal. Packages are built in memory and put
// into the catalog directly, so each case shows only what it is about.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "mods/selection_rules.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;

// The display name falls back to the id. Give one where a message is tested, because requirement
// messages print the name when it differs.
ModFeature feat(const std::string& id, bool on = false, const std::string& name = "") {
    ModFeature f;
    f.id = id;
    f.name = name.empty() ? id : name;
    f.default_enabled = on;
    return f;
}

// The default is stored as text, like the values a selection holds, so tests compare option values
// with strings such as "4".
ModOption integer(const std::string& feature, const std::string& id, int64_t min, int64_t max, int64_t step,
                  int64_t value, const std::string& label = "") {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label.empty() ? id : label;
    o.type = ModOptionType::integer;
    o.min = min;
    o.max = max;
    o.step = step;
    o.default_value = std::to_string(value);
    return o;
}

using mods_fixture::needs_feature;

// The options are listed from lowest to highest: each value must be no greater than the next.
ModConstraint ordered(const std::string& feature, std::vector<std::string> options) {
    ModConstraint c;
    c.feature = feature;
    c.kind = ModConstraintKind::ordered_integer;
    c.options = std::move(options);
    return c;
}

// This is a requirement on a feature of another package, unlike needs_feature, which links two
// features of one package. The default version "*" accepts whatever version is selected there.
ModFeatureRequirement needs(const std::string& feature, const std::string& package, const std::string& wanted,
                            const std::string& version = "*") {
    ModFeatureRequirement r;
    r.feature = feature;
    r.package = package;
    r.requires_feature = wanted;
    r.version = version;
    return r;
}

// The directory stays empty, which is enough for tests of selections. Tests that touch files set
// it themselves.
ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.name = id;
    p.features = std::move(features);
    return p;
}

// Marking the feature as legacy is what makes the package switchable as a whole, through
// set_enabled and set_option, where other packages need a feature id.
ModPackage legacy(const std::string& id, const std::string& version) {
    ModFeature f = feat("legacy");
    f.legacy = true;
    ModPackage p = package(id, version, {f});
    p.options.push_back(integer("legacy", "speed", 0, 4, 1, 1));
    return p;
}

ModPackage& add(ModPackageManager& m, ModPackage p) {
    // The slot is looked up in its own statement, while p still has its id and version. After the
    // move below, those strings could no longer serve as keys. A package already stored under the
    // same version is replaced, and the returned reference lets a test edit the catalog's copy in
    // place.
    ModPackage& stored = m.catalog[p.id][p.version];
    stored = std::move(p);
    return stored;
}

// Callers pass the call that fills error and error itself in one argument list. That works in
// either order of evaluation, because error is taken by reference and read in the body, after the
// call has finished.
std::string err(bool ok, const std::string& error) { return ok ? "ok" : error; }

// Numeric parts compare as numbers, so 1.2.3 is below 1.10.0 and 01.0.0 equals 1.0.0. A
// pre-release is below its release. As soon as one side is no version, both are compared as plain
// text.
TEST(ModVersions, Order) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.2.3", "1.10.0", -1},
        {"2.0.0", "2.0.0", 0},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-beta", "1.0.0-alpha.99", 1},
        {"1.0.0-alpha.10", "1.0.0-alpha.2", -1},  // pre-releases compare as texts
        {"1.0", "1.0.0", -1},                     // not a version: plain texts
        {"1.0.0+build", "1.0.0", 1},              // "+" is nothing special, so no version either
        {"01.0.0", "1.0.0", 0},
        {"1.0.0-a", "1.0.0-ab", -1},
    };
    for (const auto& c : cases) {
        const int got = compare_semver(c.a, c.b);
        // The comparison promises a sign and no particular size, so the result is reduced to -1, 0
        // or 1 before it is checked.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// An empty requirement and "*" accept everything, and a bare version means equality. "^1.2.0"
// means at least 1.2.0 with the same major number, so 1.9.0 passes, 1.1.9 is too low and 2.0.0 too
// high. A pre-release fails ">=" on its own release, since it orders below it.
TEST(ModVersions, Requirements) {
    const struct {
        const char* version;
        const char* requirement;
        bool met;
    } cases[] = {
        {"0.0.1", "", true},
        {"9.9.9", "*", true},
        {"1.0.0", ">=1.0.0", true},
        {"1.2.3", ">=1.0.0", true},
        {"1.0.0-rc1", ">=1.0.0", false},
        {"1.9.9", "<2.0.0", true},
        {"2.0.0", "<2.0.0", false},
        {"2.0.0", "<=2.0.0", true},
        {"2.0.1", ">2.0.0", true},
        {"1.2.0", "^1.2.0", true},
        {"1.9.0", "^1.2.0", true},
        {"2.0.0", "^1.2.0", false},
        {"1.1.9", "^1.2.0", false},
        {"0.9.0", "^0.2.0", true},  // no special rule for major 0
        {"1.0.0", "1.0.0", true},
        {"1.0.1", "1.0.0", false},
        {"1.0.0", "=1.0.0", false},  // no "=" operator
        {"1.0.0", "~1.0.0", false},
        {"1.0.0", ">= 1.0.0", true},  // " 1.0.0" is no version: compared as texts, "1" > " "
        {"1.0.0", "<= 1.0.0", false},
    };
    // An unknown prefix such as "=" or "~" stays part of the text, so the requirement falls to the
    // equality rule and does not match.
    for (const auto& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.met) << c.version << " " << c.requirement;
}

TEST(ModSelectionVersions, HighestUnlessChosen) {
    ModPackageManager m;
    add(m, package("p", "1.9.0", {feat("f")}));
    add(m, package("p", "1.10.0", {feat("f")}));
    // The pre-release goes in last and must still lose to 1.10.0, so the choice follows the
    // version order and not the order of insertion. 1.9.0 covers the other trap, since it would
    // win a comparison as text.
    add(m, package("p", "1.10.0-rc.1", {feat("f")}));
    ASSERT_NE(m.selected_package("p"), nullptr);
    EXPECT_EQ(m.selected_package("p")->version, "1.10.0");

    std::string error;
    EXPECT_EQ(err(m.select_version("p", "2.0.0", &error), error), "package version is not installed");
    EXPECT_EQ(err(m.select_version("q", "1.9.0", &error), error), "package version is not installed");
    ASSERT_TRUE(m.select_version("p", "1.9.0"));
    EXPECT_EQ(m.selected_package("p")->version, "1.9.0");
    // A refused choice must leave the earlier one as it was; the next line reads the stored
    // version to prove it.
    EXPECT_EQ(err(m.select_version("p", "2.0.0", &error), error), "package version is not installed");
    EXPECT_EQ(m.selections.at("p").version, "1.9.0");

    // The chosen version goes away: nothing falls back to another one.
    ASSERT_TRUE(m.set_feature_enabled("p", "f", true));
    // The version is taken straight out of the catalog, because the normal removal has its own
    // checks. The selection still names 1.9.0, so the package counts as having no version in use,
    // although 1.10.0 is there.
    m.catalog.at("p").erase("1.9.0");
    EXPECT_EQ(m.selected_package("p"), nullptr);
    EXPECT_FALSE(m.feature_enabled("p", "f"));
    EXPECT_EQ(err(m.set_feature_enabled("p", "f", true, &error), error), "unknown package feature");
    // Feature choices are kept by id and not by version. The switch made under 1.9.0 therefore
    // takes effect again as soon as an installed version with that id is selected.
    ASSERT_TRUE(m.select_version("p", "1.10.0"));
    EXPECT_TRUE(m.feature_enabled("p", "f"));  // the choice per feature id carried over
}

// A legacy package is switched as a whole and refuses the per-feature call, while a feature-style
// package refuses the whole-package calls. The message tells the two cases apart from a package
// that is not installed.
TEST(ModSelectionLegacy, PackageSwitchAndValues) {
    ModPackageManager m;
    add(m, legacy("old", "1.0.0"));
    add(m, package("new", "1.0.0", {feat("f")}));
    std::string error;
    EXPECT_EQ(err(m.set_enabled("none", true, &error), error), "package is not installed");
    EXPECT_EQ(err(m.set_enabled("new", true, &error), error), "feature-style packages must be enabled per feature");
    // Refused calls must not leave an empty record behind, because a stored selection without a
    // package would later show up as dormant.
    EXPECT_TRUE(m.selections.empty());
    ASSERT_TRUE(m.set_enabled("old", true));
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));
    EXPECT_EQ(err(m.set_feature_enabled("old", "legacy", false, &error), error), "unknown package feature");

    EXPECT_EQ(err(m.set_option("new", "speed", "1", &error), error),
              "feature-style package options must name a feature");
    EXPECT_EQ(err(m.set_option("none", "speed", "1", &error), error), "package/version is not installed");
    EXPECT_EQ(err(m.set_option("old", "size", "1", &error), error), "unknown package option");
    // The option allows 0 to 4, so 5 is the first value above the range.
    EXPECT_EQ(err(m.set_option("old", "speed", "5", &error), error), "invalid option value");
    ASSERT_TRUE(m.set_option("old", "speed", "3"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "speed"), "3");
    // This version is not installed, so the call changes nothing. The result is not looked at
    // here, and the next line selects the real version.
    m.select_version("old", "9.0.0");
    ASSERT_TRUE(m.select_version("old", "1.0.0"));
    // select_version would refuse this version, so the record is edited directly to reach the
    // state where the chosen version has disappeared.
    m.selections["old"].version = "9.9.9";
    EXPECT_EQ(err(m.set_enabled("old", false, &error), error), "package/version is not installed");
}

// hud (options scale 0-4 step 2, low <= high), extra requires hud with scale 4, b requires a,
// c requires b, cycle1 and cycle2 require each other, bad requires a feature the package lacks.
ModPackage hud_package() {
    // Scale starts at 2 while extra needs 4, so enabling extra has to change a value as well as a
    // switch. Low starts at 1 and High at 5, which leaves room to break the order with a single
    // change.
    ModPackage p = package("pack", "1.0.0",
                           {feat("hud", false, "HUD"), feat("extra"), feat("a"), feat("b"), feat("c"), feat("d"),
                            feat("cycle1"), feat("cycle2"), feat("bad")});
    p.options = {integer("hud", "scale", 0, 4, 2, 2, "Scale"), integer("d", "low", 0, 9, 1, 1, "Low"),
                 integer("d", "high", 0, 9, 1, 5, "High")};
    p.constraints = {needs_feature("extra", "hud", "scale", "4"),
                     needs_feature("b", "a"),
                     needs_feature("c", "b"),
                     ordered("d", {"low", "high"}),
                     needs_feature("cycle1", "cycle2"),
                     needs_feature("cycle2", "cycle1"),
                     needs_feature("bad", "missing")};
    return p;
}

TEST(ModSelectionFeatures, RequirementsAndCascades) {
    ModPackageManager m;
    add(m, hud_package());
    std::string error;
    EXPECT_EQ(err(m.set_feature_enabled("pack", "nope", true, &error), error), "unknown package feature");

    // Enabling extra switches hud on with scale 4.
    ASSERT_TRUE(m.set_feature_enabled("pack", "extra", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("pack", "hud"));
    EXPECT_TRUE(m.selections.at("pack").features.at("hud").enabled_set);
    EXPECT_EQ(m.feature_option_value("pack", "hud", "scale"), "4");
    // 3 lies inside 0 to 4 but off the step of 2, so it is refused and the stored 4 remains.
    EXPECT_EQ(err(m.set_feature_option("pack", "hud", "scale", "3", &error), error), "invalid feature option value");
    EXPECT_EQ(m.feature_option_value("pack", "hud", "scale"), "4");
    // The changed option wins over the feature that depends on it: the call succeeds, hud stays on
    // and extra is switched off.
    ASSERT_TRUE(m.set_feature_option("pack", "hud", "scale", "2"));  // extra loses its requirement
    EXPECT_FALSE(m.feature_enabled("pack", "extra"));
    EXPECT_TRUE(m.feature_enabled("pack", "hud"));
    EXPECT_EQ(err(m.set_feature_option("pack", "hud", "size", "2", &error), error), "unknown feature option");

    // Disabling a switches off b (requires a) and c (requires b); d's only link is an order.
    ASSERT_TRUE(m.set_feature_enabled("pack", "c", true));
    ASSERT_TRUE(m.set_feature_enabled("pack", "d", true));
    EXPECT_TRUE(m.feature_enabled("pack", "a") && m.feature_enabled("pack", "b"));
    ASSERT_TRUE(m.set_feature_enabled("pack", "a", false));
    EXPECT_FALSE(m.feature_enabled("pack", "b"));
    EXPECT_FALSE(m.feature_enabled("pack", "c"));
    // The cascade leaves an explicit "off" in the record, so the feature does not drift back to
    // its default later.
    EXPECT_TRUE(m.selections.at("pack").features.at("c").enabled_set);
    EXPECT_TRUE(m.feature_enabled("pack", "d"));

    // An order broken by a new value: refused, the old value stays.
    EXPECT_EQ(err(m.set_feature_option("pack", "d", "low", "7", &error), error),
              "pack/d: Low must be less than or equal to High");
    EXPECT_EQ(m.feature_option_value("pack", "d", "low"), "1");

    // Each of the two needs the other, so enabling has to notice what is already being switched
    // on, or it would not come to an end.
    ASSERT_TRUE(m.set_feature_enabled("pack", "cycle1", true));
    EXPECT_TRUE(m.selections.at("pack").features.at("cycle1").enabled_set);
    EXPECT_TRUE(m.feature_enabled("pack", "cycle2"));

    // The copy is taken before the refused call. An equal number of feature records afterwards
    // shows that the attempt left none behind for bad.
    const ModSelection before = m.selections.at("pack");
    EXPECT_EQ(err(m.set_feature_enabled("pack", "bad", true, &error), error),
              "bad: has an invalid feature requirement");
    EXPECT_EQ(m.selections.at("pack").features.size(), before.features.size());
    EXPECT_FALSE(m.feature_enabled("pack", "bad"));
}

TEST(ModSelectionFeatures, ConstraintMessages) {
    ModPackageManager m;
    // p refers to the catalog's own copy, so the constraint added below is seen by everything that
    // reads the package.
    ModPackage& p = add(m, hud_package());
    // hud's own requirement message, through a selection where it fails.
    p.constraints.push_back(needs_feature("hud", "a"));
    std::string error;
    ModSelection s;
    // Both flags are set: enabled is the value, and enabled_set marks it as a choice that replaces
    // the feature's default.
    s.features["hud"].enabled = s.features["hud"].enabled_set = true;
    std::string feature, message;
    EXPECT_FALSE(package_constraints_satisfied(p, s, feature, message));
    EXPECT_EQ(feature + ": " + message, "hud: requires a to be enabled");
    // With a on, hud's own requirement holds and the check moves on to extra. hud is on, but Scale
    // still has its default 2, so the message names the value extra needs, using the display name
    // HUD and the label Scale.
    s.features["a"].enabled = s.features["a"].enabled_set = true;
    s.features["extra"].enabled = s.features["extra"].enabled_set = true;
    EXPECT_FALSE(package_constraints_satisfied(p, s, feature, message));
    EXPECT_EQ(feature + ": " + message, "extra: requires HUD Scale = 4");

    ModConstraint odd = needs_feature("a", "b");
    // A kind outside the enumeration must be refused, not taken as met. Its owner a is on in this
    // selection, since a constraint whose owner is off holds without being looked at.
    odd.kind = ModConstraintKind(7);
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, odd, &message));
    EXPECT_EQ(message, "unsupported constraint kind");
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, needs_feature("nothing", "missing"), &message));  // owner off: holds
    // This single check reports an absent feature as one that is not enabled. Enabling a feature
    // with such a requirement, as in the cascade test, is what calls it invalid.
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, needs_feature("a", "gone"), &message));
    EXPECT_EQ(message, "requires gone to be enabled");
}

TEST(ModSelectionFeatures, OptionsOfAFeatureThatIsOff) {
    ModPackageManager m;
    add(m, hud_package());
    // A value can be stored before the feature is used. It must neither switch the feature on nor
    // mark the switch as chosen.
    ASSERT_TRUE(m.set_feature_option("pack", "hud", "scale", "0"));
    EXPECT_FALSE(m.feature_enabled("pack", "hud"));
    EXPECT_FALSE(m.selections.at("pack").features.at("hud").enabled_set);
    EXPECT_EQ(m.feature_option_value("pack", "hud", "scale"), "0");
    // An undeclared option and an absent package both read as empty text, so a caller cannot tell
    // them from a stored empty value by the result alone.
    EXPECT_EQ(m.feature_option_value("pack", "hud", "nothing"), "");
    EXPECT_EQ(m.feature_option_value("absent", "hud", "scale"), "");
    // A stored empty text is the value, not the default.
    m.selections["pack"].features["d"].values["low"] = "";
    EXPECT_EQ(m.feature_option_value("pack", "d", "low"), "");
    EXPECT_EQ(m.feature_option_value("pack", "d", "high"), "5");
}

// A default path belongs to the package and must stay inside its folder, with the kind its format
// asks for. A path the user chooses may lie elsewhere, and is tested when it is set and not when
// it is read.
TEST(ModSelectionResources, PathsChosenAndDefault) {
    test_util::ScratchDir dir("mods_resources");
    const fs::path pkg_dir = dir.path / "installed" / "res" / "1.0.0";
    mods_fixture::write_file(pkg_dir / "data" / "readme.txt", "r");
    mods_fixture::write_file(dir.path / "outside" / "secret.txt", "s");
    fs::create_directories(pkg_dir / "folder");
    // The link itself is inside the package but leads out of it. Comparing path texts would let
    // the file through, so the default has to be resolved before it is judged.
    fs::create_directory_symlink(dir.path / "outside", pkg_dir / "out");
    // This file is what the default "../x" points to. Because it exists, an empty result for climb
    // comes from leaving the folder and not from a missing file.
    mods_fixture::write_file(pkg_dir.parent_path() / "x", "beside the package folder");

    ModPackageManager m(dir.path);
    ModPackage p = package("res", "1.0.0", {feat("f"), feat("g")});
    p.directory = pkg_dir;
    const auto resource = [](const std::string& id, const std::string& format, const std::string& def,
                             const std::string& shared = "") {
        ModResource r;
        r.feature = "f";
        r.id = id;
        r.label = id;
        r.format = format;
        r.default_path = def;
        r.shared_source = shared;
        return r;
    };
    // The first default is written with a backslash and must still find data/readme.txt, so
    // manifests with that separator work here too.
    p.resources = {resource("notes", "file", "data\\readme.txt"),       resource("dir", "folder", "folder"),
                   resource("wrong_kind", "folder", "data/readme.txt"), resource("climb", "file", "../x"),
                   resource("linked", "file", "out/secret.txt"),        resource("gone", "file", "data/none.txt"),
                   resource("disc", "psx-disc", "", "shared.disc")};
    add(m, p);
    ModPackage q = package("other", "1.0.0", {feat("f")});
    q.resources = {resource("disc", "psx-disc", "", "shared.disc")};
    add(m, q);

    EXPECT_EQ(m.feature_resource_path("res", "f", "notes"), pkg_dir / "data" / "readme.txt");
    EXPECT_EQ(m.feature_resource_path("res", "f", "dir"), pkg_dir / "folder");
    // Six different reasons give the same empty path: a file where a folder is due, a climb out of
    // the package, a link out of it, a missing file, a shared source that nobody has bound, and an
    // id that is not declared.
    for (const char* empty : {"wrong_kind", "climb", "linked", "gone", "disc", "none"})
        EXPECT_EQ(m.feature_resource_path("res", "f", empty), fs::path()) << empty;

    std::string error;
    const fs::path file = dir.path / "outside" / "secret.txt";
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "none", file, &error), error), "unknown feature resource");
    // The resource belongs to f. Naming g must fail, although the id exists in the same package.
    EXPECT_EQ(err(m.set_feature_resource_path("res", "g", "notes", file, &error), error), "unknown feature resource");
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "notes", "", &error), error), "resource path is empty");
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "dir", file, &error), error),
              "selected resource path is not a directory");
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "notes", dir.path, &error), error),
              "selected resource path is not a file");
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "notes", dir.path / "missing", &error), error),
              "selected resource path is not a file");
    // The byte E9 followed by a full stop is no valid UTF-8 sequence. The file is really created,
    // so its name is the one thing left to refuse it for.
    const fs::path latin1 = dir.path / "caf\xE9.txt";
    mods_fixture::write_file(latin1, "x");
    EXPECT_EQ(err(m.set_feature_resource_path("res", "f", "notes", latin1, &error), error),
              "resource path is not valid UTF-8");
    // None of the refused paths above may have created a selection record.
    EXPECT_TRUE(m.selections.empty());

    // The same file that was refused as a default through the link is accepted as a choice, since
    // a chosen path may point outside the package.
    ASSERT_TRUE(m.set_feature_resource_path("res", "f", "notes", file));
    EXPECT_EQ(m.feature_resource_path("res", "f", "notes"), file);
    // Choosing a path records no decision about the feature's switch, just as setting an option
    // does not.
    EXPECT_FALSE(m.selections.at("res").features.at("f").enabled_set);
    fs::remove(file);
    EXPECT_EQ(m.feature_resource_path("res", "f", "notes"), file);  // a chosen path is not tested again

    // A shared source: the path binds the source, not the feature.
    const fs::path bin = dir.path / "disc.bin";
    mods_fixture::write_file(bin, "d");
    // The path is stored once under the source's name. The feature's own record gets no entry, and
    // the package other, which names the same source, sees the path without any choice of its own.
    ASSERT_TRUE(m.set_feature_resource_path("res", "f", "disc", bin));
    EXPECT_EQ(m.source_bindings.at("shared.disc"), bin);
    EXPECT_EQ(m.selections.at("res").features.at("f").resources.count("disc"), 0u);
    EXPECT_EQ(m.feature_resource_path("other", "f", "disc"), bin);
}

// Nothing is bound to donor and a has no path of its own, so a path stored for another package
// with the same source is used. The paths do not exist on disk, so a stored choice is not tested
// here.
TEST(ModSelectionResources, UnboundSharedSourceTakesTheFirstChosenPath) {
    ModPackageManager m;
    const auto with_source = [](const std::string& id) {
        ModPackage p = package(id, "1.0.0", {feat("f")});
        ModResource r;
        r.feature = "f";
        r.id = "src";
        r.label = "Source";
        r.shared_source = "donor";
        p.resources.push_back(r);
        return p;
    };
    add(m, with_source("a"));
    add(m, with_source("b"));
    add(m, with_source("c"));
    // c is stored before b on purpose: if the order of insertion counted, the answer would be
    // /from/c.
    m.selections["c"].features["f"].resources["src"] = "/from/c";
    m.selections["b"].features["f"].resources["src"] = "/from/b";
    EXPECT_EQ(m.feature_resource_path("a", "f", "src"), fs::path("/from/b"));  // package id order
}

TEST(ModSelectionDormant, SelectionsWithoutAPackage) {
    ModPackageManager m;
    add(m, package("here", "1.0.0", {feat("f")}));
    // Indexing alone creates the records. They hold no choices, and an empty record is enough to
    // be listed when its package is absent.
    m.selections["here"];
    m.selections["away"];
    m.selections["gone"];
    // This leaves an id with no versions in the catalog. It must count as absent, so a test for
    // the id alone would miss it.
    m.catalog["gone"];  // an id whose last version went
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"away", "gone"}));
    // Once the package is back, its selection is no longer dormant; nothing in the selection
    // itself had to change.
    add(m, package("away", "1.0.0", {feat("f")}));
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"gone"}));
}

// e2e-style: base 1.4.0 and 2.0.0 with core; pack's hud requires base/core ^1.2.0.
struct Requirements {
    // The manager starts with base 1.4.0 chosen and hud on. Without that choice the highest
    // version, 2.0.0, would be used, and it fails ^1.2.0. base/core is left untouched, so the
    // tests can see it come on through hud's requirement.
    ModPackageManager m;
    Requirements() {
        add(m, package("base", "1.4.0", {feat("core"), feat("more")}));
        ModPackage two = package("base", "2.0.0", {feat("core"), feat("more")});
        add(m, two);
        ModPackage pack = package("pack", "1.0.0", {feat("hud"), feat("extra")});
        pack.requirements.push_back(needs("hud", "base", "core", "^1.2.0"));
        add(m, pack);
        m.select_version("base", "1.4.0");
        m.set_feature_enabled("pack", "hud", true);
    }
};

TEST(ModEffectiveSelections, ImplicitFeaturesAndDiagnostics) {
    Requirements t;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    // The result is a separate map. What a requirement switches on appears there and in the
    // implicit list, while the saved selections stay as the user left them, which is why
    // feature_enabled still says no below.
    std::map<std::string, ModSelection> eff = t.m.effective_selections(&implicit, &diagnostics, &errors);
    ASSERT_EQ(implicit.size(), 1u);
    EXPECT_EQ(implicit[0].package + " " + implicit[0].feature + " " + implicit[0].required_by_package + " " +
                  implicit[0].required_by_feature,
              "base core pack hud");
    EXPECT_TRUE(eff.at("base").features.at("core").enabled);
    EXPECT_TRUE(diagnostics.empty() && errors.empty());
    EXPECT_FALSE(t.m.feature_enabled("base", "core"));
    EXPECT_TRUE(t.m.feature_implicitly_enabled("base", "core"));
    // more sits in the same package as core but nothing requires it, so a requirement switches on
    // the named feature and not its whole package.
    EXPECT_FALSE(t.m.feature_implicitly_enabled("base", "more"));

    // Major 2 is outside ^1.2.0. The requirement must then be reported and not met halfway: core
    // stays out of the result and no implicit record is made.
    ASSERT_TRUE(t.m.select_version("base", "2.0.0"));
    // The list still holds the record of the first call. It is emptied so that the check below
    // speaks for the second call alone.
    implicit.clear();
    eff = t.m.effective_selections(&implicit, &diagnostics, &errors);
    EXPECT_TRUE(implicit.empty());
    ASSERT_EQ(diagnostics.size(), 1u);  // reported once, however many passes
    const ModResolution::Diagnostic& d = diagnostics[0];
    EXPECT_EQ(d.message, "pack/hud requires base/core, but base 2.0.0 does not satisfy ^1.2.0");
    EXPECT_EQ(d.resource, "requirement:base/core");
    EXPECT_EQ(d.package + " " + d.feature + " " + d.other_package + " " + d.other_feature, "pack hud base core");
    EXPECT_EQ(errors, std::vector<std::string>{d.message});
    EXPECT_FALSE(eff.at("base").features.count("core"));

    // The user's own choice: no implicit record, and not "implicitly enabled".
    ASSERT_TRUE(t.m.select_version("base", "1.4.0"));
    // core is now on by choice as well as by need. The choice takes precedence, so the requirement
    // has nothing left to switch on.
    ASSERT_TRUE(t.m.set_feature_enabled("base", "core", true));
    implicit.clear();
    t.m.effective_selections(&implicit);
    EXPECT_TRUE(implicit.empty());
    EXPECT_FALSE(t.m.feature_implicitly_enabled("base", "core"));
}

// The requirements of a fail for four different reasons, and the errors must come in the order in
// which they were declared. main is on by default, so all this happens without a saved selection
// for a.
TEST(ModEffectiveSelections, ReasonsAndChains) {
    ModPackageManager m;
    ModPackage a = package("a", "1.0.0", {feat("main", true)});
    a.options.push_back(integer("main", "mode", 0, 3, 1, 0));
    ModFeatureRequirement when = needs("main", "b", "f");
    // mode starts at 0, so this requirement is idle in the first half: it gives neither an
    // implicit feature nor an error.
    when.conditions["mode"] = "2";  // applies only while mode is 2
    a.requirements = {when, needs("main", "missing", "x"), needs("main", "chosen", "x"), needs("main", "c", "nope"),
                      needs("main", "c", "loops")};
    add(m, a);
    ModPackage b = package("b", "1.0.0", {feat("f"), feat("helper")});
    b.constraints.push_back(needs_feature("f", "helper"));
    b.requirements.push_back(needs("f", "c", "g"));  // a chain: once f is on, c's g follows
    add(m, b);
    ModPackage c = package("c", "1.0.0", {feat("g"), feat("loops")});
    c.constraints.push_back(needs_feature("loops", "absent"));
    add(m, c);
    add(m, package("chosen", "1.0.0", {feat("x")}));
    // The catalog holds 1.0.0 but the selection names 0.1.0. The message must say that the
    // selected version is missing, not that the package is.
    m.selections["chosen"].version = "0.1.0";

    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<std::string> errors;
    std::map<std::string, ModSelection> eff = m.effective_selections(&implicit, nullptr, &errors);
    EXPECT_TRUE(implicit.empty());
    // The last error carries a reason from inside c: loops exists there, but its own requirement
    // names a feature that c does not have, and that text is passed on behind the requiring
    // feature.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "a/main requires missing/x, but package missing is not in this build's mod catalog",
                          "a/main requires chosen/x, but the selected version of chosen is not installed",
                          "a/main requires c/nope, but c 1.0.0 has no feature nope",
                          "a/main requires c/loops, but loops: has an invalid feature requirement",
                      }));

    // With mode at 2 the condition holds. b/f comes on first, and then its own requirement brings
    // in c/g, so one pass over the requirements of a would not be enough.
    ASSERT_TRUE(m.set_feature_option("a", "main", "mode", "2"));
    implicit.clear();
    errors.clear();
    eff = m.effective_selections(&implicit, nullptr, &errors);
    ASSERT_EQ(implicit.size(), 2u);
    EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature, "b/f");
    EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature + " by " + implicit[1].required_by_package + "/" +
                  implicit[1].required_by_feature,
              "c/g by b/f");
    // helper is on in the result but has no implicit record, since the list has two entries.
    // Records are made for requirements between packages, not for those within one.
    EXPECT_TRUE(eff.at("b").features.at("helper").enabled);  // f's own requirement inside b
    // The four failures remain exactly as before; the requirement that is now active adds none.
    EXPECT_EQ(errors.size(), 4u);

    // The plan's values for the version the saved selection picks.
    ModResolution plan;
    plan.selections = eff;
    // The saved selection says 2 and the plan says 3. Reading 3 shows that the plan's values are
    // used and not the saved ones.
    plan.selections["a"].features["main"].values["mode"] = "3";
    EXPECT_EQ(m.feature_option_value(plan, "a", "main", "mode"), "3");
    EXPECT_EQ(m.feature_option_value(plan, "b", "f", "mode"), "");
    // The plan has no version of its own to offer: the saved selection names one that is not
    // installed, so there is no option to read.
    EXPECT_EQ(m.feature_option_value(plan, "chosen", "x", "mode"), "");
}

// A version is blocked when it is in use by an active feature, needed by one, or bundled. Each
// case differs from a removable neighbour in one respect, so the message shows which rule stopped
// it.
TEST(ModRemoveVersion, WhatBlocksIt) {
    test_util::ScratchDir dir("mods_remove");
    ModPackageManager m(dir.path);
    // The folder and one file are really created, because a removal deletes from disk. Bundled
    // packages go under the other root, as the folder check expects.
    const auto installed = [&](ModPackage p, ModPackageOrigin origin = ModPackageOrigin::installed) {
        p.origin = origin;
        p.directory =
            (origin == ModPackageOrigin::installed ? m.installed_root() : m.bundled_root()) / p.id / p.version;
        mods_fixture::write_file(p.directory / "manifest.toml", "x");
        add(m, p);
    };
    installed(package("base", "1.4.0", {feat("core")}));
    installed(package("base", "1.3.0", {feat("core")}));
    ModPackage pack = package("pack", "1.0.0", {feat("hud")});
    pack.requirements.push_back(needs("hud", "base", "core"));
    installed(pack);
    // dep has no saved selection and is active through its default alone, which is enough for its
    // dependencies to count.
    ModPackage dep = package("dep", "1.0.0", {feat("on", true)});
    dep.dependencies = {{"lib", "*"}, {"old", "<1.0.0"}};
    installed(dep);
    installed(package("lib", "1.0.0", {feat("x")}));
    installed(package("old", "1.0.0", {feat("x")}));
    installed(package("ship", "1.0.0", {feat("x")}), ModPackageOrigin::bundled);
    installed(package("quiet", "1.0.0", {feat("x")}));
    // A saved selection with every feature off must not protect a version: what counts is an
    // active feature.
    m.selections["quiet"].version = "1.0.0";
    ASSERT_TRUE(m.set_feature_enabled("pack", "hud", true));

    std::string error;
    const auto remove = [&](const std::string& id, const std::string& version) {
        return err(m.remove_version(id, version, &error), error);
    };
    // hud needs base/core, and 1.4.0 is the version in use because it is the highest installed.
    // 1.3.0 serves nobody, so it can be removed further down.
    EXPECT_EQ(remove("base", "1.4.0"), "cannot remove a version required by pack/hud");
    EXPECT_EQ(remove("pack", "1.0.0"), "cannot remove an active package version");
    EXPECT_EQ(remove("lib", "1.0.0"), "cannot remove a version required by dep");
    EXPECT_EQ(remove("ship", "1.0.0"), "cannot remove a bundled package; it ships with the game");
    EXPECT_EQ(remove("base", "9.0.0"), "package version is not installed");
    EXPECT_EQ(remove("nobody", "1.0.0"), "package version is not installed");

    EXPECT_EQ(remove("base", "1.3.0"), "ok");  // installed, but not the one in use
    EXPECT_FALSE(fs::exists(m.installed_root() / "base" / "1.3.0"));
    // old 1.0.0 does not meet dep's <1.0.0, so dep gains nothing from it and its removal is not
    // blocked.
    EXPECT_EQ(remove("old", "1.0.0"), "ok");    // dep asks for <1.0.0
    EXPECT_EQ(remove("quiet", "1.0.0"), "ok");  // selected, every feature off
    // With its last version gone, the id leaves the catalog as well. The selection is kept and
    // becomes dormant, so the user's choices survive a later reinstall.
    EXPECT_EQ(m.catalog.count("quiet"), 0u);
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"quiet"});

    // Only this root's installed/<id>/<version>.
    ModPackage stray = package("stray", "1.0.0", {feat("x")});
    // The catalog entry points to a folder outside the installed root. The removal compares it
    // with the place the id and version should have and refuses before anything is deleted, so
    // keep is still there afterwards.
    stray.directory = dir.path / "elsewhere";
    mods_fixture::write_file(stray.directory / "keep", "k");
    add(m, stray);
    EXPECT_EQ(remove("stray", "1.0.0"), "cannot remove package version: its folder " + stray.directory.string() +
                                            " is not " + (m.installed_root() / "stray" / "1.0.0").string());
    EXPECT_TRUE(fs::exists(stray.directory / "keep"));
}

// A manifest gives a boolean as true without quotes, while option values are texts. This test goes
// through the real scan, because the packages built in memory skip the conversion from the
// manifest.
TEST(ModManifestDefaults, BooleanDefaultThroughTheCatalog) {
    test_util::ScratchDir dir("mods_bool_default");
    mods_fixture::put_package(dir.path / "installed", "flags", "1.0.0",
                              mods_fixture::feature("f") +
                                  "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n"
                                  "default = true\n");
    ModPackageManager m(dir.path);
    ASSERT_TRUE(m.scan());
    EXPECT_EQ(m.feature_option_value("flags", "f", "on"), "true");
}

}  // namespace
