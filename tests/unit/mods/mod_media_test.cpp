// Donor media as the plan loads it (a file, an N64 ROM in each byte order, a disc image's first
// data track) and the media preparers run before a launch, with preparers of the test's own.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/launch_timing.h"
#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/plugin_registry.h"
#include "runtime/cdrom/digest.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Gives the digest as hex text in the form load_mod_media compares against. The letters have to be
// lower case: the upper-case row in FilesAndRoms is refused for that alone.
std::string sha(const Bytes& b) {
    uint8_t d[32];
    psx_sha256_compute(b.data(), b.size(), d);
    return hex_bytes(Bytes(d, d + 32));
}

// Makes the parent directories first, because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed by the end of the statement and can be loaded on
// the next line.
void put(const fs::path& path, const Bytes& b) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
}

// Folds the result into one string, "ok" or the loader's error, so a table row can state either
// outcome as plain text. Each call also checks that the byte pointer is set exactly when the
// loader reports success. `out` is filled only on success.
std::string load(const fs::path& path, const std::string& format, uint64_t size, const std::string& digest,
                 Bytes* out = nullptr) {
    std::shared_ptr<const Bytes> bytes;
    std::string error;
    const bool ok = load_mod_media(path, format, size, digest, bytes, &error);
    EXPECT_EQ(ok, bytes != nullptr);
    if (ok && out) *out = *bytes;
    return ok ? "ok" : error;
}

// A disc of raw Mode 1 sectors: sector 16 an ISO 9660 primary volume descriptor of `volume`
// sectors, every other sector's user data filled with its number.
Bytes raw_disc(uint32_t sectors, uint32_t volume, Bytes* user) {
    // Everything starts as zero, so the parts not written below (the sector address and the 288
    // bytes after the user data) stay zero. Each 2352-byte sector is 16 bytes of sync and header,
    // 2048 of user data, then those 288.
    Bytes disc(size_t(sectors) * 2352, 0);
    for (uint32_t s = 0; s < sectors; ++s) {
        uint8_t* raw = disc.data() + size_t(s) * 2352;
        // The sync pattern is 00, ten FF bytes, 00. Bytes 0 and 11 keep their zero.
        std::fill(raw + 1, raw + 11, 0xFF);
        // The mode byte of the sector header. The mode0 case later overwrites this byte in one
        // sector.
        raw[15] = 1;
        uint8_t* data = raw + 16;
        // Sector 0 is filled with 1, sector 3 with 22 and sector 19 with 134. No two of the 20
        // sectors used here share a value, so a skipped or swapped sector changes the digest.
        std::fill(data, data + 2048, uint8_t(s * 7 + 1));
        if (s == 16) {
            std::fill(data, data + 2048, 0);
            data[0] = 1;
            std::memcpy(data + 1, "CD001", 5);
            data[6] = 1;
            for (int i = 0; i < 4; ++i) {
                // ISO 9660 stores the volume size twice, little-endian at 80 to 83 and big-endian
                // at 84 to 87. A volume of 400 sectors (0x190) puts 0x90 at 80 and at 87, and 0x01
                // at 81 and at 86.
                data[80 + i] = uint8_t(volume >> (8 * i));
                data[87 - i] = uint8_t(volume >> (8 * i));
            }
            data[128] = 0x00, data[129] = 0x08, data[130] = 0x08, data[131] = 0x00;  // 2048 both ways
        }
        // Appended after the descriptor is written, so `user` holds sector 16 as it stands on the
        // disc and is exactly what a load of the data track should return.
        if (user) user->insert(user->end(), data, data + 2048);
    }
    return disc;
}

TEST(ModDonorMedia, FilesAndRoms) {
    test_util::ScratchDir dir("mod_media");
    Bytes rom(1024);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 31 + 5);
    // The first word tells the byte orders apart: 80 37 12 40 here, 37 80 40 12 once pairs are
    // swapped, and 40 12 37 80 once whole words are reversed.
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    Bytes swapped = rom, little = rom;
    for (size_t i = 0; i < rom.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    // Reverses each four-byte word by swapping its outer and then its inner bytes. The size of
    // 1024 is a multiple of four, so i + 3 stays inside the buffer.
    for (size_t i = 0; i < rom.size(); i += 4) {
        std::swap(little[i], little[i + 3]);
        std::swap(little[i + 1], little[i + 2]);
    }
    put(dir / "big.z64", rom);
    put(dir / "swapped.v64", swapped);
    put(dir / "little.n64", little);
    const std::string digest = sha(rom);  // of the big-endian file
    // All three files are checked against the one digest and must come back as the same bytes, so
    // the loader has to reorder the data before it hashes it.
    for (const char* name : {"big.z64", "swapped.v64", "little.n64"}) {
        Bytes got;
        EXPECT_EQ(load(dir / name, "n64-rom", rom.size(), digest, &got), "ok") << name;
        EXPECT_EQ(got, rom) << name;
    }

    // 1002 is even but no multiple of four. The same file loads as "file" and is refused as
    // "n64-rom", although its size and digest match in both rows.
    Bytes odd(1002, 7);
    put(dir / "odd.bin", odd);
    Bytes unknown_order = rom;
    // The first word becomes 00 37 12 40, which is none of the three orders above.
    unknown_order[0] = 0;
    put(dir / "unknown.z64", unknown_order);
    // This is the right digest apart from its case, so case is the only thing the loader can
    // object to.
    const std::string upper = [&] {
        std::string s = sha(odd);
        for (char& c : s) c = (char)toupper(c);
        return s;
    }();
    // The messages also pin the order of the checks. Sizes of 0 and 536870913 (512 MiB plus one
    // byte) are refused as declarations, before the size on disk is compared. The unknown byte
    // order is reported before the digest, which would not match either. A missing file counts as
    // a size mismatch.
    const struct {
        const char* why;
        std::string file, format;
        uint64_t size;
        std::string digest, expected;
    } cases[] = {
        {"a file of 1,002 bytes loads", "odd.bin", "file", 1002, sha(odd), "ok"},
        {"an N64 ROM of 1,002 bytes", "odd.bin", "n64-rom", 1002, sha(odd), "invalid N64 ROM size"},
        {"upper-case digest", "odd.bin", "file", 1002, upper, "invalid donor size or SHA-256"},
        {"size 0", "odd.bin", "file", 0, sha(odd), "invalid donor size or SHA-256"},
        {"size past 512 MiB", "odd.bin", "file", 536870913, sha(odd), "invalid donor size or SHA-256"},
        {"size on disk differs", "odd.bin", "file", 1001, sha(odd), "donor file size does not match"},
        {"digest differs", "odd.bin", "file", 1002, sha(rom), "donor SHA-256 does not match"},
        {"unknown byte order", "unknown.z64", "n64-rom", 1024, digest, "unrecognized N64 ROM byte order"},
        {"unknown format", "odd.bin", "zip", 1002, sha(odd), "unsupported donor media format"},
        {"missing file", "none.bin", "file", 1002, sha(odd), "donor file size does not match"},
    };
    for (const auto& c : cases) EXPECT_EQ(load(dir / c.file, c.format, c.size, c.digest), c.expected) << c.why;
}

TEST(ModDonorMedia, DiscImages) {
    test_util::ScratchDir dir("mod_media_disc");
    // Data then CD-DA: track 2's pregap begins at sector 20; only the 20 data sectors count.
    Bytes user;
    Bytes disc = raw_disc(20, 20, &user);
    // At 75 frames a second, INDEX 01 00:02:20 is sector 170, so the pregap covers sectors 20 to
    // 169 and the audio covers 170 to 189. With the 20 data sectors that makes 190 in the file.
    disc.resize(disc.size() + 170 * 2352, 0x55);  // pregap and audio
    put(dir / "mixed.bin", disc);
    mods_fixture::write_file(dir / "mixed.cue", "FILE \"mixed.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                                                "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:02:20\n");
    Bytes got;
    EXPECT_EQ(load(dir / "mixed.cue", "psx-disc", 20 * 2048, sha(user), &got), "ok");
    EXPECT_EQ(got, user);
    // Asking for one sector more than the data track fails, although the image file has plenty of
    // sectors after it.
    EXPECT_EQ(load(dir / "mixed.cue", "psx-disc", 21 * 2048, sha(user)), "donor data-track size does not match");

    // The file still holds 20 sectors, but its descriptor claims 18, or 36864 bytes against the
    // 40960 asked for. The size therefore comes from the volume and not from the length of the
    // file.
    put(dir / "small_volume.bin", raw_disc(20, 18, nullptr));
    EXPECT_EQ(load(dir / "small_volume.bin", "psx-disc", 20 * 2048, sha(user)), "donor data-track size does not match");
    // The disc reader refuses an image cut short of its volume, so such a donor never opens.
    put(dir / "large_volume.bin", raw_disc(20, 400, nullptr));
    EXPECT_EQ(load(dir / "large_volume.bin", "psx-disc", 20 * 2048, sha(user)), "cannot open donor disc");

    Bytes not_iso = raw_disc(20, 20, nullptr);
    // Byte 1 of sector 16's user data, which turns the signature "CD001" into "XD001".
    not_iso[16 * 2352 + 16 + 1] = 'X';
    put(dir / "not_iso.bin", not_iso);
    EXPECT_EQ(load(dir / "not_iso.bin", "psx-disc", 20 * 2048, sha(user)), "donor disc is not a 2048-byte ISO9660 volume");
    Bytes mode0 = raw_disc(20, 20, nullptr);
    // Only the mode byte of sector 3 changes. The user data still matches the size and the digest,
    // so the refusal can come from nothing but the mode check.
    mode0[3 * 2352 + 15] = 0;
    put(dir / "mode0.bin", mode0);
    EXPECT_EQ(load(dir / "mode0.bin", "psx-disc", 20 * 2048, sha(user)), "donor volume contains a non-data sector");
    EXPECT_EQ(load(dir / "none.cue", "psx-disc", 20 * 2048, sha(user)), "cannot open donor disc");
}

TEST(ModDonorMedia, InAPlan) {
    test_util::ScratchDir dir("mod_media_plan");
    // The donor has 10 bytes while the resource declares 11, so the plan must fail. resolve()
    // passes on the loader's message with the package, feature and resource ids in front.
    put(dir / "donor.bin", Bytes(10, 1));
    ModPackageManager m;
    ModPackage p;
    p.id = "a.mod";
    p.version = "1.0.0";
    p.targets.push_back({"*", "", ""});
    p.features.push_back({"main", "Main", "", "", "General", ModChannel::stable, true});
    ModResource r;
    r.feature = "main";
    r.id = "donor";
    r.label = "Donor";
    r.size = 11;
    r.sha256 = sha(Bytes(11, 1));
    p.resources.push_back(r);
    m.catalog["a.mod"]["1.0.0"] = p;
    m.selections["a.mod"].features["main"].resources["donor"] = (dir / "donor.bin").string();
    EXPECT_EQ(m.resolve("G", "", "").errors, std::vector<std::string>{"a.mod/main: donor: donor file size does not match"});
}

// --- Preparation ---

class ModPreparation : public ::testing::Test {
protected:
    // `dir` has to stay above `m`: members are built in the order they are declared, and the
    // manager's root is a path inside the scratch directory.
    test_util::ScratchDir dir{"mod_prepare"};
    ModPackageManager m{dir / "mods"};

    // A package of two enabled features, each with an input-only resource and a verified output.
    ModPackage& add(const std::string& id, const std::string& preparer, const std::string& game = "*") {
        ModPackage p;
        p.id = id;
        p.version = "1.0.0";
        p.name = "Package " + id;
        p.prepare = preparer;
        p.targets.push_back({game, "", ""});
        // Both features use the same three resource ids, so a resource is only identified together
        // with its feature.
        for (const char* f : {"one", "two"}) {
            p.features.push_back({f, f, "", "", "General", ModChannel::stable, true});
            ModResource in;
            in.feature = f;
            in.id = "source";
            in.label = "Source";
            in.input_only = true;
            in.required = true;
            p.resources.push_back(in);
            ModResource out;
            out.feature = f;
            out.id = "made";
            out.label = "Made file";
            out.required = true;
            // The size and digest are what make "made" a verified output, while "plain" has
            // neither and may not be returned by a preparer. The digest is a dummy, which does no
            // harm here because prepare_resources accepts the path without the file existing.
            out.size = 4;
            out.sha256 = std::string(64, 'a');
            p.resources.push_back(out);
            ModResource plain;
            plain.feature = f;
            plain.id = "plain";
            plain.label = "Plain";
            p.resources.push_back(plain);
            m.selections[id].features[f].resources["source"] = (dir / "source.bin").string();
        }
        // The assignment yields the stored copy, so the caller gets a reference into the catalog
        // and not to the local. It is good until the catalog entry is removed.
        return m.catalog[id]["1.0.0"] = p;
    }

    // Counts the media-provider entries now in the launch timing ring. Tests compare the count
    // before and after a call, since other launches in the same process may have left entries of
    // their own.
    static uint64_t media_provider_records() {
        HostLaunchTimingEntry entries[HOST_LAUNCH_RING_SIZE];
        const uint32_t n = host_launch_timing_snapshot(entries, HOST_LAUNCH_RING_SIZE, nullptr, nullptr);
        uint64_t count = 0;
        for (uint32_t i = 0; i < n; ++i) count += entries[i].stage == HOST_LAUNCH_MEDIA_PROVIDER;
        return count;
    }
};

TEST_F(ModPreparation, OutputsBecomeResourcePaths) {
    mods_fixture::write_file(dir / "source.bin", "src");
    // A static can be used by the lambda without a capture, and it outlives the test body just as
    // the registration may. It is cleared because a repeated run would find the old entries.
    static std::vector<std::string> seen;
    seen.clear();
    ASSERT_TRUE(mod_register_media_preparer(
        "test.prepare.good",
        [](const ModPrepareContext& c, std::map<std::string, fs::path>& outputs, std::string&) {
            seen.push_back(c.feature_id + ":" + c.inputs.at("source").filename().string() + ":" +
                           c.imports_root.filename().string() + ":" + c.program_dir.filename().string());
            outputs["made"] = c.imports_root / (c.feature_id + ".bin");
            return true;
        },
        {}));
    add("a.mod", "test.prepare.good");
    // Its preparer is never registered, so if the package were not skipped, the call would fail
    // with "media preparer is not installed".
    add("b.mod", "test.prepare.absent", "OTHER-GAME");  // for another game: skipped
    const uint64_t before = media_provider_records();
    std::string error;
    ASSERT_TRUE(m.prepare_resources("G", dir / "disc.cue", dir / "imports", &error)) << error;
    EXPECT_EQ(media_provider_records() - before, 2u) << "one record per enabled feature";
    // The program directory handed to a preparer is the parent of the manager's "mods" root, which
    // here is the scratch directory itself.
    const std::string program = dir.path.filename().string();
    EXPECT_EQ(seen, (std::vector<std::string>{"one:source.bin:imports:" + program, "two:source.bin:imports:" + program}));
    EXPECT_EQ(m.selections["a.mod"].features["two"].resources.at("made"), (dir / "imports" / "two.bin").string());
    // The final argument asks for the second callback, which was registered empty. Nothing writes
    // a reason, so the error is only the package prefix.
    EXPECT_FALSE(m.prepare_resources("G", {}, dir / "imports", &error, true)) << "no second callback";
    EXPECT_EQ(error, "Package a.mod: ");
}

TEST_F(ModPreparation, FailuresLeaveTheSelectionsAlone) {
    mods_fixture::write_file(dir / "source.bin", "src");
    using Outputs = std::map<std::string, fs::path>;
    // Returns the input-only resource as an output. The comma expression sets the entry first and
    // then returns true, so the refusal comes from the manager and not from the preparer.
    mod_register_media_preparer(
        "test.prepare.input", [](const ModPrepareContext&, Outputs& o, std::string&) { return o["source"] = "x", true; },
        {});
    mod_register_media_preparer(
        "test.prepare.plain", [](const ModPrepareContext&, Outputs& o, std::string&) { return o["plain"] = "x", true; },
        {});
    // Claims success without any output. The required "made" is then missing, and the message
    // names it by its label, "Made file".
    mod_register_media_preparer(
        "test.prepare.none", [](const ModPrepareContext&, Outputs&, std::string&) { return true; }, {});
    mod_register_media_preparer(
        "test.prepare.fails",
        [](const ModPrepareContext&, Outputs&, std::string& e) { return e = "no donor", false; }, {});
    const struct {
        const char* preparer;
        const char* message;
    } cases[] = {
        {"test.prepare.missing", "Package a.mod: media preparer is not installed"},
        {"test.prepare.input", "preparer returned an undeclared or unverified output"},
        {"test.prepare.plain", "preparer returned an undeclared or unverified output"},
        {"test.prepare.none", "Package a.mod: preparer omitted Made file"},
        {"test.prepare.fails", "Package a.mod: no donor"},
    };
    // Each round starts from an empty catalog and empty selections, so a path stored by one
    // preparer cannot reach the next row.
    for (const auto& c : cases) {
        m.catalog.clear();
        m.selections.clear();
        add("a.mod", c.preparer);
        const auto before = m.selections;
        std::string error;
        EXPECT_FALSE(m.prepare_resources("G", {}, dir / "imports", &error)) << c.preparer;
        EXPECT_EQ(error, c.message);
        // In the "source" row, a manager that stored outputs before checking them would have
        // replaced the chosen path with "x".
        EXPECT_EQ(m.selections["a.mod"].features["one"].resources, before.at("a.mod").features.at("one").resources);
    }
    m.catalog.clear();
    m.selections.clear();
    add("a.mod", "test.prepare.none");
    // This must follow add(), which itself chooses the source. The preparer is the one that omits
    // its output, so getting "select Source" shows that inputs are checked first.
    m.selections.clear();  // the required input not chosen
    std::string error;
    EXPECT_FALSE(m.prepare_resources("G", {}, dir / "imports", &error));
    EXPECT_EQ(error, "Package a.mod: select Source");
}

}  // namespace
