/*
 * Pins how the text of a settings.toml becomes a UserSettings value: which values are taken, which
 * are moved to an allowed one, and which leave a field at its initial value. The fixture tests
 * load a path in their own folder through MorvexV4::load_user_settings and look at fields together
 * with their has_ flags, which tell a value set by the file from an initial one. The lists skipped
 * and unknown report what the reader left out, while parse_failed and read_error keep broken text
 * apart from a path that is no regular file. The pad mode text functions are called directly,
 * without a file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "config/user_settings.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;
using MorvexV4::UserSettings;

namespace {

// TempDir makes the folder anew before each test, so settings.toml does not exist until a test
// writes it. MissingFileGivesInitialValues relies on that.
class UserSettingsFile : public TempDir {
protected:
    // Opening the stream for writing empties the file first, so a loop can call this again and
    // again without text left over from the case before. The loader gets the path, so opening and
    // reading the file are tested too.
    UserSettings read(const std::string& text) {
        spit(dir / "settings.toml", text);
        return MorvexV4::load_user_settings(dir / "settings.toml");
    }
};

// Two ways to have no file: a name in an existing folder where nothing was written, and an empty
// path. Neither counts as a parse failure.
TEST_F(UserSettingsFile, MissingFileGivesInitialValues) {
    for (const fs::path& p : {dir / "settings.toml", fs::path()}) {
        UserSettings s = MorvexV4::load_user_settings(p);
        EXPECT_FALSE(s.parse_failed);
        // The flag has to be looked at beside the value: renderer is 1 here without a file, and
        // "opengl" in a file gives 1 as well.
        EXPECT_FALSE(s.has_renderer);
        EXPECT_EQ(s.renderer, 1);
        EXPECT_EQ(s.dynamic_resolution_min, 720);
        EXPECT_EQ(s.window_width, 1280);
        EXPECT_TRUE(s.antialiasing);
        EXPECT_EQ(s.scanline_strength, 0.5);
        EXPECT_EQ(s.vsync, 1);
        EXPECT_EQ(s.rewind_interval, 15);
        EXPECT_EQ(s.rewind_pad, 1272);
        EXPECT_EQ(s.save_state_menu_pad, 2040);
        EXPECT_EQ(s.fast_forward_pad, 1528);
        EXPECT_EQ(s.frequency, 44100);
        // The pad arrays count from 0 and the keys from 1: index 0 belongs to p1_device, index 4
        // to p5_device.
        EXPECT_EQ(s.pad_device[0], "keyboard");
        EXPECT_EQ(s.pad_device[4], "none");
        EXPECT_EQ(s.pad_deadzone[2], 3277);
        EXPECT_EQ(s.language, "en");
        EXPECT_EQ(s.tessaly_timing_mode, "stock");
        EXPECT_TRUE(s.multitap_analog);
    }
}

// The text is a whole settings file and also the label shown when its check fails.
struct Case {
    const char* text;
    std::function<void(const UserSettings&)> check;
};

// Keys differ in what they do with a bad number. window_width = 639 is refused and its flag stays
// false, while rewind_depth = 1000 is brought down to 200 and scanline_strength = 2 to 1.0. A
// change to one key's rule should show up in its own rows only.
TEST_F(UserSettingsFile, KeysAreCheckedOneByOne) {
    // The width 4294968576 becomes 1280 when cut to 32 bits, a width that would pass, so the range
    // has to be tested on the full 64-bit number. For the stepped keys a value midway goes down:
    // rewind_depth 75 lies between 50 and 100 and gives 50, rewind_interval 6 lies between 4 and 8
    // and gives 4.
    const Case cases[] = {
        {"[video]\nrenderer = \"OpenGL\"", [](auto& s) { EXPECT_FALSE(s.has_renderer); }},
        {"[video]\nrenderer = \"opengl\"",
         [](auto& s) {
             // The words of this key are matched with their case: "OpenGL" in the row above sets
             // nothing.
             EXPECT_TRUE(s.has_renderer);
             EXPECT_EQ(s.renderer, 1);
         }},
        {"[video]\nrenderer = \"software\"", [](auto& s) { EXPECT_EQ(s.renderer, 0); }},
        {"[video]\nsupersampling = 0", [](auto& s) { EXPECT_FALSE(s.has_supersampling); }},
        {"[video]\nsupersampling = 33", [](auto& s) { EXPECT_FALSE(s.has_supersampling); }},
        {"[video]\nsupersampling = 32", [](auto& s) { EXPECT_EQ(s.supersampling, 32); }},
        {"[video]\nwindow_width = 639", [](auto& s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nwindow_width = 1280.0", [](auto& s) { EXPECT_FALSE(s.has_window_width); }},
        {"[video]\nwindow_width = 7680", [](auto& s) { EXPECT_EQ(s.window_width, 7680); }},
        {"[video]\nwindow_width = 4294968576", [](auto& s) { EXPECT_FALSE(s.has_window_width); }},  // 2^32 + 1280
        {"[video]\ninternal_resolution = \"4k\"", [](auto& s) { EXPECT_EQ(s.internal_resolution, 2160); }},
        {"[video]\ninternal_resolution = \"native\"", [](auto& s) { EXPECT_EQ(s.internal_resolution, 1); }},
        {"[video]\ninternal_resolution = 1", [](auto& s) { EXPECT_FALSE(s.has_internal_resolution); }},
        {"[video]\ninternal_resolution = 8640", [](auto& s) { EXPECT_EQ(s.internal_resolution, 8640); }},
        {"[video]\ndynamic_resolution_min = \"Display\"", [](auto& s) { EXPECT_EQ(s.dynamic_resolution_min, -1); }},
        {"[video]\nfullscreen = true", [](auto& s) { EXPECT_EQ(s.fullscreen, 1); }},
        {"[video]\nfullscreen = 2", [](auto& s) { EXPECT_EQ(s.fullscreen, 2); }},
        {"[video]\nfullscreen = 5",
         [](auto& s) {
             // An integer outside the known modes still counts as set, but as 0. That differs from
             // the text "1" below, which has the wrong type and leaves the flag false.
             EXPECT_TRUE(s.has_fullscreen);
             EXPECT_EQ(s.fullscreen, 0);
         }},
        {"[video]\nfullscreen = -1",
         [](auto& s) {
             EXPECT_TRUE(s.has_fullscreen);
             EXPECT_EQ(s.fullscreen, 0);
         }},
        {"[video]\nfullscreen = \"1\"", [](auto& s) { EXPECT_FALSE(s.has_fullscreen); }},
        {"[video]\nvsync = \"vsync\"", [](auto& s) { EXPECT_EQ(s.vsync, 1); }},
        {"[video]\nvsync = \"adaptive\"", [](auto& s) { EXPECT_EQ(s.vsync, -1); }},
        {"[video]\nvsync = true", [](auto& s) { EXPECT_FALSE(s.has_vsync); }},
        {"[video]\nframe_interpolation_fps = 60", [](auto& s) { EXPECT_FALSE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 0", [](auto& s) { EXPECT_TRUE(s.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 120", [](auto& s) { EXPECT_EQ(s.frame_interpolation_fps, 120); }},
        {"[video]\nrewind_depth = 75", [](auto& s) { EXPECT_EQ(s.rewind_depth, 50); }},
        {"[video]\nrewind_depth = 125", [](auto& s) { EXPECT_EQ(s.rewind_depth, 100); }},
        {"[video]\nrewind_depth = 1000", [](auto& s) { EXPECT_EQ(s.rewind_depth, 200); }},
        {"[video]\nrewind_depth = -5", [](auto& s) { EXPECT_EQ(s.rewind_depth, 50); }},
        {"[video]\nrewind_interval = 10", [](auto& s) { EXPECT_EQ(s.rewind_interval, 8); }},
        {"[video]\nrewind_interval = 6", [](auto& s) { EXPECT_EQ(s.rewind_interval, 4); }},
        {"[video]\nrewind_interval = 14", [](auto& s) { EXPECT_EQ(s.rewind_interval, 15); }},
        {"[video]\nscanline_strength = 2", [](auto& s) { EXPECT_EQ(s.scanline_strength, 1.0); }},
        {"[video]\nscanline_strength = -0.5", [](auto& s) { EXPECT_EQ(s.scanline_strength, 0.0); }},
        {"[video]\nscanline_strength = \"0.25\"", [](auto& s) { EXPECT_FALSE(s.has_scanline_strength); }},
        {"[video]\nfov_scale = 10", [](auto& s) { EXPECT_EQ(s.fov_scale, 10.0); }},
        {"[video]\naspect_ratio = \"16:9\"",
         [](auto& s) {
             EXPECT_EQ(s.aspect_num, 16);
             EXPECT_EQ(s.aspect_den, 9);
         }},
        {"[video]\naspect_ratio = \"5:4\"",
         [](auto& s) {
             // A ratio that is not taken must leave both halves alone. A reader that stored the
             // numbers before checking the pair would leave 5 here.
             EXPECT_FALSE(s.has_aspect_ratio);
             EXPECT_EQ(s.aspect_num, 4);
         }},
        {"[video]\ntexture_filtering = \"xbr\"\ncrt_filter = \"trinitron\"\nfmv_filter = \"sharp\"",
         [](auto& s) {
             // Each key has its own list of words, so the same number 3 comes from "xbr" in one
             // and from "trinitron" in another.
             EXPECT_EQ(s.texture_filtering, 3);
             EXPECT_EQ(s.crt_filter, 3);
             EXPECT_EQ(s.fmv_filter, 2);
         }},
        {"[audio]\nfrequency = 22050", [](auto& s) { EXPECT_FALSE(s.has_frequency); }},
        {"[audio]\nfrequency = 32040", [](auto& s) { EXPECT_EQ(s.frequency, 32040); }},
        {"[hotkeys]\nrewind_pad = -1\nsave_state_menu_pad = 2098152\nfast_forward_pad = 2098151",
         [](auto& s) {
             // 2098151 is the highest value taken and the next integer is refused. The two refused
             // keys do not keep the third key of the table from being read.
             EXPECT_FALSE(s.has_rewind_pad);
             EXPECT_FALSE(s.has_save_state_menu_pad);
             EXPECT_EQ(s.fast_forward_pad, 2098151);
         }},
        {"[disc]\nselected = 0",
         [](auto& s) {
             // Numbers below 1 are raised to 1 and count as set, so 0 and -3 both select disc 1.
             EXPECT_TRUE(s.has_disc_selected);
             EXPECT_EQ(s.disc_selected, 1);
         }},
        {"[disc]\nselected = -3", [](auto& s) { EXPECT_EQ(s.disc_selected, 1); }},
        {"[disc]\nselected = 3\npath = \"discs/a.cue\"",
         [](auto& s) {
             // The path comes back as written, not joined to the folder of settings.toml.
             EXPECT_EQ(s.disc_selected, 3);
             EXPECT_EQ(s.disc_path, "discs/a.cue");
         }},
        {"[memcard]\ndir = \"\"\nenable2 = false",
         [](auto& s) {
             // Empty text counts as no value for this key, and the next key of the table is still
             // read.
             EXPECT_FALSE(s.has_memcard_dir);
             EXPECT_FALSE(s.memcard_enable2);
         }},
        {"[netplay]\nplayer_name = \"\"\nlobby_url = \"x\"",
         [](auto& s) {
             EXPECT_FALSE(s.has_player_name);
             EXPECT_EQ(s.lobby_url, "x");
         }},
        {"[controller]\np1_analog = false\np1_mode = \"analog\"", [](auto& s) { EXPECT_EQ(s.pad_mode[0], 1); }},
        {"[controller]\np2_analog = false",
         [](auto& s) {
             // The older style of switch alone is enough to set the mode: false gives 2, which
             // pad_mode_to_string spells "digital". When p1_mode is there too, as in the row
             // above, the mode key wins.
             EXPECT_TRUE(s.has_pad_mode[1]);
             EXPECT_EQ(s.pad_mode[1], 2);
         }},
        {"[controller]\np2_mode = \"Hybrid\"", [](auto& s) { EXPECT_EQ(s.pad_mode[1], 1); }},
        {"[controller]\np2_mode = \"bogus\"\np2_analog = false",
         [](auto& s) {
             // A mode key with an unknown word still decides: it gives 1 with the flag set, and
             // p2_analog = false, which alone would give 2, is not used.
             EXPECT_TRUE(s.has_pad_mode[1]);
             EXPECT_EQ(s.pad_mode[1], 1);
         }},
        {"[controller]\np3_mode = \"DIGITAL\"\np5_device = \"\"\np4_device = \"pad0\"",
         [](auto& s) {
             // Mode words are matched without regard to case, unlike the renderer's. An empty
             // device name sets nothing.
             EXPECT_EQ(s.pad_mode[2], 2);
             EXPECT_FALSE(s.has_pad_device[4]);
             EXPECT_EQ(s.pad_device[3], "pad0");
         }},
        {"[controller]\ndeadzone = 5000\np1_deadzone = 1000",
         [](auto& s) {
             EXPECT_EQ(s.pad_deadzone[0], 1000);
             // The shared deadzone fills the pads that have no value of their own and sets their
             // flags too. The row below shows the same for a refused value: p2_deadzone = 40000
             // falls back to the shared 10, although that key comes later in the file.
             for (int p = 1; p < 5; ++p) {
                 EXPECT_TRUE(s.has_pad_deadzone[p]);
                 EXPECT_EQ(s.pad_deadzone[p], 5000);
             }
             EXPECT_EQ(s.deadzone, 5000);
         }},
        {"[controller]\np2_deadzone = 40000\ndeadzone = 10", [](auto& s) { EXPECT_EQ(s.pad_deadzone[1], 10); }},
        {"[tessaly_timing]\nmode = \"EASY\"\nextra_early = 61\nextra_late = 60",
         [](auto& s) {
             // The mode is stored in small letters whatever the file's spelling. 60 is the highest
             // extra taken, and 61 is refused without touching its neighbour.
             EXPECT_EQ(s.tessaly_timing_mode, "easy");
             EXPECT_FALSE(s.has_tessaly_timing_extra_early);
             EXPECT_EQ(s.tessaly_timing_extra_late, 60);
         }},
        {"[tessaly_timing]\nmode = \"fast\"", [](auto& s) { EXPECT_FALSE(s.has_tessaly_timing_mode); }},
        // A table name holding a value that is no table: that table alone is skipped.
        {"video = 5\n[audio]\nspu_hq = true",
         [](auto& s) {
             EXPECT_FALSE(s.parse_failed);
             EXPECT_TRUE(s.spu_hq);
         }},
    };
    for (const Case& c : cases) {
        // The checks are lambdas in a table, so a failing line alone does not say which text was
        // loaded; the trace does.
        SCOPED_TRACE(c.text);
        UserSettings s = read(c.text);
        // A refused value is not a syntax error: this must hold for the rows with bad values too.
        EXPECT_FALSE(s.parse_failed);
        c.check(s);
    }
}

// Each value the reader skips is listed with its table and key and the value as written; values
// it takes, and keys it does not know (listed apart), are not.
TEST_F(UserSettingsFile, SkippedValuesAreListed) {
    using MorvexV4::SkippedSetting;
    UserSettings s = read(
        "[video]\nrenderer = \"softwre\"\nsupersampling = 4\nwindow_width = 100\nfullscreen = \"yes\"\n"
        "frame_interpolation_fps = 60\nbogus = 1\n"
        "[audio]\nfrequency = 22050\n"
        "[controller]\np2_deadzone = -1\np1_analog = 3\n");
    // The order is the reader's and not the file's: p1_analog comes before p2_deadzone here, while
    // the text has them the other way round. Reordering the reads in the loader changes this list.
    const std::vector<SkippedSetting> want = {
        {"video", "renderer", "\"softwre\""},        // not one of the key's words
        {"video", "window_width", "100"},            // out of range
        {"video", "fullscreen", "\"yes\""},          // neither of the types it takes
        {"video", "frame_interpolation_fps", "60"},  // refused after it was read
        {"audio", "frequency", "22050"},             // not one of the rates
        {"controller", "p1_analog", "3"},            // wrong type
        {"controller", "p2_deadzone", "-1"},
    };
    EXPECT_EQ(s.skipped, want);
    EXPECT_FALSE(s.has_renderer);
    EXPECT_TRUE(s.has_supersampling);
    EXPECT_TRUE(read("[video]\nrenderer = \"software\"\n").skipped.empty());
}

// Keys the reader does not know are listed in the file's order, each with its table and value:
// a misspelt key of a known table, the keys of a table the file does not take, and a value
// outside any table. A known table's name holding a value that is no table is not listed again.
TEST_F(UserSettingsFile, UnknownKeysAreListedInFileOrder) {
    using MorvexV4::UnknownSetting;
    UserSettings s = read(
        "volume = 3\n"
        "[video]\nrendrer = \"software\"\nscanlines = true\n"
        "[vidoe]\nrenderer = \"opengl\"\n"
        "[audio]\nspu_hq = true\nfrequncy = 48000\n"
        "[controller]\np6_device = \"keyboard\"\np1_device = \"keyboard\"\n");
    // The last member is true when the table is known and only the key is not. It is false for a
    // value outside any table and for keys in the unknown table "vidoe". p6_device is unknown
    // because the pads end at p5.
    const std::vector<UnknownSetting> want = {
        {"", "volume", "3", false},
        {"video", "rendrer", "\"software\"", true},
        {"vidoe", "renderer", "\"opengl\"", false},
        {"audio", "frequncy", "48000", true},
        {"controller", "p6_device", "\"keyboard\"", true},
    };
    EXPECT_EQ(s.unknown, want);
    EXPECT_FALSE(s.has_renderer) << "a misspelt key sets nothing";
    // The good keys beside the misspelt ones are still taken.
    EXPECT_TRUE(s.scanlines && s.spu_hq && s.has_pad_device[0]);
    EXPECT_TRUE(read("video = 5\n[audio]\nspu_hq = true\n").unknown.empty());
    EXPECT_TRUE(read("[video]\nrenderer = \"software\"\n[disc]\npath = \"a.cue\"\n").unknown.empty());
}

TEST_F(UserSettingsFile, UnparsableFileReadsNothing) {
    // The bracket of [audio is not closed, while the [video] table before it is well formed.
    UserSettings s = read("[video]\nrenderer = \"software\"\n[audio\nfrequency = 48000\n");
    EXPECT_TRUE(s.parse_failed);
    UserSettings initial;
    initial.parse_failed = true;
    // Comparing the whole struct covers all fields that take part in its equality, so a new
    // setting read before the error would be caught without a new line here.
    EXPECT_EQ(s, initial);  // not even the table before the error

    // The read above left a file with this name, and no folder can be made under a name a file
    // holds.
    fs::remove(dir / "settings.toml");
    fs::create_directories(dir / "settings.toml" / "inside");
    // A folder is not a file with a syntax error: the start-up must not move it aside as one.
    const UserSettings folder = MorvexV4::load_user_settings(dir / "settings.toml");
    EXPECT_FALSE(folder.parse_failed);
    EXPECT_EQ(folder.read_error, (dir / "settings.toml").string() + ": is not a regular file");
}

// The second argument comes back for text that is no mode. 7 is neither of the real results 1 and
// 2, so getting it proves the fallback was used. Blanks are not trimmed: " analog" is no mode.
TEST(PadModeText, SettingsSpellings) {
    EXPECT_EQ(MorvexV4::pad_mode_from_settings_string("Digital", 7), 2);
    EXPECT_EQ(MorvexV4::pad_mode_from_settings_string("ANALOG", 7), 1);
    EXPECT_EQ(MorvexV4::pad_mode_from_settings_string("hybrid", 7), 1);
    EXPECT_EQ(MorvexV4::pad_mode_from_settings_string("", 7), 7);
    EXPECT_EQ(MorvexV4::pad_mode_from_settings_string(" analog", 7), 7);
    EXPECT_STREQ(MorvexV4::pad_mode_to_string(2), "digital");
    EXPECT_STREQ(MorvexV4::pad_mode_to_string(1), "analog");
    // The two functions are not exact inverses: 0 is spelled "analog", and "analog" reads back as
    // 1.
    EXPECT_STREQ(MorvexV4::pad_mode_to_string(0), "analog");
}

}  // namespace
