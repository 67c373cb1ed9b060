// The Hashes.ini pack's creation from a folder: its two layouts, the refusals with their
// messages, ambiguous keys, Hashes.ini names and the identity of the key set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "platform/process.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using content_test::write_file;
using content_test::write_text;

// Builds packs from small folders written for each test, and checks what creation reports and what
// the finished pack answers. create() is the usual way in: it hands creation dirty outputs and
// returns the result, the message and the pointer together. Tests then ask the pack through its
// info, lookup, has_texture and identity calls, and destroy what was created. The environment
// variable for the root is state of the whole process, so the test that sets it also empties it
// again.
const std::vector<uint8_t> kPng = content_test::png_solid(2, 2, 255, 0, 0);

struct Created {
    int result;
    std::string error;
    HdTexturePack* pack;
};

// Returns the raw pack pointer without owning it: after a result of 1 the test has to destroy the
// pack itself.
Created create(const std::string& root) {
    char error[256];
    // With no terminator left in the buffer, the std::string built in the return has an end only
    // if creation wrote one. So a terminated message is needed on success as well as on refusal.
    std::memset(error, 'x', sizeof error);
    HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(&error);  // must be cleared
    const int r = hd_texture_pack_create(root.c_str(), &pack, error, sizeof error);
    return Created{r, error, pack};
}

// FNV-1a of the sorted keys, each low byte first: the identity as a model computes it.
uint32_t model_identity(std::vector<uint64_t> keys) {
    // Sorting makes the result independent of the order in which the keys are listed. The vector
    // is a copy, so the caller's list keeps its order.
    std::sort(keys.begin(), keys.end());
    // The FNV-1a offset basis for 32 bits; the factor in the loop is the matching prime.
    uint32_t h = 0x811C9DC5u;
    for (uint64_t k : keys)
        for (int i = 0; i < 8; ++i) h = (h ^ uint32_t((k >> (8 * i)) & 0xFF)) * 0x01000193u;
    // Zero is what a null pack answers, so a hash that happens to be zero becomes 1.
    return h ? h : 1;
}

TEST(HdTexturePack, RefusalsNameTheirCause) {
    // One refused folder: make builds it inside an empty scratch folder, root names the part
    // passed to creation, and message must match in full.
    struct Case {
        const char* why;
        std::function<void(const fs::path&)> make;
        const char* root;  // below the scratch folder
        const char* message;
    };
    const Case cases[] = {
        {"the root does not exist", [](const fs::path&) {}, "missing", "HD asset root is not a directory"},
        {"the root is a file", [](const fs::path& d) { write_text(d / "file", "x"); }, "file",
         "HD asset root is not a directory"},
        {"neither a numeric PNG nor Hashes.ini", [](const fs::path& d) { write_file(d / "r" / "readme.png", kPng); },
         "r", "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"Hashes.ini without a replacement folder", [](const fs::path& d) { write_text(d / "r" / "Hashes.ini", ""); },
         "r", "pack root must contain exactly one *-texture-replacements directory"},
        {"two replacement folders, any letter case",
         [](const fs::path& d) {
             // The ini file is present in this case so that the number of replacement folders is
             // the only ground for refusal.
             write_text(d / "r" / "Hashes.ini", "");
             write_file(d / "r" / "a-texture-replacements" / "1-1.png", kPng);
             // The capitals matter: if the suffix were compared exactly, only the first folder
             // would count and creation would succeed.
             write_file(d / "r" / "B-Texture-Replacements" / "2-2.png", kPng);
         },
         "r", "pack root must contain exactly one *-texture-replacements directory"},
        {"a Hashes.ini folder, not a file",
         [](const fs::path& d) {
             // The entry has the right name and a usable replacement folder beside it, so its
             // being a directory is what decides.
             fs::create_directories(d / "r" / "Hashes.ini");
             write_file(d / "r" / "a-texture-replacements" / "1-1.png", kPng);
         },
         "r", "no numeric PNGs or Hashes.ini + replacement directory found"},
        {"a replacement folder without numeric PNGs",
         [](const fs::path& d) {
             write_text(d / "r" / "Hashes.ini", "");
             // The name starts like a numeric PNG but ends in .bak, so the folder counts as having
             // none.
             write_file(d / "r" / "x-texture-replacements" / "1-1.png.bak", kPng);
         },
         "r", "replacement directory has no numeric PNGs"},
    };
    for (const Case& c : cases) {
        // A new scratch folder for each case keeps the files of one case from satisfying the next.
        test_util::ScratchDir dir("hdpack");
        c.make(dir.path);
        const Created got = create((dir.path / c.root).string());
        EXPECT_EQ(got.result, 0) << c.why;
        EXPECT_EQ(got.error, c.message) << c.why;
        // create() starts with a non-null pointer, so null here proves that a refusal writes the
        // output.
        EXPECT_EQ(got.pack, nullptr) << c.why;
    }
}

TEST(HdTexturePack, RootFromTheEnvironmentAndNullOut) {
    test_util::ScratchDir dir("hdpack_env");
    write_file(dir / "1a2b3c4d-0.PNG", kPng);
    char error[128];
    // An empty value counts as unset, so the null root below has nothing to fall back on.
    ASSERT_EQ(psx_env_set("MORVEX_HD_TEXTURE_ROOT", ""), 0);
    HdTexturePack* pack = nullptr;
    EXPECT_EQ(hd_texture_pack_create(nullptr, &pack, error, sizeof error), 0);
    EXPECT_STREQ(error, "HD asset root is unset (MORVEX_HD_TEXTURE_ROOT)");
    ASSERT_EQ(psx_env_set("MORVEX_HD_TEXTURE_ROOT", dir.path.c_str()), 0);
    // An empty root falls back to the variable just as a null one does.
    ASSERT_EQ(hd_texture_pack_create("", &pack, error, sizeof error), 1) << error;
    // Success leaves an empty message and not the text of the refusal before it.
    EXPECT_EQ(error[0], '\0');
    EXPECT_EQ(hd_texture_pack_lookup(pack, 0x1A2B3C4D, 0, nullptr), 1) << "upper-case .PNG counts";
    hd_texture_pack_destroy(pack);
    // The empty roots further down must fail, which they do only while the variable is empty.
    psx_env_set("MORVEX_HD_TEXTURE_ROOT", "");

    // The root is valid here, so the missing output pointer alone causes the refusal.
    EXPECT_EQ(hd_texture_pack_create(dir.path.c_str(), nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "out_pack is null");
    // A buffer of one byte holds only the terminator; a null buffer changes no result.
    char one = 'x';
    EXPECT_EQ(hd_texture_pack_create("", &pack, &one, 1), 0);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(hd_texture_pack_create("", &pack, nullptr, 0), 0);
    // The variable still held the address of the pack destroyed above; the refused calls must have
    // replaced it with null.
    EXPECT_EQ(pack, nullptr);
}

TEST(HdTexturePack, ARootWithANumericPngIsItsOwnReplacementFolder) {
    test_util::ScratchDir dir("hdpack_own");
    const fs::path root = dir / "pack";
    // This one file selects the first layout, even though the root also has the ini file and the
    // replacement folder of the second.
    write_file(root / "0-0.png", kPng);
    write_file(root / "a-texture-replacements" / "5-5.png", kPng);
    write_text(root / "Hashes.ini", "0-0=root names\n");
    // Both ini files name the same key differently, so the name a lookup returns tells which file
    // was read.
    write_text(dir / "Hashes.ini", "0-0=parent names\n");
    // The trailing slash must not show up in the reported root, which is compared with the plain
    // path below.
    const Created got = create(root.string() + "/");
    ASSERT_EQ(got.result, 1) << got.error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(got.pack, &info);
    EXPECT_EQ(std::string(info.root), root.string());
    EXPECT_EQ(std::string(info.replacement_dir), root.string());
    EXPECT_EQ(info.png_files, 1u) << "the subfolder is not scanned";
    HdTextureEntryInfo entry;
    // Zero in both halves is an ordinary key, not a marker for no texture.
    ASSERT_EQ(hd_texture_pack_lookup(got.pack, 0, 0, &entry), 1);
    EXPECT_STREQ(entry.name, "root names");
    EXPECT_EQ(std::string(entry.file_path), (root / "0-0.png").string());
    hd_texture_pack_destroy(got.pack);

    fs::remove(root / "Hashes.ini");
    const Created parent = create(root.string());
    ASSERT_EQ(parent.result, 1) << parent.error;
    ASSERT_EQ(hd_texture_pack_lookup(parent.pack, 0, 0, &entry), 1);
    EXPECT_STREQ(entry.name, "parent names") << "without its own, the parent's Hashes.ini names the keys";
    hd_texture_pack_destroy(parent.pack);
}

TEST(HdTexturePack, TheSecondLayoutAndTheNamesItIgnores) {
    test_util::ScratchDir dir("hdpack_layout2");
    const fs::path folder = dir / "-texture-replacements";  // exactly the suffix counts
    write_text(dir / "Hashes.ini", "");
    write_file(folder / "abcd-12.png", kPng);
    // The reasons in order: a wrong ending, an underscore for the dash, three numbers, nine hex
    // digits where eight is the most, and a single number.
    for (const char* ignored : {"abcd-12.png.bak", "abcd_12.png", "abcd-12-3.png", "abcdef012-0.png", "1a2b3c4d.png"})
        write_file(folder / ignored, kPng);
    // A directory with a well-formed name must not become a key, which the two 0xFEED queries
    // below confirm.
    fs::create_directories(folder / "feed-12.png");
    const Created got = create(dir.path.string());
    ASSERT_EQ(got.result, 1) << got.error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(got.pack, &info);
    EXPECT_EQ(std::string(info.replacement_dir), folder.string());
    EXPECT_EQ(info.png_files, 1u);
    EXPECT_EQ(info.replacements, 1u);
    // This query takes the first half of a key alone; lookup needs both halves.
    EXPECT_EQ(hd_texture_pack_has_texture(got.pack, 0xABCD), 1);
    EXPECT_EQ(hd_texture_pack_has_texture(got.pack, 0xFEED), 0);
    EXPECT_EQ(hd_texture_pack_lookup(got.pack, 0xFEED, 0x12, nullptr), 0);
    hd_texture_pack_destroy(got.pack);
}

TEST(HdTexturePack, FilesOfOneKeyAreAmbiguous) {
    test_util::ScratchDir dir("hdpack_ambiguous");
    write_file(dir / "ABCD-12.png", kPng);
    // Hex digits are read without regard to case or leading zeros, so both names give the key
    // 0xABCD, 0x12.
    write_file(dir / "0000abcd-00000012.png", kPng);
    Created got = create(dir.path.string());
    ASSERT_EQ(got.result, 1) << got.error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(got.pack, &info);
    EXPECT_EQ(info.png_files, 2u);
    // An ambiguous key is taken out of the replacements and counted separately, while both files
    // stay in png_files.
    EXPECT_EQ(info.replacements, 0u);
    EXPECT_EQ(info.ambiguous, 1u);
    HdTextureEntryInfo entry;
    // The junk fill makes the null path below proof that lookup wrote the entry.
    std::memset(&entry, 0x55, sizeof entry);
    // Lookup answers 2 for an ambiguous key, beside 1 for found, 0 for not found and -1 for a null
    // pack.
    EXPECT_EQ(hd_texture_pack_lookup(got.pack, 0xABCD, 0x12, &entry), 2);
    EXPECT_EQ(entry.file_path, nullptr) << "an ambiguous answer carries nothing";
    hd_texture_pack_destroy(got.pack);

    write_file(dir / "abcd-012.png", kPng);
    got = create(dir.path.string());
    ASSERT_EQ(got.result, 1);
    hd_texture_pack_get_info(got.pack, &info);
    EXPECT_EQ(info.png_files, 3u);
    EXPECT_EQ(info.ambiguous, 1u) << "a third file of the key counts once";
    hd_texture_pack_destroy(got.pack);
}

TEST(HdTexturePack, HashesIniLinesNameKeys) {
    test_util::ScratchDir dir("hdpack_names");
    write_file(dir / "r" / "abcd-12.png", kPng);
    // The first line shows that spaces around the equals sign and a CRLF ending are accepted. The
    // section, the note, the key that is not hex and the line without an equals sign must be
    // passed over without ending the reading.
    write_text(dir / "r" / "Hashes.ini",
               "abcd-12 = grass\r\n"
               "[textures]\n"
               "# note\n"
               "zz-12=x\n"
               "abcd-12=\n"
               "abcd-12=stone\n"
               "no equals sign\n");
    const Created got = create((dir / "r").string());
    ASSERT_EQ(got.result, 1) << got.error;
    HdTexturePackInfo info;
    hd_texture_pack_get_info(got.pack, &info);
    // The count is of keys and not of lines, so grass and stone together make one.
    EXPECT_EQ(info.named_keys, 1u);
    HdTextureEntryInfo entry;
    ASSERT_EQ(hd_texture_pack_lookup(got.pack, 0xABCD, 0x12, &entry), 1);
    EXPECT_STREQ(entry.name, "stone") << "the later line wins";
    hd_texture_pack_destroy(got.pack);
}

TEST(HdTexturePack, EqualKeySetsHaveEqualIdentities) {
    test_util::ScratchDir dir("hdpack_identity");
    write_file(dir / "a" / "1-2.png", kPng);
    write_file(dir / "a" / "ff-ff.png", kPng);
    // This spells the key ff-ff a second time, so folder a has three files but two keys.
    write_file(dir / "a" / "ff-00ff.png", kPng);  // ambiguous keys count too
    write_text(dir / "b" / "Hashes.ini", "1-2=named\n");
    // Folder b uses the other layout, other spellings and a name for one key; none of that may
    // enter the identity.
    write_file(dir / "b" / "x-texture-replacements" / "00000001-2.PNG", kPng);
    write_file(dir / "b" / "x-texture-replacements" / "FF-FF.png", kPng);
    write_file(dir / "c" / "1-3.png", kPng);
    Created a = create((dir / "a").string()), b = create((dir / "b").string()), c = create((dir / "c").string());
    ASSERT_TRUE(a.result && b.result && c.result);
    // A key holds the first number in its high 32 bits and the second in its low 32 bits, so 1-2
    // becomes 0x0000000100000002. The ambiguous ff-ff is listed once.
    const uint32_t want = model_identity({uint64_t(1) << 32 | 2, uint64_t(0xFF) << 32 | 0xFF});
    EXPECT_EQ(hd_texture_pack_identity(a.pack), want);
    EXPECT_EQ(hd_texture_pack_identity(b.pack), want);
    EXPECT_NE(hd_texture_pack_identity(c.pack), want);
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 2, nullptr), -1);
    for (HdTexturePack* p : {a.pack, b.pack, c.pack}) hd_texture_pack_destroy(p);
}

}  // namespace
