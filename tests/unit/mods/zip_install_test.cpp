// The ZIP reader's limits and name checks, and install_archive over a fresh mods folder with
// archives made here (zlib deflates them and gives the CRC-32 values).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_package.h"
#include "mods/zip_archive.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/mods/zip_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
using mods_fixture::manifest;
using mods_fixture::read_text;
using zip_fixture::Built;
using zip_fixture::Item;
using zip_fixture::make_zip;
namespace fs = std::filesystem;

// Builds small archives in memory, often changes one field of a sound one, and compares the
// reader's or installer's exact message, with "ok" or "id version" standing for success. The
// directory tests go through read_error and need no files. The install tests go through Installer,
// which writes the bytes to a scratch folder and runs the package manager on them, then look at
// the published folder, the catalog and the staging folder. This manifest is the valid one they
// share, so a refusal comes from what the test altered.
const std::string kManifest = manifest("zip.pkg", "1.0.0", mods_fixture::feature("main"));

// Folds success and failure into one string, so a table row can expect either. The entries are
// dropped; a test that needs them calls zip_read_directory itself.
std::string read_error(const std::vector<uint8_t>& bytes) {
    std::vector<ZipEntry> entries;
    std::string error;
    return zip_read_directory(bytes, entries, &error) ? "ok" : error;
}

TEST(ModZipDirectory, RefusesWhatItCannotRead) {
    // One entry, so central[0] is the whole directory and the end record follows it directly.
    const Built good = make_zip({{"manifest.toml", kManifest}});
    const auto spoiled = [&](auto&& change) { return good.spoiled(change); };
    // Offsets from z.end are in the end record: +10 is the total entry count and +12 the
    // directory's size. Offsets from central[0] are in the entry's record: +8 flags, +10 method,
    // +28 name length. A count of 4,097 is refused as a bad directory, but a count of 3 gets as
    // far as the records and fails when the second is not there. Adding 100 to the size overruns
    // the file, since 22 bytes follow the directory. The 21-byte row is one short of the smallest
    // end record.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"good", good.bytes, "ok"},
        {"21 bytes", std::vector<uint8_t>(21, 0), "not a ZIP archive"},
        {"no end record", std::vector<uint8_t>(100, 0), "ZIP end record is missing"},
        {"4,097 entries", spoiled([](Built& z) { z.put16(z.end + 10, 4097); }), "ZIP central directory is invalid"},
        {"directory past the end", spoiled([](Built& z) { z.put32(z.end + 12, z.get32(z.end + 12) + 100); }),
         "ZIP central directory is invalid"},
        {"no entries", spoiled([](Built& z) { z.put16(z.end + 10, 0); }),
         "archive root does not contain manifest.toml"},
        {"entry signature", spoiled([](Built& z) { z.bytes[z.central[0]] ^= 1; }), "ZIP entry record is invalid"},
        {"more entries than records", spoiled([](Built& z) { z.put16(z.end + 10, 3); }), "ZIP entry record is invalid"},
        {"encrypted", spoiled([](Built& z) { z.put16(z.central[0] + 8, 1); }),
         "encrypted ZIP entries are not supported"},
        {"method 12", spoiled([](Built& z) { z.put16(z.central[0] + 10, 12); }),
         "ZIP compression method is not supported"},
        {"name past the end", spoiled([](Built& z) { z.put16(z.central[0] + 28, 0xFFFF); }),
         "ZIP entry name is truncated"},
        {"manifest in a folder", make_zip({{"pack/manifest.toml", kManifest}}).bytes,
         "archive root does not contain manifest.toml"},
        {"manifest as a folder", make_zip({{"manifest.toml/", "", 0}, {"a", "b"}}).bytes,
         "archive root does not contain manifest.toml"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.error) << c.what;
}

// Backslashes become "/" before the check, so both spellings of a climb out of the folder are
// caught, and the message shows the converted name. Control bytes are shown as \x and two hex
// digits, while UTF-8 bytes pass. A "." part is accepted but an empty part, as in "a//", is not.
TEST(ModZipDirectory, NamesMustStayInside) {
    const struct {
        // A std::string, not a char pointer, so that the name with a zero byte keeps its full
        // three characters.
        std::string name;
        std::string error;
    } cases[] = {
        {"../x", "unsafe ZIP path: ../x"},
        {"/etc/x", "unsafe ZIP path: /etc/x"},
        {"C:/x", "unsafe ZIP path: C:/x"},
        {"a/../../x", "unsafe ZIP path: a/../../x"},
        {"a\\..\\..\\x", "unsafe ZIP path: a/../../x"},  // shown with its "/" characters
        {std::string("a\0b", 3), "unsafe ZIP path: a\\x00b"},
        {"dir/new\nline", "unsafe ZIP path: dir/new\\x0aline"},
        {"tab\there", "unsafe ZIP path: tab\\x09here"},
        {"del\x7F", "unsafe ZIP path: del\\x7f"},
        {"", "unsafe ZIP path: "},
        {"a//", "unsafe ZIP path: a//"},
        {"a/./b.txt", "ok"},
        {"caf\xC3\xA9.txt", "ok"},
    };
    // The manifest goes first in each archive: without it the names expected to pass would fail
    // for want of a root manifest.
    for (const auto& c : cases)
        EXPECT_EQ(read_error(make_zip({{"manifest.toml", kManifest}, {c.name, "x"}}).bytes), c.error) << c.name;

    std::vector<ZipEntry> entries;
    // The null error pointer is allowed here. "d\\" counts as a folder because its backslash is
    // turned into "/" before the trailing slash is looked for.
    ASSERT_TRUE(zip_read_directory(
        make_zip({{"manifest.toml", kManifest}, {"data\\readme.txt", "r"}, {"d\\", "", 0}}).bytes, entries, nullptr));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "data/readme.txt");
    EXPECT_FALSE(entries[1].directory);
    EXPECT_EQ(entries[2].name, "d/");
    EXPECT_TRUE(entries[2].directory);
}

TEST(ModZipDirectory, CommentsUpTo65535Bytes) {
    // 65,535 is the most the 16-bit comment length can hold. It puts the start of the 22-byte end
    // record 65,557 bytes from the end of the file, the furthest back the search has to reach.
    EXPECT_EQ(read_error(make_zip({{"manifest.toml", kManifest}}, std::string(65535, 'c')).bytes), "ok");
    // The end record's own length says 65,535, but one byte more lies after it: too far back.
    Built z = make_zip({{"manifest.toml", kManifest}}, std::string(65535, 'c'));
    z.bytes.push_back('c');
    EXPECT_EQ(read_error(z.bytes), "ZIP end record is missing");
}

// The limit is on the sum of the declared sizes, read from the directory before anything is
// unpacked. Neither altered entry is over the limit alone, so a check of single entries would miss
// the last case.
TEST(ModZipDirectory, ExpandedSizeLimit) {
    Built z = make_zip({{"manifest.toml", kManifest}, {"a", "1", 0}, {"b", "2", 0}});
    // What the manifest leaves of the limit. Taking the second share as rest - rest / 2 keeps the
    // sum exact when rest is odd: 101 splits into 50 and 51. Offset +24 in a central record is the
    // expanded size.
    const uint32_t rest = uint32_t(kZipExpandedMax - kManifest.size());
    z.put32(z.central[1] + 24, rest / 2);
    z.put32(z.central[2] + 24, rest - rest / 2);
    EXPECT_EQ(read_error(z.bytes), "ok");
    // One byte over the limit in total.
    z.put32(z.central[2] + 24, rest - rest / 2 + 1);
    EXPECT_EQ(read_error(z.bytes), "expanded archive exceeds the size limit");
}

// One package manager over its own scratch folder. The archives are written beside the mods
// folder, not in it, so they can't be mistaken for its contents.
struct Installer {
    test_util::ScratchDir dir{"mods_install"};
    // Must stay declared after dir: members are initialised in order of declaration, and this one
    // reads dir.path.
    ModPackageManager manager{dir.path / "mods"};
    fs::path mods() const { return dir.path / "mods"; }
    fs::path staging() const { return mods() / ".staging"; }

    // Returns "id version" on success, or the error with the archive's path cut off so that tests
    // can expect a fixed text. An error that lacks the path comes back marked "not named: ", which
    // fails the comparison. A second call with the same name overwrites the first archive.
    std::string install(const std::vector<uint8_t>& bytes, const std::string& name = "a.zip") {
        const fs::path archive = dir.path / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before install_archive opens it.
        std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        std::string id, version, error;
        if (!manager.install_archive(archive, &id, &version, &error)) {
            // Every failure names the archive first.
            const std::string named = archive.string() + ": ";
            return error.starts_with(named) ? error.substr(named.size()) : "not named: " + error;
        }
        return id + " " + version;
    }
    // The staging folder is named after the CRC-32 of the whole archive, in decimal, so the same
    // bytes lead to the same folder. Pass exactly the bytes that were installed.
    std::string staging_name(const std::vector<uint8_t>& bytes) const {
        return (staging() / ("install-" + std::to_string(crc32(0, bytes.data(), uInt(bytes.size()))))).string();
    }
    // False when the folder is missing, which tells "made and emptied" from "never made". The
    // first test also keeps is_empty from throwing on a missing path.
    bool staging_empty() const { return fs::is_directory(staging()) && fs::is_empty(staging()); }
};

TEST(ModInstall, ExtractsEveryEntryByteForByte) {
    Installer t;
    const std::string readme = "read me\r\n\x00\xFF" + std::string(5000, 'r');
    // 70,004 bytes, more than 16 bits can count, with an ending that differs from the rest so a
    // cut or shifted copy shows.
    const std::string big = std::string(70000, '\x5A') + "tail";
    // No entries for "data/" or "bin/": the installer has to make those parents itself. zero.txt
    // is deflated, so its payload is a short stream that expands to nothing, unlike the stored,
    // truly empty "empty/".
    const Built z = make_zip({{"manifest.toml", kManifest},
                              {"data\\readme.txt", readme},
                              {"bin/stored.bin", big, 0},
                              {"empty/", "", 0},
                              {"zero.txt", ""}});
    ASSERT_EQ(t.install(z.bytes), "zip.pkg 1.0.0");
    const fs::path dest = t.mods() / "installed" / "zip.pkg" / "1.0.0";
    EXPECT_EQ(read_text(dest / "manifest.toml"), kManifest);
    EXPECT_EQ(read_text(dest / "data" / "readme.txt"), readme);
    EXPECT_EQ(read_text(dest / "bin" / "stored.bin"), big);
    EXPECT_TRUE(fs::is_directory(dest / "empty"));
    EXPECT_TRUE(fs::is_regular_file(dest / "zero.txt"));
    EXPECT_TRUE(t.staging_empty());

    // The catalog is keyed by id, then version. The install has to update it, as nothing here asks
    // for a rescan, and at() throws if the package is missing.
    const ModPackage& p = t.manager.catalog.at("zip.pkg").at("1.0.0");
    EXPECT_EQ(p.directory, dest);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_FALSE(p.overrides_bundled);

    // The same version again: refused, the installed copy untouched.
    EXPECT_EQ(t.install(make_zip({{"manifest.toml", kManifest}, {"data/readme.txt", "other"}}).bytes),
              "package version is already installed");
    EXPECT_EQ(read_text(dest / "data" / "readme.txt"), readme);
    EXPECT_TRUE(t.staging_empty());
}

// The manifest is read while the package is still in staging, so file paths taken from it have to
// point into the published folder afterwards. A path left on staging would name a file that is
// gone.
TEST(ModInstall, PayloadPathsFollowThePackageToItsFolder) {
    Installer t;
    const std::string overlaid =
        "format_version = 9\nid = \"zip.overlay\"\nversion = \"1.0.0\"\nname = \"o\"\n"
        "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" +
        std::string(64, 'a') + "\"\n" + mods_fixture::feature("main") +
        "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"payload/o.bin\"\n"
        "sha256 = \"3c331fe4c44684d02e7066882b57b5fa841f4951794a69c2bb4a97a270b0e01f\"\n";
    ASSERT_EQ(t.install(make_zip({{"manifest.toml", overlaid}, {"payload/o.bin", "OVERLAY!"}}).bytes),
              "zip.overlay 1.0.0");
    const fs::path dest = t.mods() / "installed" / "zip.overlay" / "1.0.0";
    const ModPackage& o = t.manager.catalog.at("zip.overlay").at("1.0.0");
    // An assertion that stops the test, because the next lines index the first element.
    ASSERT_EQ(o.overlays.size(), 1u);
    EXPECT_EQ(o.overlays[0].file, dest / "payload" / "o.bin");
    EXPECT_TRUE(fs::is_regular_file(o.overlays[0].file));

    // Four backslashes here are two in the TOML text and one in its value, patch\disc.vcdiff,
    // which has to match the archive's patch/disc.vcdiff.
    const std::string legacy =
        manifest("zip.derived", "2.0.0",
                 "[[derived_disc]]\npatch = \"patch\\\\disc.vcdiff\"\n"
                 "patch_sha256 = \"374665395c4958103fcc16d6416ba157dcdf081c3199d33db8c5922eb8f422eb\"\n"
                 "output_size = 10\noutput_sha256 = \"" +
                     std::string(64, 'b') + "\"\n");
    ASSERT_EQ(t.install(make_zip({{"manifest.toml", legacy}, {"patch/disc.vcdiff", "VCDIFF"}}).bytes),
              "zip.derived 2.0.0");
    const ModPackage& d = t.manager.catalog.at("zip.derived").at("2.0.0");
    ASSERT_EQ(d.derived_discs.size(), 1u);
    EXPECT_EQ(d.derived_discs[0].patch_file,
              t.mods() / "installed" / "zip.derived" / "2.0.0" / "patch" / "disc.vcdiff");
    EXPECT_TRUE(fs::is_regular_file(d.derived_discs[0].patch_file));
}

// These directories all read well, so the failures come during extraction, when the staging folder
// already exists and must be cleared again.
TEST(ModInstall, BadEntriesLeaveNoStagingFolder) {
    const std::string readme = std::string(3000, 'q') + "end";
    // Index 1 is a deflated entry and index 2 a stored one; the rows below rely on that order.
    const Built good = make_zip({{"manifest.toml", kManifest}, {"data/readme.txt", readme}, {"raw.bin", "RAW", 0}});
    const auto spoiled = [&](auto&& change) { return good.spoiled(change); };
    // In a central record +20 is the compressed size, +24 the expanded size and +42 the local
    // header's offset. The local headers keep their correct sizes, so these rows also show that
    // the central record is the one believed. The readme has 3,003 bytes, and 3,002 and 3,004 are
    // both refused. The changed stored byte turns "RAW" into "RaW", the same length, so the
    // checksum has to catch it. An offset 10 bytes before the end leaves no room for a 30-byte
    // local header.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {"stream cut short", spoiled([](Built& z) { z.put32(z.central[1] + 20, uint32_t(z.data_size[1] - 3)); }),
         "cannot inflate ZIP entry: data/readme.txt"},
        {"declared one byte short", spoiled([&](Built& z) { z.put32(z.central[1] + 24, uint32_t(readme.size() - 1)); }),
         "cannot inflate ZIP entry: data/readme.txt"},
        {"declared one byte long", spoiled([&](Built& z) { z.put32(z.central[1] + 24, uint32_t(readme.size() + 1)); }),
         "cannot inflate ZIP entry: data/readme.txt"},
        {"stored byte changed", spoiled([](Built& z) { z.bytes[z.data[2] + 1] ^= 0x20; }),
         "ZIP entry checksum failed: raw.bin"},
        {"stored sizes differ", spoiled([](Built& z) { z.put32(z.central[2] + 24, 4); }),
         "stored ZIP entry has inconsistent size"},
        {"local header signature", spoiled([](Built& z) { z.bytes[z.local[1]] ^= 1; }), "ZIP local entry is invalid"},
        {"local header past the end",
         spoiled([](Built& z) { z.put32(z.central[1] + 42, uint32_t(z.bytes.size() - 10)); }),
         "ZIP local entry is invalid"},
        {"payload past the end", spoiled([](Built& z) { z.put32(z.central[1] + 20, 0xFFFFFF); }),
         "ZIP entry payload is invalid"},
    };
    for (const auto& c : cases) {
        // A fresh folder and manager for each row, so nothing left by one failure can affect the
        // next.
        Installer t;
        EXPECT_EQ(t.install(c.bytes), c.error) << c.what;
        EXPECT_TRUE(t.staging_empty()) << c.what;
        EXPECT_TRUE(t.manager.catalog.empty()) << c.what;
        EXPECT_FALSE(fs::exists(t.mods() / "installed" / "zip.pkg")) << c.what;
    }

    // Refused before anything is written: no staging folder at all.
    Installer t;
    EXPECT_EQ(t.install(make_zip({{"manifest.toml", kManifest}, {"../x", "x"}}).bytes), "unsafe ZIP path: ../x");
    EXPECT_FALSE(fs::exists(t.staging()));
    // Where "../x" would land if it were taken from the mods folder.
    EXPECT_FALSE(fs::exists(t.dir.path / "x"));
    std::string error;
    // Called directly because the helper would create the file first, and because this message
    // puts the path after "cannot open" instead of leading with it.
    EXPECT_FALSE(t.manager.install_archive(t.dir.path / "missing.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + (t.dir.path / "missing.zip").string());
    EXPECT_EQ(t.install({}, "empty.zip"), "not a ZIP archive");
}

TEST(ModInstall, TheManifestIsCheckedBeforePublishing) {
    Installer t;
    const std::string no_target = "format_version = 1\nid = \"zip.pkg\"\nversion = \"1.0.0\"\nname = \"n\"\n";
    const std::vector<uint8_t> bytes = make_zip({{"manifest.toml", no_target}}).bytes;
    // The path in the message is inside staging, which shows that the manifest is parsed there,
    // before the package is moved to its final place.
    EXPECT_EQ(t.install(bytes), t.staging_name(bytes) + "/manifest.toml: package has no [[target]] entries");
    EXPECT_TRUE(t.staging_empty());
    // Not even the parent folder is made for a refused package.
    EXPECT_FALSE(fs::exists(t.mods() / "installed"));

    const std::string developer =
        manifest("zip.dev", "1.0.0", mods_fixture::feature("tool", false, "channel = \"developer\""));
    // Its one feature is on the developer channel, so with this flag off nothing usable is left
    // and the install is refused.
    t.manager.keep_developer_features = false;
    EXPECT_EQ(t.install(make_zip({{"manifest.toml", developer}}).bytes),
              "this package contains only developer-channel features, which are not available in this build");
    t.manager.keep_developer_features = true;
    // The same bytes use the same staging folder, so this also shows that the refusal above left
    // nothing there to block a retry.
    EXPECT_EQ(t.install(make_zip({{"manifest.toml", developer}}).bytes), "zip.dev 1.0.0");
}

TEST(ModInstall, ALeftoverStagingFolderBlocksThatArchive) {
    Installer t;
    const std::vector<uint8_t> bytes = make_zip({{"manifest.toml", kManifest}}).bytes;
    // Stands in for a folder left by an interrupted install; it has to carry the name derived from
    // these exact bytes.
    fs::create_directories(t.staging_name(bytes));
    EXPECT_EQ(t.install(bytes), "install staging path already exists; remove " + t.staging_name(bytes));
    EXPECT_TRUE(fs::exists(t.staging_name(bytes)));  // the user's to remove
    // fs::remove throws on a folder that isn't empty, so this also shows the blocked install wrote
    // nothing into it.
    fs::remove(t.staging_name(bytes));
    EXPECT_EQ(t.install(bytes), "zip.pkg 1.0.0");
}

}  // namespace
