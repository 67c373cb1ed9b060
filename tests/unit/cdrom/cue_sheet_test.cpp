/*
 * Checks how cue sheets are read and how a disc path is turned into the file to mount. Each test
 * writes small sheets and dummy track files into its own ScratchDir, because the results depend on
 * what lies next to the sheet. The CueSheet tests look at the parsed files and tracks. The
 * DiscPath tests look at the resolver, which either mounts the sheet, falls back to a data file,
 * finds the sheet that owns a track file, or returns the given path with a message. Messages are
 * compared word for word, so a change of wording must be made here too.
 */
#include "runtime/cdrom/cue_sheet.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/host_paths.h"
#include "tests/unit/cdrom/disc_test_util.h"

using namespace disc_test;
using MorvexV4::CueSheet;
using MorvexV4::parse_cue_sheet;
using MorvexV4::resolve_disc_path;

namespace {

// Creates a zero-filled file, one raw sector long by default. The tests here need the file to
// exist, not to hold a disc.
void touch(const std::filesystem::path& p, size_t bytes = 2352) {
    std::vector<uint8_t> z(bytes, 0);
    write_all(p, z.data(), z.size());
}

}  // namespace

TEST(CueSheet, TrackModesGiveSectorSizes) {
    // A mode that isn't recognised, whether by name (CDG) or by size (1234), still gives a track,
    // but with sector size 0. The lower-case row shows that case doesn't matter.
    struct Case {
        const char* mode;
        uint32_t size;
        bool audio;
    } cases[] = {
        {"MODE2/2352", 2352, false}, {"MODE1/2048", 2048, false}, {"MODE2/2336", 2336, false}, {"CDG", 0, false},
        {"AUDIO", 2352, true},       {"mode1/2352", 2352, false}, {"MODE1/1234", 0, false},
    };
    ScratchDir dir("modes");
    touch(dir / "a.bin");
    for (const Case& c : cases) {
        write_text(dir / "t.cue",
                   std::string("FILE \"a.bin\" BINARY\n  TRACK 02 ") + c.mode + "\n    INDEX 01 00:00:00\n");
        CueSheet s = parse_cue_sheet(dir / "t.cue");
        ASSERT_EQ(s.tracks.size(), 1u) << c.mode;
        // The number comes from the TRACK line, not from the position in the list: the only track
        // here is number 2.
        EXPECT_EQ(s.tracks[0].number, 2) << c.mode;
        EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.mode;
        EXPECT_EQ(s.tracks[0].audio, c.audio) << c.mode;
    }
}

TEST(CueSheet, FileLinesQuotesAndTitleLines) {
    ScratchDir dir("files");
    touch(dir / "Game (Track 1).bin");
    touch(dir / "plain.bin");
    // Mixes line endings of CR LF, a quoted name with spaces and brackets, an unquoted name and a
    // lower-case type, all of which must parse alike.
    write_text(dir / "t.cue",
               "REM COMMENT x\r\n"
               "TITLE \"PROFILE\"\r\n"
               "FILE \"Game (Track 1).bin\" BINARY\r\n"
               "  TRACK 01 MODE2/2352\r\n"
               "    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n"
               "FILE plain.bin binary\r\n"
               "  TRACK 02 AUDIO\r\n"
               "    PERFORMER \"x\"\r\n"
               "    INDEX 01 00:00:05\r\n");
    CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_TRUE(s.opened);
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
    EXPECT_TRUE(s.files[0].is_binary && s.files[0].exists);
    EXPECT_EQ(s.files[1].name, "plain.bin");
    EXPECT_TRUE(s.files[1].is_binary);
    ASSERT_EQ(s.tracks.size(), 2u);
    // An INDEX 00 at time 0 looks the same as none at all by its value, so the separate flag has
    // to be checked.
    EXPECT_TRUE(s.tracks[0].has_index00);
    EXPECT_EQ(s.tracks[0].index00, 0u);
    // Times are minutes:seconds:frames at 75 frames a second, so 00:02:00 is 2 * 75 = 150.
    EXPECT_EQ(s.tracks[0].index01, 150u);
    // Zero-based position in files: track 2 belongs to the second FILE line.
    EXPECT_EQ(s.tracks[1].file_index, 1u);
    EXPECT_EQ(s.tracks[1].index01, 5u);
    EXPECT_TRUE(s.usable());

    // A TITLE line naming PROFILE counts as a FILE line: ignored, but it ends the track.
    write_text(dir / "u.cue",
               "FILE \"plain.bin\" BINARY\n  TRACK 01 MODE2/2352\nTITLE \"PROFILE\"\n    INDEX 01 00:00:00\n");
    CueSheet u = parse_cue_sheet(dir / "u.cue");
    EXPECT_EQ(u.files.size(), 1u);
    // The TITLE line closes track 1 before its INDEX 01 arrives, and a track without INDEX 01
    // isn't kept.
    EXPECT_TRUE(u.tracks.empty());
}

TEST(CueSheet, IndexPregapAndPostgapRules) {
    ScratchDir dir("gaps");
    touch(dir / "a.bin");
    write_text(dir / "t.cue",
               "FILE \"a.bin\" BINARY\n"
               "  TRACK 01 MODE2/2352\n"  // no INDEX 01: no track
               "    INDEX 00 00:00:00\n"
               "  TRACK 02 AUDIO\n"
               "    PREGAP 00:02:00\n"
               "    INDEX 01 00:01:00\n"
               "    INDEX 02 00:09:00\n"  // ignored
               "    PREGAP 00:05:00\n"    // after INDEX 01: ignored
               "    POSTGAP 00:00:10\n"   // applies to track 2
               "  TRACK 03 AUDIO\n"
               "    POSTGAP 00:00:20\n"  // no completed track since TRACK 03
               "    INDEX 01 01:00:00\n"
               "    INDEX 01 -1:00:00\n");  // negative time: ignored
    CueSheet s = parse_cue_sheet(dir / "t.cue");
    // Three TRACK lines give two tracks, since track 1 never gets an INDEX 01. Track 2 is
    // therefore at position 0.
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[0].number, 2);
    // 00:02:00 is 150 frames. The later PREGAP of 00:05:00 would have made it 375.
    EXPECT_EQ(s.tracks[0].pregap, 150u);
    EXPECT_EQ(s.tracks[0].index01, 75u);
    EXPECT_FALSE(s.tracks[0].has_index00);
    // Still 10, so the POSTGAP that follows TRACK 03 isn't added to the previous track either.
    EXPECT_EQ(s.tracks[0].postgap, 10u);
    EXPECT_EQ(s.tracks[1].number, 3);
    // One minute is 60 * 75 = 4500 frames, and the negative time after it leaves the value alone.
    EXPECT_EQ(s.tracks[1].index01, 4500u);
    EXPECT_EQ(s.tracks[1].postgap, 0u);
}

TEST(CueSheet, FileNamesWithBackslashesWrongCaseAndAbsolutePaths) {
    ScratchDir dir("names");
    std::filesystem::create_directories(dir / "Sub");
    touch(dir / "Sub" / "Track 01.BIN");
    touch(dir / "abs.bin");
    std::string abs = (dir / "abs.bin").string();
    write_text(dir / "t.cue",
               "FILE \"Sub\\track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"" +
                   abs + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    CueSheet s = parse_cue_sheet(dir / "t.cue");
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_TRUE(s.files[0].exists);
    // The sheet says "track 01.bin" in a folder written with a backslash. The path must carry the
    // name as it is spelled on disk, which is what opens on a file system that tells case apart.
    EXPECT_EQ(s.files[0].path.filename().string(), "Track 01.BIN");
    EXPECT_TRUE(s.files[1].exists);
    // An absolute name is taken as it is and not joined to the sheet's folder.
    EXPECT_EQ(s.files[1].path, std::filesystem::path(abs));
    EXPECT_TRUE(MorvexV4::host_path_is_absolute("/x/y.bin"));
    EXPECT_FALSE(MorvexV4::host_path_is_absolute("x/y.bin"));
}

TEST(DiscPath, MessagesForUnusableCueSheets) {
    ScratchDir dir("msg");
    write_text(dir / "missing.cue",
               "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    write_text(dir / "nofile.cue", "REM nothing\n");
    write_text(dir / "wave.cue", "FILE \"t2.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // A FILE naming a folder is not "missing": it is there, but no track file.
    std::filesystem::create_directories(dir / "tracks");
    write_text(dir / "folder.cue",
               "FILE \"tracks\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"gone.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");

    // None of these sheets leaves anything to fall back to. In wave.cue the single track is audio,
    // so there is no data file to offer. folder.cue has two problems at once and gets two
    // sentences, the missing file first.
    struct Case {
        const char* cue;
        const char* message;
    } cases[] = {
        {"missing.cue",
         "The cue sheet \"missing.cue\" references files that are not next to it: \"one.bin\", \"two.bin\"."},
        {"nofile.cue", "The cue sheet \"nofile.cue\" names no FILE."},
        {"wave.cue",
         "The cue sheet \"wave.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed "
         "sector geometry and cannot be mounted."},
        {"absent.cue", "The cue sheet \"absent.cue\" could not be read."},
        {"folder.cue",
         "The cue sheet \"folder.cue\" references files that are not next to it: \"gone.bin\". The cue sheet "
         "\"folder.cue\" names folders as its track files: \"tracks\"."},
    };
    for (const Case& c : cases) {
        MorvexV4::DiscPathResolution r = resolve_disc_path(dir / c.cue);
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(r.cue_mounted);
        EXPECT_FALSE(r.fell_back);
        // With nothing better to offer, the resolver hands back the path it was given, and the
        // message says why it can't be used.
        EXPECT_EQ(r.mount_path, dir / c.cue);
    }
}

TEST(DiscPath, FallbackAndOwningCue) {
    ScratchDir dir("owner");
    touch(dir / "game.bin");
    touch(dir / "t2.bin");
    // A WAVE track makes the sheet unusable; its data BINARY is the fallback.
    write_text(dir / "wave.cue",
               "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    MorvexV4::DiscPathResolution r = resolve_disc_path(dir / "wave.cue");
    EXPECT_TRUE(r.fell_back);
    // Falling back mounts the data track alone, so the message has to warn that CD audio is lost.
    EXPECT_EQ(r.mount_path, dir / "game.bin");
    EXPECT_EQ(r.message,
              "The cue sheet \"wave.cue\" does not resolve to a usable BINARY payload; falling back to "
              "\"game.bin\". CD audio tracks described by the cue will not be available.");

    // A lone .BIN that a usable sheet lists is mounted through that sheet.
    write_text(dir / "game.cue",
               "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    // Takes the first sheet out of the search by its extension, which leaves game.cue as the only
    // sheet in the folder that could own a track file.
    std::filesystem::rename(dir / "wave.cue", dir / "wave.txt");
    r = resolve_disc_path(dir / "t2.bin");
    EXPECT_TRUE(r.cue_mounted && r.owning_cue_used);
    EXPECT_EQ(r.mount_path, dir / "game.cue");
    // The audio file was asked for, yet data_path names the file with the data track.
    EXPECT_EQ(r.data_path, dir / "game.bin");
    EXPECT_EQ(r.message,
              "Mounting \"game.cue\" instead of \"t2.bin\" so the disc's 2 tracks (including CD audio) are available.");

    // One track: mounted through the sheet without a sentence.
    write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The sheet now has a single track, so mounting it in place of the .bin adds no audio and
    // there is nothing to tell the user.
    r = resolve_disc_path(dir / "game.bin");
    EXPECT_TRUE(r.owning_cue_used);
    EXPECT_TRUE(r.message.empty());

    // CHD and unknown extensions pass through untouched.
    r = resolve_disc_path(dir / "x.chd");
    EXPECT_FALSE(r.cue_mounted);
    EXPECT_EQ(r.mount_path, dir / "x.chd");
    EXPECT_TRUE(MorvexV4::path_has_extension_ci("A.CuE", ".cue"));
    // The whole extension is compared, so a longer one that merely starts with .cue doesn't match.
    EXPECT_FALSE(MorvexV4::path_has_extension_ci("a.cues", ".cue"));
}
