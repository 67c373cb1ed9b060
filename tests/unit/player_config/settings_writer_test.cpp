/*
 * The tests check the text that the settings writer produces and that reading it back gives the
 * same record. A UserSettings value is written when its has_ flag is set, so tests fill in a few
 * pairs, save to a temp folder and compare the file's exact bytes. Other tests cover saves that
 * must fail without harming the old file, and the rule for making paths relative. The last fixture
 * edits a single true or false value in an existing game.toml and checks that the rest of the text
 * is kept.
 */
#include <gtest/gtest.h>

#include "config/user_settings.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;
using MorvexV4::UserSettings;

namespace {

// Comes before the tables in a saved file. Its second newline leaves the blank line above [video].
const char kHead[] =
    "# morvex user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

class SettingsWriter : public TempDir {
protected:
    fs::path file() { return dir / "settings.toml"; }
    // For saves that must succeed. Tests that expect a refusal call save_user_settings directly,
    // since this helper would report it as a failure.
    std::string write(const UserSettings& s) {
        EXPECT_TRUE(MorvexV4::save_user_settings(file(), s));
        return slurp(file());
    }
    // The lines written for the [video] table alone.
    std::string video_lines(const UserSettings& s) {
        // 8 is the length of "[video]\n". The end is the blank line before [audio], so the last
        // value keeps its newline and an empty table gives "". This works because both headers are
        // written even for an empty record.
        std::string t = write(s);
        size_t a = t.find("[video]\n") + 8, b = t.find("\n[audio]\n");
        return t.substr(a, b - a);
    }
};

// With no flag set, the [video] and [audio] headers still appear, but the other tables do not.
TEST_F(SettingsWriter, EmptyRecordWritesOnlyTheFrame) {
    EXPECT_EQ(write(UserSettings{}), std::string(kHead) + "[video]\n\n[audio]\n");
}

TEST_F(SettingsWriter, EveryFlagSetMatchesAHandWrittenFileAndReadsBack) {
    UserSettings s;
    // 0 is a real choice, software, and is written because the flag is set; the writer cannot
    // treat 0 as missing. The same goes for the false values and for fast_forward_toggle_pad = 0
    // below.
    s.has_renderer = true, s.renderer = 0;
    s.has_supersampling = true, s.supersampling = 4;
    // A height that has a name is written as that name, here "1080p". Texture filter 3, movie
    // filter 2, CRT filter 2 and vsync 2 also come out as words.
    s.has_internal_resolution = true, s.internal_resolution = 1080;
    s.has_dynamic_resolution = true, s.dynamic_resolution = true;
    s.has_dynamic_resolution_min = true, s.dynamic_resolution_min = 600;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 3;
    s.has_fmv_filter = true, s.fmv_filter = 2;
    s.has_geometry_correction = true, s.geometry_correction = true;
    s.has_perspective_texturing = true, s.perspective_texturing = true;
    s.has_crt_filter = true, s.crt_filter = 2;
    s.has_scanlines = true, s.scanlines = true;
    s.has_scanline_strength = true, s.scanline_strength = 0.25;
    s.has_fov_scale = true, s.fov_scale = 1.5;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = true;
    s.has_frame_generation = true, s.frame_generation = true;
    s.has_vsync = true, s.vsync = 2;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    // One flag covers both numbers, which are joined into the single text "16:9".
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    s.has_rewind = true, s.rewind = true;
    s.has_rewind_depth = true, s.rewind_depth = 150;
    s.has_rewind_interval = true, s.rewind_interval = 4;
    s.has_frequency = true, s.frequency = 48000;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_rewind_pad = true, s.rewind_pad = 5;
    s.has_save_state_menu_pad = true, s.save_state_menu_pad = 101;
    s.has_fast_forward_pad = true, s.fast_forward_pad = 1024;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 0;
    s.has_skip_launcher = true, s.skip_launcher = true;
    // The name holds two quotes and a backslash, which must be escaped in a TOML string and come
    // back unchanged when the file is read.
    s.has_player_name = true, s.player_name = "Ann \"Ace\" \\ B";
    s.has_lobby_url = true, s.lobby_url = "http://lobby";
    // These relative paths, and the disc path outside the folder, are expected back just as given,
    // which the comparison after loading depends on.
    s.has_bios_path = true, s.bios_path = "bios/image.bin";
    s.has_disc_path = true, s.disc_path = "/games/disc.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = "cards";
    s.has_memcard_card1 = true, s.memcard_card1 = "cards/a.mcd";
    s.has_memcard_card2 = true, s.memcard_card2 = "cards/b.mcd";
    s.has_memcard_enable1 = true, s.memcard_enable1 = false;
    s.has_memcard_enable2 = true, s.memcard_enable2 = true;
    for (int p = 0; p < 5; ++p) {
        // The arrays count players from 0 and the file from 1, so index 0 becomes p1_. Player 2
        // gets mode 2, digital, and the others mode 1, analog; the dead zones run from 100 to 500,
        // so a mix-up between players shows.
        s.has_pad_device[p] = s.has_pad_mode[p] = s.has_pad_deadzone[p] = true;
        s.pad_device[p] = "pad" + std::to_string(p);
        s.pad_mode[p] = p == 1 ? 2 : 1;
        s.pad_deadzone[p] = 100 * (p + 1);
    }
    s.has_deadzone = true, s.deadzone = 100;  // written from player 1, read back equal
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true, s.multitap_analog = false;
    s.has_language = true, s.language = "ja";
    s.has_tessaly_timing_mode = true, s.tessaly_timing_mode = "custom";
    s.has_tessaly_timing_extra_early = true, s.tessaly_timing_extra_early = 5;
    s.has_tessaly_timing_extra_late = true, s.tessaly_timing_extra_late = 60;

    // Written by hand, so that a mistake in the writer cannot also slip into the expected text.
    // Tables, keys and the blanks before the equals signs are part of the comparison; a new
    // setting needs a pair above and a line here.
    std::string want = std::string(kHead) +
                       "[video]\n"
                       "renderer          = \"software\"\n"
                       "supersampling     = 4\n"
                       "internal_resolution = \"1080p\"\n"
                       "dynamic_resolution = true\n"
                       "dynamic_resolution_min = 600\n"
                       "window_width      = 1920\n"
                       "antialiasing      = false\n"
                       "texture_filtering = \"xbr\"\n"
                       "fmv_filter        = \"sharp\"\n"
                       "geometry_correction   = true\n"
                       "perspective_texturing = true\n"
                       "crt_filter        = \"composite\"\n"
                       "scanlines         = true\n"
                       "scanline_strength = 0.25\n"
                       "fov_scale         = 1.5\n"
                       "auto_skip_fmv     = true\n"
                       "fast_boot         = true\n"
                       "bios_hle          = true\n"
                       "fullscreen        = 2\n"
                       "low_latency_input = false\n"
                       "render_thread = true\n"
                       "present_thread = true\n"
                       "frame_generation = true\n"
                       "vsync             = \"vrr\"\n"
                       "frame_interpolation = true\n"
                       "frame_interpolation_fps = 120\n"
                       "aspect_ratio      = \"16:9\"\n"
                       "adaptive_view     = true\n"
                       "rewind            = true\n"
                       "rewind_depth      = 150\n"
                       "rewind_interval   = 4\n"
                       "\n[audio]\n"
                       "frequency = 48000\n"
                       "spu_hq = true\n"
                       "\n[hotkeys]\n"
                       "rewind_pad = 5\n"
                       "save_state_menu_pad = 101\n"
                       "fast_forward_pad = 1024\n"
                       "fast_forward_toggle_pad = 0\n"
                       "\n[launcher]\n"
                       "skip_launcher = true\n"
                       "\n[netplay]\n"
                       "player_name = \"Ann \\\"Ace\\\" \\\\ B\"\n"
                       "lobby_url = \"http://lobby\"\n"
                       "\n[bios]\n"
                       "path = \"bios/image.bin\"\n"
                       "\n[disc]\n"
                       "path = \"/games/disc.cue\"\n"
                       "selected = 2\n"
                       "\n[memcard]\n"
                       "dir     = \"cards\"\n"
                       "card1   = \"cards/a.mcd\"\n"
                       "card2   = \"cards/b.mcd\"\n"
                       "enable1 = false\n"
                       "enable2 = true\n"
                       "\n[controller]\n"
                       "p1_device = \"pad0\"\n"
                       "p1_mode   = \"analog\"\n"
                       "p1_deadzone = 100\n"
                       "p2_device = \"pad1\"\n"
                       "p2_mode   = \"digital\"\n"
                       "p2_deadzone = 200\n"
                       "p3_device = \"pad2\"\n"
                       "p3_mode   = \"analog\"\n"
                       "p3_deadzone = 300\n"
                       "p4_device = \"pad3\"\n"
                       "p4_mode   = \"analog\"\n"
                       "p4_deadzone = 400\n"
                       "p5_device = \"pad4\"\n"
                       "p5_mode   = \"analog\"\n"
                       "p5_deadzone = 500\n"
                       "multitap  = false\n"
                       "multitap_analog = false\n"
                       "deadzone  = 100\n"
                       "\n[localization]\n"
                       "language = \"ja\"\n"
                       "\n[tessaly_timing]\n"
                       "mode = \"custom\"\n"
                       "extra_early = 5\n"
                       "extra_late = 60\n";
    EXPECT_EQ(write(s), want);
    // Comparing whole records also catches a value that is written but not read. It needs values
    // the file can hold exactly, which is why the fractions here are 0.25 and 1.5.
    EXPECT_EQ(MorvexV4::load_user_settings(file()), s);
}

TEST_F(SettingsWriter, ValueWords) {
    struct Case {
        // Sets one value and its flag on an empty record. A plain function pointer is enough
        // because the lambdas capture nothing.
        void (*set)(UserSettings&);
        // The complete expected content of [video], newline included. An empty string means that
        // nothing may be written although the flag is set, as for an internal resolution of 0.
        const char* line;
    } cases[] = {
        {[](UserSettings& s) { s.has_internal_resolution = true, s.internal_resolution = 2160; },
         "internal_resolution = \"4k\"\n"},
        {[](UserSettings& s) { s.has_internal_resolution = true, s.internal_resolution = 1000; },
         "internal_resolution = 1000\n"},
        {[](UserSettings& s) { s.has_internal_resolution = true, s.internal_resolution = 0; }, ""},
        {[](UserSettings& s) { s.has_internal_resolution = true, s.internal_resolution = -1; },
         "internal_resolution = \"display\"\n"},
        {[](UserSettings& s) { s.has_dynamic_resolution_min = true, s.dynamic_resolution_min = 1; },
         "dynamic_resolution_min = \"native\"\n"},
        {[](UserSettings& s) { s.has_vsync = true, s.vsync = -1; }, "vsync             = \"adaptive\"\n"},
        {[](UserSettings& s) { s.has_vsync = true, s.vsync = 0; }, "vsync             = \"immediate\"\n"},
        {[](UserSettings& s) { s.has_vsync = true, s.vsync = 3; }, "vsync             = \"on\"\n"},
        {[](UserSettings& s) { s.has_texture_filtering = true, s.texture_filtering = 2; },
         "texture_filtering = \"bilinear\"\n"},
        {[](UserSettings& s) { s.has_fmv_filter = true, s.fmv_filter = 7; }, "fmv_filter        = \"bicubic\"\n"},
        {[](UserSettings& s) { s.has_crt_filter = true, s.crt_filter = 9; }, "crt_filter        = \"raw\"\n"},
        {[](UserSettings& s) { s.has_renderer = true, s.renderer = 2; }, "renderer          = \"vulkan\"\n"},
        {[](UserSettings& s) { s.has_fov_scale = true, s.fov_scale = 1.0 / 3.0; }, "fov_scale         = 0.333333\n"},
        {[](UserSettings& s) { s.has_fov_scale = true, s.fov_scale = 1e7; }, "fov_scale         = 1e+07\n"},
        {[](UserSettings& s) { s.has_scanline_strength = true, s.scanline_strength = 1.0; }, "scanline_strength = 1\n"},
        {[](UserSettings& s) { s.has_turbo_loads = true, s.turbo_loads = true; }, ""},  // obsolete: dropped
    };
    // A fresh record for each case keeps the previous case's flags out of the file. The cases
    // include numbers without a word of their own: a resolution of 1000 stays a number, while
    // vsync 3 becomes "on", movie filter 7 "bicubic" and CRT filter 9 "raw". Fractions are written
    // with six significant digits, so 1/3 gives 0.333333 and 1e7 gives 1e+07.
    for (const Case& c : cases) {
        UserSettings s;
        c.set(s);
        EXPECT_EQ(video_lines(s), c.line);
    }
}

TEST_F(SettingsWriter, PlayerOneDeadzoneStandsForAll) {
    UserSettings s;
    // The flag for the general dead zone is left unset, yet its line is written with player 1's
    // 1234. Setting only the general value is therefore not what decides this line.
    s.has_pad_deadzone[0] = true, s.pad_deadzone[0] = 1234;
    EXPECT_EQ(write(s),
              std::string(kHead) + "[video]\n\n[audio]\n\n[controller]\np1_deadzone = 1234\ndeadzone  = 1234\n");
}

TEST_F(SettingsWriter, PathsInsideTheFolderAreWrittenRelative) {
    UserSettings s;
    // An absolute path below the settings folder is stored without the folder, so folder and
    // settings can be moved together. The disc path next to it lies elsewhere and stays absolute.
    s.has_bios_path = true, s.bios_path = dir / "bios" / "image.bin";
    s.has_disc_path = true, s.disc_path = "/elsewhere/disc.cue";
    // The ".." is worked out before the path is shortened, so dir/sub/../cards becomes "cards",
    // even though this test never creates sub.
    s.has_memcard_dir = true, s.memcard_dir = dir / "sub" / ".." / "cards";
    std::string t = write(s);
    EXPECT_NE(t.find("[bios]\npath = \"bios/image.bin\"\n"), std::string::npos) << t;
    EXPECT_NE(t.find("[disc]\npath = \"/elsewhere/disc.cue\"\n"), std::string::npos) << t;
    EXPECT_NE(t.find("dir     = \"cards\"\n"), std::string::npos) << t;
}

TEST_F(SettingsWriter, TextThatIsNotUtf8KeepsTheOldFile) {
    spit(file(), "old contents\n");
    // Four ways to break UTF-8: a byte that never occurs in it, a two-byte character cut after its
    // first byte, an overlong form of the slash, and an encoded surrogate. TOML files must be
    // valid UTF-8, so such text cannot be written.
    for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80"}) {
        UserSettings s;
        s.has_player_name = true, s.player_name = bad;
        EXPECT_FALSE(MorvexV4::save_user_settings(file(), s));
        // The same bytes in a path, which takes its own way to text and must be refused as well.
        UserSettings p;
        p.has_bios_path = true, p.bios_path = std::string("bios/") + bad;
        EXPECT_FALSE(MorvexV4::save_user_settings(file(), p));
    }
    // Checked after the eight refused saves: the text must be tested before the old file is
    // touched, or the user would lose the settings over one bad value.
    EXPECT_EQ(slurp(file()), "old contents\n");
    UserSettings ok;
    ok.has_player_name = true, ok.player_name = "J\xc3\xa9r\xc3\xb4me\t\x01";
    std::string t = write(ok);
    EXPECT_NE(t.find("player_name = \"J\xc3\xa9r\xc3\xb4me\\t\\u0001\"\n"), std::string::npos) << t;
    EXPECT_EQ(MorvexV4::load_user_settings(file()).player_name, ok.player_name);
}

TEST_F(SettingsWriter, FolderThatCannotBeMadeGivesFalse) {
    // A plain file stands where the parent folder is needed, so creating the folder fails whatever
    // rights the test runs with. The result must be false and not an exception, which would end
    // the test.
    spit(dir / "blocker", "a file where a folder should be");
    EXPECT_FALSE(MorvexV4::save_user_settings(dir / "blocker" / "settings.toml", UserSettings{}));
}

TEST_F(SettingsWriter, RelativeToFolder) {
    using MorvexV4::relative_to_folder;
    // Only bios is created. The checks with bios and with not_yet expect the same kind of answer,
    // so the result may not depend on whether the target exists.
    fs::create_directories(dir / "bios");
    EXPECT_EQ(relative_to_folder("bios/x.bin", dir), fs::path("bios/x.bin"));
    // The folder itself becomes ".", not an empty path, which would look like no path at all.
    EXPECT_EQ(relative_to_folder(dir, dir), fs::path("."));
    EXPECT_EQ(relative_to_folder(dir / "bios" / "x.bin", dir), fs::path("bios/x.bin"));
    EXPECT_EQ(relative_to_folder(dir / "not_yet" / "x.bin", dir), fs::path("not_yet/x.bin"));
    EXPECT_EQ(relative_to_folder("/other/x.bin", dir), fs::path("/other/x.bin"));
    // The path leaves the folder through "..", so it is returned as given, with the dots still in
    // it, and not turned into "../x.bin".
    EXPECT_EQ(relative_to_folder(dir / ".." / "x.bin", dir), dir / ".." / "x.bin");
    // A Windows path must pass unchanged on other systems too, where std::filesystem sees no root
    // in it.
    EXPECT_EQ(relative_to_folder("C:\\games\\x.bin", dir), fs::path("C:\\games\\x.bin"));
    EXPECT_EQ(relative_to_folder("", dir), fs::path(""));
    // Without a folder there is nothing to be relative to, so the path comes back unchanged, as
    // the empty path does above.
    EXPECT_EQ(relative_to_folder(dir / "x", ""), dir / "x");
}

class ControllerUpsert : public TempDir {
protected:
    // Replaces game.toml with the given text, runs one edit that must succeed and returns the
    // whole file, so changes outside the edited line are seen too.
    std::string upsert(const std::string& before, const char* key, bool value) {
        spit(dir / "game.toml", before);
        EXPECT_TRUE(MorvexV4::upsert_game_toml_controller_bool(dir / "game.toml", key, value));
        return slurp(dir / "game.toml");
    }
};

// The edit works on lines of text, so comments, order and other tables survive, which loading and
// rewriting the file would not ensure. In the first case "# analog = false" is a comment and must
// not be taken for the assignment below it.
TEST_F(ControllerUpsert, EditsTheControllerTableInPlace) {
    struct Case {
        const char* before;
        const char* key;
        bool value;
        // The complete file afterwards. In the last case the old text has no final newline, and
        // the replaced line does not gain one.
        const char* after;
    } cases[] = {
        // An indented assignment with a comment is replaced whole.
        {"[game]\nid = \"X\"\n\n[controller]\n# analog = false\n  analog  = false # old\nmultitap = true\n", "analog",
         true, "[game]\nid = \"X\"\n\n[controller]\n# analog = false\nanalog = true\nmultitap = true\n"},
        // Inserted after the last line with content, before the blank lines of the section.
        {"[controller]\nmultitap = true\n\n\n[video]\nx = 1\n", "analog", false,
         "[controller]\nmultitap = true\nanalog = false\n\n\n[video]\nx = 1\n"},
        // No table and no final newline: a newline, an empty line, the header and the line.
        {"[game]\nid = \"X\"", "analog", true, "[game]\nid = \"X\"\n\n[controller]\nanalog = true\n"},
        // A header with blanks counts; an array header does not; a longer key is another key.
        {"[[controller]]\nanalog = 1\n[ controller ]\nanalog_x = true\n", "analog", true,
         "[[controller]]\nanalog = 1\n[ controller ]\nanalog_x = true\nanalog = true\n"},
        // An empty section takes the line directly after its header; CRLF lines come back LF.
        {"[controller]\r\n[video]\r\n", "analog", false, "[controller]\nanalog = false\n[video]\n"},
        {"[controller]\nanalog=false", "analog", true, "[controller]\nanalog = true"},
    };
    for (const Case& c : cases) EXPECT_EQ(upsert(c.before, c.key, c.value), c.after) << c.before;
}

TEST_F(ControllerUpsert, MissingEmptyKeyAndUnreadableFiles) {
    fs::path p = dir / "game.toml";
    // A missing file counts as empty text and is created. The new table is still preceded by its
    // blank line, so the file starts with a newline.
    EXPECT_TRUE(MorvexV4::upsert_game_toml_controller_bool(p, "analog", true));
    EXPECT_EQ(slurp(p), "\n[controller]\nanalog = true\n");

    spit(p, "[controller]\n");
    // An empty or null key would produce a line without a name, so the call gives false and leaves
    // the file alone.
    EXPECT_FALSE(MorvexV4::upsert_game_toml_controller_bool(p, "", true));
    EXPECT_FALSE(MorvexV4::upsert_game_toml_controller_bool(p, nullptr, true));
    EXPECT_EQ(slurp(p), "[controller]\n");

    // Something that exists but cannot be read as a file is never replaced by a new one.
    fs::create_directories(dir / "folder.toml" / "x");
    // A folder that bears the file's name exists but has no text to read. Treating that like a
    // missing file would mean writing a new one over it, so the call must fail; the entry x inside
    // shows afterwards that the folder was not emptied.
    EXPECT_FALSE(MorvexV4::upsert_game_toml_controller_bool(dir / "folder.toml", "analog", true));
    EXPECT_TRUE(fs::is_directory(dir / "folder.toml" / "x"));
}

}  // namespace
