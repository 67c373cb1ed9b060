// input.ini: the default file, the source-list syntax and the reading rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/frontend/input_config.h"
#include "main/frontend/player_devices.h"

namespace {

namespace fs = std::filesystem;

// Each test has an empty folder of its own, named after it. The maps and the deadzone are globals
// that a load fills, so SetUp puts the deadzone back to 3277, and tests load a file before they
// look at the maps.
class InputIni : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("morvex_input_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        controller_deadzone = 3277;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string ini() const { return (dir / "input.ini").string(); }
    // Binary mode keeps \r\n as written. The temporary stream closes at the end of the statement,
    // so a load that follows finds the whole text.
    void write(const std::string& text) { std::ofstream(ini(), std::ios::binary) << text; }
    void load() { load_input_config_file(ini().c_str(), (dir / "morvex").c_str()); }
    static const PsxButtonMap& entry(const ControllerMap& m, const char* name) {
        for (const PsxButtonMap& e : m)
            if (std::string(e.name) == name) return e;
        // Static, so that the reference stays valid after a failed lookup; the failure is recorded
        // and the test goes on.
        static PsxButtonMap none{};
        ADD_FAILURE() << "no entry " << name;
        return none;
    }
};

using Src = std::vector<ControllerSource>;
constexpr int32_t B = CONTROLLER_SOURCE_BUTTON, P = CONTROLLER_SOURCE_AXIS_POS, N = CONTROLLER_SOURCE_AXIS_NEG;

TEST_F(InputIni, MissingFileIsCreatedWithTheDefaultText) {
    // Written out line by line from the format's description, not from the code.
    const char* lines[] = {
        "; Morvex input mapping. PSX buttons are active when any listed source is pressed.",
        "; Sources use SDL names: a,b,x,y (or south,east,west,north),back,start,leftshoulder,rightshoulder,",
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),",
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.",
        "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.",
        "; Optional per-device overrides: [mapping.<sdl-guid>].",
        "",
        "[controller]",
        "enabled = true",
        "device = 0",
        "deadzone = 3277",
        "",
        "[mapping]",
        "up = dpup",
        "down = dpdown",
        "left = dpleft",
        "right = dpright",
        "cross = a",
        "circle = b",
        "square = x",
        "triangle = y",
        "l1 = leftshoulder",
        "r1 = rightshoulder",
        "l2 = lefttrigger",
        "r2 = righttrigger",
        "l3 = leftstick",
        "r3 = rightstick",
        "start = start",
        "select = back",
        "ls_up = lefty-",
        "ls_down = lefty+",
        "ls_left = leftx-",
        "ls_right = leftx+",
        "rs_up = righty-",
        "rs_down = righty+",
        "rs_left = rightx-",
        "rs_right = rightx+",
    };
    std::string want;
    for (const char* l : lines) want += std::string(l) + "\n";
    // Guards the list itself: 12 lines up to the blank one before [mapping], the heading, and 24
    // entries make 37.
    ASSERT_EQ(std::size(lines), 37u);
    load();
    // Read as binary, so that a \r\n written in place of \n would show.
    std::ifstream in(ini(), std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), want);
    // The load that creates the file also fills the map: cross = a is button 0, and ls_up = lefty-
    // is axis 1 read negative.
    EXPECT_EQ(entry(controller_map, "cross").sources, (Src{{B, 0}}));
    EXPECT_EQ(entry(controller_map, "ls_up").sources, (Src{{N, 1}}));
}

// A source is a kind and a number. A stick axis without a sign is dropped, as it could mean two
// directions, while a bare trigger means its positive side. A named direction has its sign built
// in, so lsup+ stays axis 1 negative. A token that cannot be read adds nothing to the list.
TEST_F(InputIni, SourceListSyntax) {
    struct Case {
        const char* text;
        Src want;
        const char* why;
    } const cases[] = {
        {"a, rightshoulder", {{B, 0}, {B, 10}}, "either source presses"},
        {"", {}, "empty"},
        {"none", {}, "none"},
        {"lefty", {}, "a stick axis needs a sign"},
        {"lefty-", {{N, 1}}, "signed stick axis"},
        {"lsup", {{N, 1}}, "named direction"},
        {"lsup+", {{N, 1}}, "a named direction ignores its suffix"},
        {"lefttrigger-", {{N, 4}}, "a trigger can be read negative"},
        {"LeftTrigger", {{P, 4}}, "case does not matter"},
        {"r2", {{P, 5}}, "trigger alias"},
        {"a,,b,", {{B, 0}, {B, 1}}, "empty tokens add nothing"},
        {"view", {{B, 4}}, "alias of back"},
        {"misc1", {{B, 15}}, "SDL's own button names"},
        {"south, east, west, north", {{B, 0}, {B, 1}, {B, 2}, {B, 3}}, "the face buttons by SDL3's names, as the header says"},
        {"+", {}, "a lone sign is no direction"},
        {"bogus", {}, "unknown token"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.why;
}

// Both ; and # end a value, so a#b is read as a. Section names are lower-cased, so [Mapping.ABC]
// is stored as abc. The line under [mapping.] has no effect: square stays on x, button 2. A number
// is read up to the first other character, 12abc as 12, and an unknown word for enabled leaves it
// on.
TEST_F(InputIni, ReadingRules) {
    write(
        "[mapping]\r\n"
        "select = view ; comment\r\n"
        "cross = a#b\r\n"
        "[Mapping.ABC]\r\n"
        "circle = y\r\n"
        "[mapping.]\r\n"
        "square = a\r\n"
        "[controller]\r\n"
        "deadzone = 12abc\r\n"
        "enabled = maybe\r\n");
    load();
    EXPECT_EQ(entry(controller_map, "select").sources, (Src{{B, 4}}));
    EXPECT_EQ(entry(controller_map, "cross").sources, (Src{{B, 0}})) << "'#' cuts the value";
    EXPECT_EQ(entry(controller_map, "square").sources, (Src{{B, 2}})) << "an empty GUID selects no map";
    // Counted first, because the [] below would add an empty map under a missing name.
    ASSERT_EQ(controller_maps_by_guid.count("abc"), 1u);
    EXPECT_EQ(entry(controller_maps_by_guid["abc"], "circle").sources, (Src{{B, 3}}));
    EXPECT_EQ(entry(controller_maps_by_guid["abc"], "select").sources, (Src{{B, 4}})) << "copied after [mapping]";
    EXPECT_EQ(controller_deadzone, 12);
    EXPECT_FALSE(entry(controller_map, "up").sources.empty()) << "maybe keeps enabled";
}

// A device map is copied from the main map when its section is met, not at the end. Here dev comes
// first and copies the default cross, button 0; the later cross = b moves the main map alone to
// button 1.
TEST_F(InputIni, DeviceSectionBeforeMappingCopiesDefaults) {
    write("[mapping.dev]\nup = a\n[mapping]\ncross = b\n");
    load();
    EXPECT_EQ(entry(controller_maps_by_guid["dev"], "cross").sources, (Src{{B, 0}}));
    EXPECT_EQ(entry(controller_map, "cross").sources, (Src{{B, 1}}));
}

// Values are held within 0 to 32767. x has no digits and gives 0, not the 12 left by the case
// before it.
TEST_F(InputIni, Deadzones) {
    struct Case {
        const char* value;
        int want;
    } const cases[] = {{"-5", 0}, {"99999", 32767}, {"12abc", 12}, {"x", 0}, {"32767", 32767}, {"100", 100}};
    for (const Case& c : cases) {
        write(std::string("[controller]\ndeadzone = ") + c.value + "\n");
        load();
        EXPECT_EQ(controller_deadzone, c.want) << c.value;
    }
}

// enabled = off stands before the mappings, so clearing at that line would be undone by cross = a
// and up = b. Finding both maps empty shows that the clearing comes last.
TEST_F(InputIni, DisabledClearsEverySourceAfterTheWholeFile) {
    write("[controller]\nenabled = off\n[mapping]\ncross = a\n[mapping.dev]\nup = b\n");
    load();
    for (const PsxButtonMap& e : controller_map) EXPECT_TRUE(e.sources.empty()) << e.name;
    for (const PsxButtonMap& e : controller_maps_by_guid["dev"]) EXPECT_TRUE(e.sources.empty()) << e.name;
}

TEST_F(InputIni, CrlfReadsAsLf) {
    write("[mapping]\ncross = b, x\n");
    load();
    // A copy, since the next load rewrites the map.
    Src lf = entry(controller_map, "cross").sources;
    write("[mapping]\r\ncross = b, x\r\n");
    load();
    EXPECT_EQ(entry(controller_map, "cross").sources, lf);
    // Pins the value as well, since two empty lists would also compare equal.
    EXPECT_EQ(lf, (Src{{B, 1}, {B, 2}}));
}

// Addresses are compared, because a device map starts as a copy and equal contents would prove
// little. The player's GUID is looked up as it stands: ABC misses the section abc and falls back
// to the main map.
TEST_F(InputIni, MapChoiceFollowsTheGuidExactly) {
    write("[mapping.abc]\ncross = y\n");
    load();
    PlayerInput p{};
    EXPECT_EQ(&controller_map_for(p), &controller_map) << "empty GUID";
    std::snprintf(p.guid, sizeof p.guid, "abc");
    EXPECT_EQ(&controller_map_for(p), &controller_maps_by_guid["abc"]);
    std::snprintf(p.guid, sizeof p.guid, "ABC");
    EXPECT_EQ(&controller_map_for(p), &controller_map) << "section names are lower-cased";
}

}  // namespace
