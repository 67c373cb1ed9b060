// The README's key list is the program's own: each table of its Keys section holds exactly the
// keys the program binds by default, and the README's spelling of a hotkey is one that
// config.ini takes back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/host_events.h"
#include "platform/sdl_compat.h"

namespace {

namespace fs = std::filesystem;

// Holds the README's key tables against the program's defaults in both directions, so a key that
// is missing, added or changed on either side fails a test. readme_table cuts a table into trimmed
// cells and ticked takes the backticked names out of one; chord_text and action_keys spell the
// program's hotkeys as text, so the two sides compare as strings. The fixture starts SDL input
// once for the suite, because key names are asked of SDL, and gives each test a temporary folder.
// There the program writes its keybinds.ini, and the README's hotkeys are read back as a
// config.ini.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// The body rows of the README table whose header row starts with `head`, as trimmed cells.
std::vector<std::vector<std::string>> readme_table(const std::string& head) {
    std::ifstream in(MORVEX_README);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(in) << MORVEX_README;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("| " + head, 0) == 0) {
            EXPECT_TRUE(rows.empty()) << "two tables start with " << head;
            in_table = true;
            std::getline(in, line);  // the |---| row
            continue;
        }
        if (!in_table) continue;
        // The first line without a leading bar ends the table, but reading goes on so that a
        // second table with the same heading is noticed.
        if (line.empty() || line[0] != '|') {
            in_table = false;
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(line.substr(1));
        std::string cell;
        while (std::getline(ss, cell, '|')) cells.push_back(trim(cell));
        // Blanks after the closing bar would make an extra empty cell, which is dropped here. A
        // last column left empty goes too, and the callers' checks on row size then catch it.
        if (!cells.empty() && cells.back().empty()) cells.pop_back();
        rows.push_back(cells);
    }
    EXPECT_FALSE(rows.empty()) << "the README has no table starting with " << head;
    return rows;
}

// The names a cell gives in backticks.
std::vector<std::string> ticked(const std::string& cell) {
    std::vector<std::string> out;
    // Each round continues behind the closing backtick, so text between two names is skipped. A
    // backtick without a partner ends the search.
    for (size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a)) {
        const size_t b = cell.find('`', a + 1);
        if (b == std::string::npos) break;
        out.push_back(cell.substr(a + 1, b - a - 1));
        a = b + 1;
    }
    return out;
}

// How config.ini spells a chord, with SDL's key name.
std::string chord_text(const HostKeyChord& c) {
    std::string s;
    // The order Ctrl, Alt, Shift is fixed, and the README has to follow it because the comparison
    // is by text.
    if (c.mods & HOST_KMOD_CTRL) s += "Ctrl+";
    if (c.mods & HOST_KMOD_ALT) s += "Alt+";
    if (c.mods & HOST_KMOD_SHIFT) s += "Shift+";
    return s + psx_sdl_key_name(c.key);
}

std::string action_keys(unsigned action) {
    const HostKeyAction* a = host_keymap_action(action);
    // An action without keys must read None in the README as well, and that word is then fed back
    // through config.ini.
    if (!a || a->count == 0) return "None";
    std::string s;
    for (int i = 0; i < a->count; ++i) s += (i ? ", " : "") + chord_text(a->chords[i]);
    return s;
}

// The ten action names of the file format, in action order.
const char* const kActions[HOST_KEY_ACTION_COUNT] = {"Fullscreen",  "Turbo",      "VolumeUp",      "VolumeDown",
                                                     "DisplayPerf", "Rewind",     "SaveStateMenu", "Scanlines",
                                                     "TurboToggle", "CaptureMark"};

class ReadmeKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(psx_sdl_input_init(), 0) << psx_sdl_error(); }
    static void TearDownTestSuite() { psx_sdl_input_quit(); }
    fs::path dir;
    void SetUp() override {
        // The process id keeps test programs running side by side apart. Tests within one process
        // share the name, so TearDown has to remove the folder.
        dir = fs::temp_directory_path() / ("morvex_readme_keys_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(ReadmeKeys, PadKeysAreTheBindingsTheProgramWrites) {
    // The program writes its defaults into a keybinds.ini of its own folder on the first run.
    testing::internal::CaptureStdout();
    psx_keybinds_init((dir.string() + "/").c_str());
    testing::internal::GetCapturedStdout();
    std::ifstream in(dir / "keybinds.ini");
    ASSERT_TRUE(in);
    std::map<std::string, std::string> written;
    std::string line;
    bool player1 = false;
    while (std::getline(in, line)) {
        // A section header switches the flag on or off, so keys of other sections are not
        // collected.
        if (line.rfind("[", 0) == 0) player1 = line == "[player1]";
        const size_t eq = line.find('=');
        if (player1 && eq != std::string::npos) written[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    // Stops here unless every row was read; a shorter map would weaken the comparison in both
    // directions.
    ASSERT_EQ(written.size(), static_cast<size_t>(PSX_KEYBINDS_ROWS));

    std::set<std::string> listed;
    for (const auto& row : readme_table("Controls of `keybinds.ini`")) {
        ASSERT_EQ(row.size(), 2u);
        // One row may name several controls, and each of them must then have the key in the second
        // cell.
        for (const std::string& control : ticked(row[0])) {
            // Checked before indexing, because operator[] would add an empty entry for an unknown
            // name.
            ASSERT_TRUE(written.count(control)) << "the README names a control the file has not: " << control;
            EXPECT_EQ(row[1], written[control]) << "the README's key for " << control;
            EXPECT_TRUE(listed.insert(control).second) << control << " is listed twice";
        }
    }
    for (const auto& [control, key] : written)
        EXPECT_TRUE(listed.count(control)) << "the README does not list " << control << " (" << key << ")";
}

TEST_F(ReadmeKeys, HotkeysAreTheMapDefaultsAndReadBackFromConfigIni) {
    // Null loads the built-in map. Its texts are saved now because the config.ini loaded further
    // down replaces it.
    host_keymap_load(nullptr);
    std::string defaults[HOST_KEY_ACTION_COUNT];
    for (unsigned a = 0; a < HOST_KEY_ACTION_COUNT; ++a) defaults[a] = action_keys(a);

    std::set<unsigned> listed;
    std::string ini = "[KeyMap]\n";
    for (const auto& row : readme_table("Action of `config.ini`")) {
        ASSERT_EQ(row.size(), 3u);
        const std::vector<std::string> names = ticked(row[0]);
        ASSERT_EQ(names.size(), 1u) << row[0];
        unsigned a = 0;
        while (a < HOST_KEY_ACTION_COUNT && names[0] != kActions[a]) ++a;
        // The search stops at the count when no name matches, so this has to come before a is used
        // as an index.
        ASSERT_LT(a, static_cast<unsigned>(HOST_KEY_ACTION_COUNT)) << "not an action: " << names[0];
        EXPECT_TRUE(listed.insert(a).second) << names[0] << " is listed twice";
        EXPECT_EQ(row[1], defaults[a]) << "the README's keys for " << names[0];
        ini += names[0] + " = " + row[1] + "\n";
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(HOST_KEY_ACTION_COUNT)) << "the README leaves an action out";

    // A player who copies the README's keys into config.ini gets the same map.
    const fs::path file = dir / "config.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(file) << ini;
    testing::internal::CaptureStderr();
    host_keymap_load(file.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "config.ini refused a key as the README spells it";
    for (unsigned a = 0; a < HOST_KEY_ACTION_COUNT; ++a) EXPECT_EQ(action_keys(a), defaults[a]) << kActions[a];
    // The map outlives the test, so it is put back to the defaults.
    host_keymap_load(nullptr);
}

TEST_F(ReadmeKeys, FunctionKeysAreTheFixedOnes) {
    size_t n = 0;
    const int32_t* keys = host_events_function_keys(&n);
    std::set<std::string> program, readme;
    for (size_t i = 0; i < n; ++i) program.insert(psx_sdl_key_name(keys[i]));
    for (const auto& row : readme_table("Function key")) {
        ASSERT_EQ(row.size(), 2u);
        // Duplicates need their own check, since the set would absorb them and the final
        // comparison, which ignores order, would still pass.
        EXPECT_TRUE(readme.insert(row[0]).second) << row[0] << " is listed twice";
    }
    EXPECT_EQ(readme, program);
}

}  // namespace
