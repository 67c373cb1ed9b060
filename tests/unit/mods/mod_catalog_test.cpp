// The catalog of a mods folder: the two trees, what a scan admits and reports, and the move of
// the older "packages" tree into installed/.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "mods/selection_rules.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
using mods_fixture::feature;
using mods_fixture::put_package;
using mods_fixture::write_file;
namespace fs = std::filesystem;

struct Mods {
    test_util::ScratchDir dir{"mods_catalog"};
    ModPackageManager manager{dir.path};
    fs::path bundled() const { return dir.path / "bundled"; }
    fs::path installed() const { return dir.path / "installed"; }
    fs::path legacy() const { return dir.path / "packages"; }

    // "id version origin[ overrides]" per catalog entry.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        // Entries come out in the catalog's own order, and the tests compare whole vectors, so
        // their expectations also pin ids in ascending order and, under one id, "1.0.0" before
        // "2.0.0".
        for (const auto& [id, versions] : manager.catalog)
            for (const auto& [version, p] : versions)
                out.push_back(id + " " + version + (p.origin == ModPackageOrigin::bundled ? " bundled" : " installed") +
                              (p.overrides_bundled ? " overrides" : ""));
        return out;
    }
    std::vector<std::string> scan() {
        std::string error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
        // void. After a failed scan the listing is still returned, and the caller's comparison
        // runs on it.
        EXPECT_TRUE(manager.scan(&error)) << error;
        return listing();
    }
};

using Listing = std::vector<std::string>;

TEST(ModCatalog, TreesAndWhatTheyHold) {
    Mods t;
    EXPECT_EQ(t.scan(), Listing{});  // neither tree exists

    put_package(t.bundled(), "alpha", "1.0.0");
    put_package(t.bundled(), "both", "1.0.0");
    put_package(t.installed(), "both", "1.0.0");  // the installed copy replaces the bundled one
    put_package(t.bundled(), "newer", "1.0.0");
    // The override mark goes by id, not by version: bundled/ has no newer 2.0.0, yet that entry is
    // marked because bundled/ holds newer 1.0.0.
    put_package(t.installed(), "newer", "2.0.0");
    put_package(t.installed(), "newer", "1.0.0");  // with this one, 2.0.0 keeps its mark in either order
    put_package(t.installed(), "mine", "0.1.0");
    write_file(t.installed() / "stray.txt", "ignored");
    write_file(t.installed() / "mine" / "notes.txt", "ignored");
    fs::create_directories(t.installed() / "mine" / "9.9.9");  // no manifest: skipped without a word
    EXPECT_EQ(t.scan(), (Listing{"alpha 1.0.0 bundled", "both 1.0.0 installed overrides", "mine 0.1.0 installed",
                                 "newer 1.0.0 installed overrides", "newer 2.0.0 installed overrides"}));
    // Neither the stray files nor the folder without a manifest may count as an error.
    EXPECT_TRUE(t.manager.manifest_errors.empty());
    EXPECT_EQ(t.manager.catalog.at("alpha").at("1.0.0").directory, t.bundled() / "alpha" / "1.0.0");

    // A link to a package folder counts as a folder.
    const fs::path elsewhere = put_package(t.dir.path / "elsewhere", "linked", "1.0.0");
    // The parent folder has to exist before the link can be made in it. The target lies outside
    // both trees, so the scan can reach it only through the link: five entries become six.
    fs::create_directories(t.installed() / "linked");
    fs::create_directory_symlink(elsewhere, t.installed() / "linked" / "1.0.0");
    EXPECT_EQ(t.scan().size(), 6u);
}

TEST(ModCatalog, ManifestsThatAreNotAdmitted) {
    Mods t;
    put_package(t.installed(), "good", "1.0.0");
    const fs::path wrong_version = t.installed() / "pkg" / "1.0.0";
    write_file(wrong_version / "manifest.toml", mods_fixture::manifest("pkg", "1.0.1"));
    // The opposite mismatch to the one above: here the version agrees and the id does not, since
    // the folder says "other" and the manifest says "pkg".
    write_file(t.installed() / "other" / "1.0.0" / "manifest.toml", mods_fixture::manifest("pkg", "1.0.0"));
    const fs::path broken = put_package(t.installed(), "broken", "1.0.0", "[[feature]]\nid = \"x\"\n");
    // The choice is made before the first scan, so the check at the end covers two scans in a row,
    // the first of which reports errors.
    t.manager.selections["good"].enabled = true;
    EXPECT_EQ(t.scan(), Listing{"good 1.0.0 installed"});
    std::vector<std::string> errors = t.manager.manifest_errors;
    // After sorting, the paths differ first at the id folder, which gives broken, other, pkg. The
    // indexes below depend on that order.
    std::sort(errors.begin(), errors.end());  // the file system's order
    ASSERT_EQ(errors.size(), 3u);
    // Only the path and the separator are pinned for a manifest that does not parse; the wording
    // after them is left open.
    EXPECT_TRUE(errors[0].starts_with((broken / "manifest.toml").string() + ": ")) << errors[0];
    EXPECT_EQ(errors[1], (t.installed() / "other" / "1.0.0" / "manifest.toml").string() +
                             ": package path does not match manifest id/version");
    EXPECT_EQ(errors[2],
              (wrong_version / "manifest.toml").string() + ": package path does not match manifest id/version");

    // Mended and scanned again: the errors go, the choices stay.
    put_package(t.installed(), "broken", "1.0.0", feature("x"));
    fs::remove_all(t.installed() / "other");
    fs::remove_all(t.installed() / "pkg");
    EXPECT_EQ(t.scan(), (Listing{"broken 1.0.0 installed", "good 1.0.0 installed"}));
    EXPECT_TRUE(t.manager.manifest_errors.empty());
    EXPECT_TRUE(t.manager.selections.at("good").enabled);

    // A new root starts from nothing.
    t.manager.source_bindings["s"] = "/s";
    test_util::ScratchDir other("mods_catalog_other");
    t.manager.set_root(other.path);
    // Before set_root the catalog held two packages, selections held "good" and source_bindings
    // held "s", so each of the three had something to lose.
    EXPECT_TRUE(t.manager.catalog.empty() && t.manager.selections.empty() && t.manager.source_bindings.empty());
    // The old root still has its two packages on disk, so an empty listing shows that the scan
    // reads the new root.
    EXPECT_EQ(t.scan(), Listing{});
}

TEST(ModCatalog, ATreeThatCannotBeRead) {
    Mods t;
    put_package(t.bundled(), "kept", "1.0.0");
    write_file(t.installed(), "a file where a folder belongs");
    std::string error;
    // Called directly, since Mods::scan would report the expected failure as a test failure.
    EXPECT_FALSE(t.manager.scan(&error));
    // The part after the colon is the system's text for ENOTDIR, so this line depends on that
    // wording.
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    // A failed scan does not empty the catalog: the bundled package is still listed.
    EXPECT_EQ(t.listing(), Listing{"kept 1.0.0 bundled"});
}

TEST(ModCatalog, DeveloperFeaturesWhenNotKept) {
    Mods t;
    put_package(t.installed(), "tools", "1.0.0", feature("dev", false, "channel = \"developer\""));
    put_package(t.installed(), "mixed", "1.0.0",
                feature("dev", false, "channel = \"developer\"") + feature("play") +
                    "[[option]]\nfeature = \"dev\"\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n"
                    "[[option]]\nfeature = \"play\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
                    "[[plugin]]\nfeature = \"dev\"\nid = \"psx.probe\"\n");
    EXPECT_EQ(t.scan().size(), 2u);  // kept after construction
    // The flag takes effect at the next scan. There, tools loses its one feature and drops out as
    // a package, while mixed stays because "play" remains.
    t.manager.keep_developer_features = false;
    EXPECT_EQ(t.scan(), Listing{"mixed 1.0.0 installed"});
    // Taken after the second scan, so that it refers to the filtered entry. Option "a" and the
    // plugin belong to "dev" and go with it; option "b" belongs to "play" and stays.
    const ModPackage& p = t.manager.catalog.at("mixed").at("1.0.0");
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "play");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].id, "b");
    EXPECT_TRUE(p.plugins.empty());
    EXPECT_TRUE(t.manager.manifest_errors.empty());
}

TEST(ModCatalog, TheOlderLayoutMovesIntoInstalled) {
    {
        Mods t;
        put_package(t.legacy(), "a", "1.0.0", "# moved\n");
        write_file(t.legacy() / "a" / "1.0.0" / "data" / "x.bin", "x");
        // One scan both moves the package and lists it, with the origin of the tree it was moved
        // to.
        EXPECT_EQ(t.scan(), Listing{"a 1.0.0 installed"});
        EXPECT_FALSE(fs::exists(t.legacy()));
        EXPECT_EQ(mods_fixture::read_text(t.installed() / "a" / "1.0.0" / "data" / "x.bin"), "x");
    }
    {
        Mods t;  // a copy is already there: the legacy one goes, the installed one stays
        put_package(t.legacy(), "a", "1.0.0", "# legacy\n");
        put_package(t.installed(), "a", "1.0.0", "# installed\n");
        // A bundled copy counts as already there too: b's legacy copy is dropped and not moved to
        // installed/, where it would have overridden the bundled one.
        put_package(t.legacy(), "b", "1.0.0", "# legacy\n");
        put_package(t.bundled(), "b", "1.0.0", "# bundled\n");
        EXPECT_EQ(t.scan(), (Listing{"a 1.0.0 installed", "b 1.0.0 bundled"}));
        EXPECT_FALSE(fs::exists(t.legacy()));
        // The comment lines given to put_package tell the copies apart, as id and version are the
        // same in both.
        EXPECT_NE(mods_fixture::read_text(t.installed() / "a" / "1.0.0" / "manifest.toml").find("# installed"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(t.installed() / "b"));
    }
    {
        Mods t;  // something of that name that is no copy of the version: the legacy copy is kept
        put_package(t.legacy(), "a", "1.0.0");
        write_file(t.bundled() / "a" / "1.0.0", "a stray file");
        put_package(t.legacy(), "b", "2.0.0");
        // The folder exists but its manifest cannot be parsed, so it does not count as a copy of b
        // 2.0.0, and deleting the legacy one would lose the package.
        put_package(t.installed(), "b", "2.0.0", "[[broken");
        // Nothing stands in the way of c, so it moves although a and b cannot. A blocked package
        // does not stop the others.
        put_package(t.legacy(), "c", "3.0.0");
        EXPECT_EQ(t.scan(), Listing{"c 3.0.0 installed"});
        EXPECT_TRUE(fs::exists(t.legacy() / "a" / "1.0.0" / "manifest.toml"));
        EXPECT_TRUE(fs::exists(t.legacy() / "b" / "2.0.0" / "manifest.toml"));
        EXPECT_FALSE(fs::exists(t.legacy() / "c" / "3.0.0"));
        const std::string want = t.legacy().string() + ": could not migrate 2 package version(s) to " +
                                 t.installed().string() + "; the old catalog was left in place";
        // Counts this one message instead of the whole list, because b's unparsable manifest can
        // add an error of its own. The 2 in the text stands for a and b.
        EXPECT_EQ(std::count(t.manager.manifest_errors.begin(), t.manager.manifest_errors.end(), want), 1)
            << testing::PrintToString(t.manager.manifest_errors);
    }
}

}  // namespace
