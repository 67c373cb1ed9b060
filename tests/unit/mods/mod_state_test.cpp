// state.toml: what each file loads to (or the one error it gives), what the writer makes of the
// records, and that writing then reading keeps them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
using mods_fixture::read_text;
using mods_fixture::write_file;
namespace fs = std::filesystem;

// The records as one text: "sources:" lines, then one line per package and per feature.
std::string describe(const ModPackageManager& m) {
    // selections is a std::map, so packages come out by ascending id whatever order the file or
    // the test named them in, and the expected strings can be fixed text.
    std::string out;
    const auto map_text = [](const std::map<std::string, std::string>& values) {
        std::string s = "{";
        for (const auto& [k, v] : values) s += (s.size() > 1 ? "," : "") + k + "=" + v;
        return s + "}";
    };
    for (const auto& [id, path] : m.source_bindings) out += "source " + id + "=" + path.string() + "\n";
    for (const auto& [id, s] : m.selections) {
        out += "package " + id + " enabled=" + (s.enabled ? "1" : "0") + " version=" + s.version +
               " values=" + map_text(s.values) + "\n";
        // Both flags are printed because enabled=0 set=1 is a feature that was turned off, while
        // set=0 is one left to its default; the first flag alone could not tell them apart.
        for (const auto& [fid, f] : s.features)
            out += "  feature " + fid + " enabled=" + (f.enabled ? "1" : "0") + " set=" + (f.enabled_set ? "1" : "0") +
                   " values=" + map_text(f.values) + " resources=" + map_text(f.resources) + "\n";
    }
    return out;
}

// A scratch folder with a manager over it. dir must stay above manager, because members are built
// in declaration order and manager is constructed from dir.path.
struct StateDir {
    test_util::ScratchDir dir{"mods_state"};
    ModPackageManager manager{dir.path};
    fs::path state() const { return dir.path / "state.toml"; }
    // "ok" and the records, or the error.
    std::string load(const std::string& text) {
        write_file(state(), text);
        std::string error;
        if (!manager.load_state(&error)) return error;
        return "ok\n" + describe(manager);
    }
};

// The result column serves three ways: text starting with ok is compared with the whole of what
// load() returns, another non-empty text is the exact message, and an empty one asks for a failure
// whose wording is left open, as for a feature without enabled.
TEST(ModStateLoad, WhatEachFileGives) {
    // Goes before a case's own text because in TOML a bare key after a table header belongs to
    // that table; the colour case sits ahead of its [[package]] for the same reason.
    const std::string v2 = "format_version = 2\n";
    const struct {
        const char* what;
        std::string text;
        std::string result;  // "ok\n" and the records, or the message after "<path>: "
    } cases[] = {
        {"format 1, nothing else", "format_version = 1\n", "ok\n"},
        {"format 2, nothing else", v2, "ok\n"},
        {"format 3", "format_version = 3\n", "unsupported state format_version"},
        {"format 1 ignores features",
         "format_version = 1\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n", "ok\n"},
        {"package switch and version",
         v2 + "[[package]]\nid = \"a.b\"\nenabled = true\nversion = \"1.2.0\"\n[package.values]\nx = 1\n",
         "ok\npackage a.b enabled=1 version=1.2.0 values={x=1}\n"},
        {"lenient package keys", v2 + "[[package]]\nid = \"a\"\nenabled = \"yes\"\nversion = 7\n",
         "ok\npackage a enabled=0 version= values={}\n"},
        {"value types", v2 + "[[package]]\nid = \"a\"\nvalues = { n = -3, b = false, s = \"text\", e = \"\" }\n",
         "ok\npackage a enabled=0 version= values={b=false,e=,n=-3,s=text}\n"},
        {"float value", v2 + "[[package]]\nid = \"a\"\nvalues = { n = 1.5 }\n", "state option values must be scalar"},
        {"array value", v2 + "[[package]]\nid = \"a\"\nvalues = { n = [1] }\n", "state option values must be scalar"},
        {"bad package id", v2 + "[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"a second record replaces the first",
         v2 + "[[package]]\nid = \"a\"\nenabled = true\nvalues = { x = 1 }\n[[package]]\nid = \"a\"\n",
         "ok\npackage a enabled=0 version= values={}\n"},
        {"feature without its package record",
         v2 + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = false\n[feature.values]\n\"ui.scale\" = 2\n"
              "[feature.resources]\npack = \"/p/q\"\n",
         "ok\npackage a enabled=0 version= values={}\n  feature f enabled=0 set=1 values={ui.scale=2} "
         "resources={pack=/p/q}\n"},
        {"feature without enabled", v2 + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"bad feature identity", v2 + "[[feature]]\npackage_id = \"a\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature value of a table",
         v2 + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = { t = {} }\n",
         "state feature option values must be scalar"},
        {"bad resource id",
         v2 + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { P = \"x\" }\n",
         "invalid state feature resource id"},
        {"resource path of a number",
         v2 + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { p = 3 }\n",
         "state feature resource paths must be strings"},
        {"sources", v2 + "[sources]\n\"disc.one\" = \"/discs/one.cue\"\n", "ok\nsource disc.one=/discs/one.cue\n"},
        {"bad source id", v2 + "[sources]\nBad = \"/x\"\n", "invalid shared source binding"},
        {"source path of a boolean", v2 + "[sources]\nok = true\n", "invalid shared source binding"},
        {"unknown keys are ignored", v2 + "colour = \"red\"\n[[package]]\nid = \"a\"\nsize = 3\n",
         "ok\npackage a enabled=0 version= values={}\n"},
    };
    for (const auto& c : cases) {
        // A new folder and manager for each case: records cannot leak into the next one, and a
        // rejected file finds the name state.toml.bad free, which the tail below counts on.
        StateDir t;
        const std::string got = t.load(c.text);
        if (c.result.starts_with("ok\n")) {
            EXPECT_EQ(got, c.result) << c.what;
            EXPECT_TRUE(fs::exists(t.state())) << c.what;
            continue;
        }
        // A failure names the file, is moved aside, and says where it went.
        const std::string head = t.state().string() + ": ";
        // With the folder at /t, the bad package id gives "/t/state.toml: invalid state package id
        // (moved to /t/state.toml.bad)".
        const std::string tail = " (moved to " + t.state().string() + ".bad)";
        EXPECT_TRUE(got.starts_with(head)) << c.what << ": " << got;
        EXPECT_TRUE(got.ends_with(tail)) << c.what << ": " << got;
        if (!c.result.empty()) {
            EXPECT_EQ(got, head + c.result + tail) << c.what;
        }
        EXPECT_FALSE(fs::exists(t.state())) << c.what;
        EXPECT_EQ(read_text(t.state().string() + ".bad"), c.text) << c.what;
    }
}

TEST(ModStateLoad, NoFileAndBadFiles) {
    StateDir t;
    // Records put in beforehand show that a missing file counts as a successful load of nothing:
    // load_state returns true and empties both maps instead of leaving what was there.
    t.manager.selections["x"].enabled = true;
    t.manager.source_bindings["s"] = "/s";
    std::string error;
    EXPECT_TRUE(t.manager.load_state(&error));
    EXPECT_TRUE(t.manager.selections.empty());
    EXPECT_TRUE(t.manager.source_bindings.empty());

    // Each bad file takes the first free name; the next load starts from nothing.
    EXPECT_FALSE(t.load("format_version = \"2\"\n").empty());
    const std::string second = t.load("not toml at all [");
    EXPECT_TRUE(second.ends_with(" (moved to " + t.state().string() + ".bad.1)")) << second;
    EXPECT_TRUE(t.load("format_version = 2\n[[package]]\nid = \"B\"\n").ends_with(".bad.2)"));
    EXPECT_TRUE(t.manager.load_state(&error));
    EXPECT_EQ(read_text(t.state().string() + ".bad.1"), "not toml at all [");

    // Records read before the fault stay.
    EXPECT_FALSE(t.load("format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"B\"\n").starts_with("ok"));
    EXPECT_EQ(describe(t.manager), "package a enabled=0 version= values={}\n");
}

TEST(ModStateSave, EmptyAndErrors) {
    StateDir t;
    ASSERT_TRUE(t.manager.save_state());
    EXPECT_EQ(read_text(t.state()), "format_version = 2\n");

    // A folder where state.toml goes: the rename fails and nothing is deleted.
    fs::remove(t.state());
    // write_file creates the parent folders, so this turns state.toml into a directory with a file
    // in it. A plain file cannot be renamed onto a directory, and keep would be missing if the
    // directory had been cleared to make room.
    write_file(t.state() / "keep", "k");
    t.manager.selections["a"];
    std::string error;
    EXPECT_FALSE(t.manager.save_state(&error));
    EXPECT_TRUE(error.starts_with("cannot publish state: ")) << error;
    EXPECT_EQ(read_text(t.state() / "keep"), "k");
    for (const auto& e : fs::directory_iterator(t.dir.path)) EXPECT_EQ(e.path(), t.state());  // no temporary left

    // This mods path runs through keep, a regular file, so no directory can be created there and
    // the save fails with a different message.
    ModPackageManager under_file(t.state() / "keep" / "mods");
    EXPECT_FALSE(under_file.save_state(&error));
    EXPECT_TRUE(error.starts_with("cannot create mods directory: ")) << error;
}

TEST(ModStateSave, RoundTripKeepsTheRecords) {
    StateDir t;
    ModPackageManager& m = t.manager;
    m.source_bindings["disc.main"] = "/discs/main \"disc\".cue";
    ModSelection& a = m.selections["pkg.with.dots"];
    a.version = "1.2.0-rc.1";
    ModFeatureSelection& f = a.features["feat.one"];
    f.enabled = true;
    f.enabled_set = true;
    // Holds the characters that need care in a quoted TOML string, plus a two-byte UTF-8 letter
    // that has to pass through unchanged. The space after \x07 and \x7F ends the hex escape, which
    // would otherwise take in the letters that follow.
    f.values["ui.scale"] = "quote \" backslash \\ newline \n return \r tab \t bell \x07 del \x7F caf\xC3\xA9";
    f.values["empty"] = "";
    f.resources["pack"] = "/packs/\xE2\x98\x83 [x]";
    m.selections["other"].features["off"].enabled_set = true;

    ASSERT_TRUE(m.save_state());
    const std::string written = read_text(t.state());
    // A round trip alone would also pass with raw control bytes if the reader let them in, so the
    // escaped form is looked for in the text itself.
    EXPECT_NE(written.find("\\u0007"), std::string::npos) << written;
    EXPECT_NE(written.find("\\u007F"), std::string::npos) << written;
    // The key has to be quoted: in TOML a bare ui.scale means a key scale inside a table ui, not
    // one key with a dot in its name.
    EXPECT_NE(written.find("\"ui.scale\" = "), std::string::npos) << written;

    const std::string before = describe(m);
    ASSERT_TRUE(m.load_state());
    EXPECT_EQ(describe(m), before);
}

TEST(ModStateSave, WhatTheCatalogDecides) {
    test_util::ScratchDir dir("mods_state_catalog");
    // legacy.pkg has an option that belongs to no feature and is switched as a whole, while
    // feat.pkg declares feature tables and is switched feature by feature. The writer needs the
    // catalog to tell them apart, so scan() comes before save_state().
    mods_fixture::put_package(
        dir.path / "installed", "legacy.pkg", "1.0.0",
        "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n");
    mods_fixture::put_package(dir.path / "installed", "feat.pkg", "1.0.0",
                              mods_fixture::feature("on", true) + mods_fixture::feature("off", false));
    ModPackageManager m(dir.path);
    ASSERT_TRUE(m.scan());
    m.selections["legacy.pkg"].enabled = true;
    m.selections["legacy.pkg"].values["speed"] = "3";
    m.selections["feat.pkg"].enabled = true;                    // not a legacy package: not written
    m.selections["feat.pkg"].features["on"].values["x"] = "1";  // not chosen: its default is written
    m.selections["feat.pkg"].features["off"].values["y"] = "2";
    m.selections["gone"].enabled = true;  // not installed: id and version only
    m.selections["gone"].version = "3.0.0";
    m.selections["gone"].values["v"] = "1";
    m.selections["gone"].features["f"].enabled = true;  // kept as written

    ASSERT_TRUE(m.save_state());
    // Packages come first, then features, in id order, which puts off ahead of on although the
    // manifest lists on first. The feature on was never chosen, yet its line says enabled = true,
    // taken from default_enabled.
    EXPECT_EQ(
        read_text(dir.path / "state.toml"),
        "format_version = 2\n"
        "\n[[package]]\nid = \"feat.pkg\"\n"
        "\n[[package]]\nid = \"gone\"\nversion = \"3.0.0\"\n"
        "\n[[package]]\nid = \"legacy.pkg\"\nenabled = true\n[package.values]\n\"speed\" = \"3\"\n"
        "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"off\"\nenabled = false\n[feature.values]\n\"y\" = \"2\"\n"
        "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"on\"\nenabled = true\n[feature.values]\n\"x\" = \"1\"\n"
        "\n[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n");
    ASSERT_TRUE(m.load_state());
    // Reading back does not give what was set above: feat.pkg has enabled=0 because its switch was
    // not written, and its feature on has set=1 because the file now states the default outright.
    EXPECT_EQ(describe(m),
              "package feat.pkg enabled=0 version= values={}\n"
              "  feature off enabled=0 set=1 values={y=2} resources={}\n"
              "  feature on enabled=1 set=1 values={x=1} resources={}\n"
              "package gone enabled=0 version=3.0.0 values={}\n"
              "  feature f enabled=1 set=1 values={} resources={}\n"
              "package legacy.pkg enabled=1 version= values={speed=3}\n");
}

// A package whose folder is gone for one launch (or whose manifest is broken) is not in the
// catalog, so nothing says whether it is a legacy package; the choice read from the file must
// still be written back as it was, or the player's switch and values are lost when it returns.
TEST(ModStateSave, RecordsOfPackagesNotInTheCatalogAreWrittenBackAsRead) {
    // Laid out exactly as the writer does it, so the whole file can be compared as text. feat.pkg
    // has no enabled line and legacy.off has enabled = false; the first must not gain a line and
    // the second must not lose it.
    const std::string file =
        "format_version = 2\n"
        "\n[[package]]\nid = \"feat.pkg\"\nversion = \"2.0.0\"\n"
        "\n[[package]]\nid = \"legacy.off\"\nenabled = false\n"
        "\n[[package]]\nid = \"legacy.pkg\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n"
        "\"speed\" = \"3\"\n\"ui.scale\" = \"x\\\"y\"\n"
        "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"f\"\nenabled = true\n[feature.values]\n\"a\" = \"1\"\n";
    // scan() is not called on this manager, so its catalog knows none of the packages in the file.
    StateDir d;
    ASSERT_EQ(d.load(file).substr(0, 3), "ok\n");
    ASSERT_TRUE(d.manager.save_state());
    EXPECT_EQ(read_text(d.state()), file);
}

}  // namespace
