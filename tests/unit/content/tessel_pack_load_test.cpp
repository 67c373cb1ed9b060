// Opening a Tessel pack: the root, the scan into entries, what is skipped with a note, config.yaml
// by its own line rules with the aliases, and the information and options read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/unit/content/tessel_test_util.h"

namespace {

namespace fs = std::filesystem;
using tessel_test::PackTest;

const std::string kName = "texupload-C16-0123456789ABCDEF-64x64-0-0-64x64";
// Its hash is the smaller, so this name sorts before kName. The alias test counts on its file
// being the first entry.
const std::string kOther = "texupload-C16-00000000000000AA-64x64-0-0-64x64";

std::string create_error(const char* root) {
    // A pointer that is not null and a message that is not empty show that the call overwrites
    // both. The false pointer is only compared, never followed.
    TesselTexturePack* pack = reinterpret_cast<TesselTexturePack*>(1);
    char error[256] = "stale";
    const int r = tessel_texture_pack_create(root, &pack, error, sizeof error);
    EXPECT_EQ(pack, nullptr) << "the out pointer is cleared first";
    EXPECT_EQ(r, 0);
    return error;
}

class TesselLoad : public PackTest {
protected:
    // The notes after opening the pack, and how many items were skipped.
    std::string notes() {
        // Opening again makes the pack read the config and the files as they are now, so a test
        // can change them and call this repeatedly.
        open();
        return info().message;
    }
};

TEST_F(TesselLoad, RootRefusals) {
    EXPECT_EQ(create_error(""), "texture pack root is unset");
    EXPECT_EQ(create_error(nullptr), "texture pack root is unset");
    content_test::write_text(dir_ / "a file", "x");
    EXPECT_EQ(create_error((dir_ / "a file").c_str()), "texture pack root is not a directory");
    char error[64];
    // Without a place to put the pack the call fails too, with the same message although a root
    // was given.
    EXPECT_EQ(tessel_texture_pack_create("x", nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "texture pack root is unset");
}

TEST_F(TesselLoad, AMissingRootLoadsEmpty) {
    TesselTexturePack* pack = nullptr;
    // A folder that does not exist is no error, unlike a root that is a file: the pack opens with
    // no entries and no note, and keeps the path it was given.
    ASSERT_EQ(tessel_texture_pack_create((dir_ / "nothing" / "here").c_str(), &pack, error_, sizeof error_), 1);
    TesselTexturePackInfo i{};
    tessel_texture_pack_get_info(pack, &i);
    EXPECT_EQ(i.replacements, 0u);
    EXPECT_EQ(i.ignored, 0u);
    EXPECT_STREQ(i.message, "");
    EXPECT_EQ(std::string(i.root), (dir_ / "nothing" / "here").string());
    EXPECT_EQ(tessel_texture_pack_revision(pack), 1u);
    tessel_texture_pack_destroy(pack);
}

TEST_F(TesselLoad, AReplacementsFolderNamedAsRootMeansItsParent) {
    add_file(kName + ".png");
    // The folder is recognised in any letter case, here all capitals.
    fs::rename(replacements(), dir_ / "pack" / "REPLACEMENTS");
    TesselTexturePack* pack = nullptr;
    // Appending an empty path adds the separator at the end, which must not hide the folder's
    // name.
    const fs::path root = dir_ / "pack" / "REPLACEMENTS" / "";  // a trailing separator too
    ASSERT_EQ(tessel_texture_pack_create(root.c_str(), &pack, error_, sizeof error_), 1) << error_;
    TesselTexturePackInfo i{};
    tessel_texture_pack_get_info(pack, &i);
    EXPECT_EQ(std::string(i.root), (dir_ / "pack").string());
    EXPECT_EQ(i.replacements, 1u);
    // Dumps go beside the replacements folder, not into it, because the root has moved up to the
    // parent.
    EXPECT_EQ(pack->dumps_dir, dir_ / "pack" / "dumps");
    tessel_texture_pack_destroy(pack);
}

TEST_F(TesselLoad, OneNameOfSeveralFilesIsOneAmbiguousEntry) {
    // The .webp file is added first on purpose: the entry keeps the .png, which comes first by
    // path, so the order of creation does not decide.
    add_file(kName + ".webp");
    add_file(kName + ".png");
    add_file("texupload-C16-0123456789abcdef-64x64-0-0-64x64.jpg");  // the same key in other letters
    add_file(kOther + ".png");
    open();
    EXPECT_EQ(info().replacements, 2u);
    // Two further files share the name, but the number is of entries, not of surplus files.
    EXPECT_EQ(info().ambiguous, 1u) << "counted once";
    EXPECT_EQ(info().ignored, 0u);
    ASSERT_EQ(pack_->entries.size(), 2u);
    // The map gives an index into entries, while ids are one higher, hence the + 1 in the request
    // below.
    const TesselEntry& named = pack_->entries[pack_->entry_names.at(kName)];
    EXPECT_EQ(fs::path(named.path).filename(), kName + ".png") << "the first in path order keeps its file";
    EXPECT_EQ(named.ambiguous, 1);
    EXPECT_EQ(pack_->entries[pack_->entry_names.at(kOther)].ambiguous, 0);
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, pack_->entry_names.at(kName) + 1), -1)
        << "an ambiguous entry is never used";
}

TEST_F(TesselLoad, SkippedFilesAndTheirNotes) {
    add_file(kName + ".bmp");
    add_file("readme.txt");
    add_file("texpage-oops.png");
    add_file("vram-write-C16-0123456789ABCDEF-64x64-0-0-64x64.png");
    // The extension is accepted in capitals, and the folders above the file play no part in its
    // name.
    add_file("sub/folder/" + kOther + ".PNG");
    EXPECT_EQ(notes(), "unsupported replacement image format; invalid or unsupported replacement filename; "
                       "invalid or unsupported replacement filename");
    // Four of the five files are not taken, yet three are counted, so one is passed over without a
    // note.
    EXPECT_EQ(info().ignored, 3u);
    EXPECT_EQ(info().replacements, 1u) << "subfolders are scanned";
}

TEST_F(TesselLoad, NestingDeeperThanSixteenLevels) {
    fs::path deep = replacements();
    // This gives the folders d0 to d15 below the replacements folder. The first file lies directly
    // in d15, while the second sits one folder further down, in d16, which is not entered.
    for (int i = 0; i < 16; ++i) deep /= "d" + std::to_string(i);
    content_test::write_file(deep / (kName + ".png"), {});        // depth 16: noted, still taken
    content_test::write_file(deep / "d16" / (kOther + ".png"), {});  // below a folder at depth 16
    open();
    EXPECT_EQ(info().replacements, 1u);
    EXPECT_EQ(fs::path(pack_->entries[0].path).filename(), kName + ".png");
    // One note is for the file at the limit, which still loads, and one for the folder that is
    // skipped.
    EXPECT_EQ(std::string(info().message),
              "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST_F(TesselLoad, ConfigLines) {
    struct Case {
        const char* why;
        std::string text;
        std::string note;  // empty: none
    };
    // The long line is "X: " with 4,094 letters, 3 + 4,094 = 4,097 characters. The byte-order mark
    // is a string literal of its own because a hex escape takes in every hex digit that follows,
    // and the D of DumpTexturePages is one.
    const Case cases[] = {
        {"a boolean in any letter case", "DumpTexturePages: Yes\n", ""},
        {"a boolean that is none", "DumpTexturePages: maybe\n", "invalid config.yaml boolean: DumpTexturePages"},
        {"an integer beyond 16 bits", "MaxVRAMWriteSplits: 70000\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"a signed integer", "MaxVRAMWriteSplits: -1\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"an empty integer", "MaxVRAMWriteSplits:\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"a bad cache limit", "MaxHashCacheEntries: lots\n", "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"an unknown key", "SomethingElse: 1\n", "unsupported config.yaml option: SomethingElse"},
        {"keys match in their letter case only", "dumptexturepages: 1\n",
         "unsupported config.yaml option: dumptexturepages"},
        {"no colon", "just words\n", "unsupported config.yaml syntax"},
        {"an indented line outside the aliases", "  MaxVRAMWriteSplits: 2\n",
         "unsupported nested config.yaml option: MaxVRAMWriteSplits"},
        {"a line of 4,097 characters", "X: " + std::string(4094, 'a') + "\n", "oversized config.yaml line"},
        {"comments, blank lines and a carriage return", "# a comment\n\n   \nReducePaletteRange: off\r\n", ""},
        {"a UTF-8 byte-order mark before the first key", "\xEF\xBB\xBF" "DumpTexturePages: yes\n", ""},
        {"the note of a key after the mark names the key alone", "\xEF\xBB\xBF" "SomethingElse: 1\n",
         "unsupported config.yaml option: SomethingElse"},
        {"a mark anywhere else is part of the key", "DumpTexturePages: yes\n\xEF\xBB\xBF" "X: 1\n",
         "unsupported config.yaml option: \xEF\xBB\xBF" "X"},
    };
    for (const Case& c : cases) {
        // Each case replaces the whole config, so its note and its count of skipped items come
        // from that text alone.
        config(c.text);
        EXPECT_EQ(notes(), c.note) << c.why;
        EXPECT_EQ(info().ignored, c.note.empty() ? 0u : 1u) << c.why;
    }
}

TEST_F(TesselLoad, ConfigValues) {
    TesselTexturePackConfig d{};
    open();
    tessel_texture_pack_get_config(pack_, &d);
    // The values go by position and must follow the order of the fields in the struct. The
    // comparison covers the whole record, so a changed default shows up even in a field that no
    // other check names.
    const TesselTexturePackConfig defaults{0, 0, 0, 16, 16, 128, 128, 0, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(&d, &defaults, sizeof d), 0) << "the defaults";
    EXPECT_EQ(pack_->snapshot_budget, 64ull << 20);
    EXPECT_EQ(pack_->rect_hash_limit, 256u);
    EXPECT_EQ(pack_->worker.decode_budget, 64ull << 20);

    // Between them the lines cover leading zeros, both kinds of quotes, a comment after the value
    // and booleans written as Yes, on, off and 1. 0002 is read as 2.
    config("MaxVRAMWriteSplits: 0002\nMaxVRAMWriteCoalesceWidth: '64'\nDumpTexturePages: Yes\n"
           "ReducePaletteRange: \"off\"\nReplacementScaleLinearFilter: on # smooth\nDumpC16Textures: 1\n"
           "MaxHashCacheEntries: 100000\nMaxHashCacheVRAMUsageMB: 200\nMaxReplacementCacheVRAMUsage: 3\n");
    open();
    EXPECT_STREQ(info().message, "");
    tessel_texture_pack_get_config(pack_, &d);
    EXPECT_EQ(d.max_vram_write_splits, 2);
    EXPECT_EQ(d.max_vram_write_coalesce_width, 64);
    EXPECT_EQ(d.dump_texture_pages, 1);
    EXPECT_EQ(d.reduce_palette_range, 0);
    EXPECT_EQ(d.replacement_scale_linear_filter, 1);
    EXPECT_EQ(tessel_texture_pack_linear_filter(pack_), 1);
    EXPECT_EQ(d.dump_c16_textures, 1);
    // The 100,000 entries asked for are cut to 4,096 without a note, as the empty message above
    // shows.
    EXPECT_EQ(pack_->rect_hash_limit, 4096u);
    EXPECT_EQ(pack_->snapshot_budget, 64ull << 20) << "capped at 64 MiB";
    // 3 MiB is under its limit and is taken as written.
    EXPECT_EQ(pack_->worker.decode_budget, 3ull << 20);

    TesselTexturePackConfig zero;
    // Filling the record with 0xAB shows that a null pack clears it rather than leaving it alone.
    std::memset(&zero, 0xAB, sizeof zero);
    tessel_texture_pack_get_config(nullptr, &zero);
    EXPECT_EQ(zero.dump_texture_width_threshold, 0);
    tessel_texture_pack_get_config(pack_, nullptr);
}

TEST_F(TesselLoad, AConfigAboveOneMebibyteIsNotRead) {
    // The setting in front is valid and takes 22 bytes, so the file is 22 bytes over the limit. As
    // its value stays 0, the file is refused whole, not read up to the limit.
    config("MaxVRAMWriteSplits: 2\n" + std::string(1048576, '#'));
    EXPECT_EQ(notes(), (dir_ / "pack" / "config.yaml").string() + ": is larger than 1048576 bytes");
    TesselTexturePackConfig d{};
    tessel_texture_pack_get_config(pack_, &d);
    EXPECT_EQ(d.max_vram_write_splits, 0);
}

TEST_F(TesselLoad, Aliases) {
    add_file(kOther + ".png");
    // These two do not have texture names. The scan leaves them out without a note, and they are
    // reached only through an alias.
    add_file("art/floor.png");
    add_file("art/wall.webp");
    const std::string sample = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-64x64-P0-15";
    // An alias needs no file of its own name. Its key may carry an extension, as the second shows,
    // its path may stand on the next line after a bar, and a backslash in the path is turned into
    // a slash. The setting without an indent closes the list, so the last line is judged as a
    // nested option.
    config("Aliases:\n"
           "  " + kName + ": art/floor.png\n"
           "  " + sample + ".png: |\n"
           "      art\\wall.webp\n"
           "  " + kOther + ": art/floor.png\n"                      // a file of that name wins, silently
           "  texupload-nothing: art/floor.png\n"                   // invalid alias key
           "  texupload-C16-00000000000000B1-64x64-0-0-64x64: ../floor.png\n"   // unsupported alias path
           "  texupload-C16-00000000000000B2-64x64-0-0-64x64: /tmp/floor.png\n"  // unsupported alias path
           "  texupload-C16-00000000000000B3-64x64-0-0-64x64: art/floor.bmp\n"  // unsupported alias path
           "  texupload-C16-00000000000000B4-64x64-0-0-64x64: art/none.png\n"   // alias target missing
           "  texupload-C16-00000000000000B5-64x64-0-0-64x64: >\n"
           "  art/floor.png\n"                                       // unsupported alias block, then no colon
           "MaxVRAMWriteSplits: 1\n"
           "  texupload-C16-00000000000000B6-64x64-0-0-64x64: art/floor.png\n");  // after the block ended
    open();
    // Notes follow the order of the lines. The > gives one note, and the path below it, read as a
    // line of its own, gives the next.
    EXPECT_EQ(std::string(info().message),
              "invalid alias key; unsupported alias path; unsupported alias path; unsupported alias path; "
              "alias target missing; unsupported alias block; unsupported config.yaml syntax; "
              "unsupported nested config.yaml option: texupload-C16-00000000000000B6-64x64-0-0-64x64");
    // The file found by the scan comes first, then the two good aliases in config order. The
    // faulty ones add nothing.
    ASSERT_EQ(info().replacements, 3u);
    EXPECT_EQ(pack_->entries[1].path, (replacements() / "art/floor.png").string());
    EXPECT_EQ(pack_->entries[2].path, (replacements() / "art/wall.webp").string());
    EXPECT_EQ(pack_->entries[2].key.format, TESSEL_FORMAT_P4);
    // The alias for kOther gives way to the file of that name and does not make the entry
    // ambiguous.
    EXPECT_EQ(info().ambiguous, 0u);
    TesselTexturePackConfig d{};
    tessel_texture_pack_get_config(pack_, &d);
    // The faults in the alias list do not stop the settings after it from being read.
    EXPECT_EQ(d.max_vram_write_splits, 1);
}

TEST_F(TesselLoad, NotesStopGrowingWhileTheCountGoesOn) {
    for (int i = 0; i < 200; ++i) add_file("texpage-bad" + std::to_string(i) + ".png");
    open();
    const std::string text = info().message;
    EXPECT_EQ(info().ignored, 200u);
    const std::string one = "invalid or unsupported replacement filename";
    // Notes are appended while they hold at most 2,047 characters.
    size_t expect = one.size();
    while (expect <= 2047) expect += 2 + one.size();
    // The length is tested before a note is added, so the text may end above 2,047. A note has 43
    // characters and each further one adds 45: at 2,023 one more still fits the rule, and the text
    // stops at 2,068 after 46 notes.
    EXPECT_EQ(text.size(), expect);
}

TEST_F(TesselLoad, TheMessageJoinsNotesAndErrors) {
    open();
    // The texts are set directly, so no failing dump is needed. The message is put together again
    // each time the information is read.
    pack_->error = "texture dump could not be finalized";
    EXPECT_STREQ(info().message, "texture dump could not be finalized") << "no separator before the first part";
    pack_->worker.worker_error = "cannot write texture dump PNG";
    EXPECT_STREQ(info().message, "texture dump could not be finalized; cannot write texture dump PNG");
    tessel_note(pack_, "a note");
    // The parts have a fixed order, notes, then the pack's error, then the worker's, so the note
    // comes first although it was added last.
    EXPECT_STREQ(info().message, "a note; texture dump could not be finalized; cannot write texture dump PNG");
    pack_->error.clear();
    pack_->worker.worker_error.clear();
    TesselTexturePackInfo i{};
    tessel_texture_pack_get_info(nullptr, &i);
    // A null pack still fills the record, leaving the root null.
    EXPECT_EQ(i.root, nullptr);
}

TEST(TesselText, TrimAndUnquote) {
    // A # begins a comment only after a blank and outside quotes, so a#b stays whole. Quotes come
    // off only as a matching pair around the whole value: one quote alone is kept, two give an
    // empty text, and "q" followed by a comment loses the comment but keeps its quotes.
    const struct {
        const char* in;
        const char* trimmed;
        const char* unquoted;
    } cases[] = {
        {" \t\r\n", "", ""},
        {"\v x \f", "\v x \f", "\v x \f"},  // only blanks, tabs, CR and LF count
        {"  'a # b'  ", "'a # b'", "a # b"},
        {"value # note", "value # note", "value"},
        {"a#b", "a#b", "a#b"},
        {"\"q\" # c", "\"q\" # c", "\"q\""},
        {"\"", "\"", "\""},
        {"\"\"", "\"\"", ""},
        {"'mixed\"", "'mixed\"", "'mixed\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tessel_trim(c.in), c.trimmed) << c.in;
        // Unquoting gets the raw text, not the trimmed one, so it has to remove the outer blanks
        // itself.
        EXPECT_EQ(tessel_unquote(c.in), c.unquoted) << c.in;
    }
}

}  // namespace
