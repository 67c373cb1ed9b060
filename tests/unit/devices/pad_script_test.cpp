// Scripted pad input: parsing, the state in force at a frame, and the faults a script author
// makes, each named by its line.
#include "runtime/devices/pad_script.h"

#include <gtest/gtest.h>

namespace {

// Frames 10, 20 and 30 each set a state that holds until the next step, so frame 19 still answers
// with the step at 10 and frame 1000000 with the step at 30.
TEST(PadScript, StepsHoldUntilTheNextAndMapButtonsToActiveLowBits) {
    PadScript s;
    std::string error;
    ASSERT_TRUE(
        pad_script_parse("# attract first\n"
                         "10 right+cross   # hold\n"
                         "\n"
                         "20 -\n"
                         "30 start 255 0\n",
                         &s, &error))
        << error;
    // 0xBFDF is 0xFFFF without 0x0020 (bit 5) and 0x4000 (bit 14). A step without stick values
    // reads as not analog with lx and ly centred at 0x80.
    struct Case {
        uint64_t frame;
        bool any;
        uint16_t buttons;
        bool analog;
        uint8_t lx, ly;
    };
    // Pad bits: right is bit 5, cross bit 14, start bit 3; pressed buttons read as 0.
    const Case cases[] = {
        {0, false, 0, false, 0, 0},
        {9, false, 0, false, 0, 0},
        {10, true, 0xBFDF, false, 0x80, 0x80},
        {19, true, 0xBFDF, false, 0x80, 0x80},
        {20, true, 0xFFFF, false, 0x80, 0x80},
        {30, true, 0xFFF7, true, 255, 0},
        {1000000, true, 0xFFF7, true, 255, 0},
    };
    for (const Case& c : cases) {
        PadScriptState st;
        ASSERT_EQ(pad_script_state_at(s, c.frame, &st), c.any) << "frame " << c.frame;
        // Frames 0 and 9 lie before the first step, so the call returns false and there is no
        // state to compare.
        if (!c.any) continue;
        EXPECT_EQ(st.buttons, c.buttons) << "frame " << c.frame;
        EXPECT_EQ(st.analog, c.analog) << "frame " << c.frame;
        EXPECT_EQ(st.lx, c.lx) << "frame " << c.frame;
        EXPECT_EQ(st.ly, c.ly) << "frame " << c.frame;
    }
}

TEST(PadScript, EveryButtonNameHasItsOwnBit) {
    // Each name's index is its bit number, so reordering this list changes what the test demands.
    const char* names[] = {"select", "l3", "r3", "start", "up",       "right",  "down",  "left",
                           "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};
    for (int bit = 0; bit < 16; ++bit) {
        PadScript s;
        std::string error;
        ASSERT_TRUE(pad_script_parse(std::string("0 ") + names[bit], &s, &error)) << error;
        // The complement is 32 bits wide and the cast keeps the low 16: bit 3, start, gives
        // 0xFFF7.
        EXPECT_EQ(s.steps[0].state.buttons, static_cast<uint16_t>(~(1u << bit))) << names[bit];
    }
}

TEST(PadScript, FaultsNameTheLineAndLeaveNoSteps) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Pad steps must strictly increase, so a second step at frame 5 is refused. Actions are
    // checked against earlier actions and steps against earlier steps: in the last case frame 1 is
    // measured against the step at 2, not the save at 3.
    const Case cases[] = {
        {"5 up\n3 down\n", "line 2: frame 3 does not follow the previous step"},
        {"5 up\n5 down\n", "line 2: frame 5 does not follow the previous step"},
        {"1 jump\n", "line 1: unknown button 'jump'"},
        {"1 up+\n", "line 1: unknown button ''"},
        {"x up\n", "line 1: bad frame number 'x'"},
        {"-1 up\n", "line 1: bad frame number '-1'"},
        {"1\n", "line 1: expected FRAME BUTTONS [LX LY]"},
        {"1 up 128\n", "line 1: expected FRAME BUTTONS [LX LY]"},
        {"1 up 256 0\n", "line 1: stick values must be 0..255"},
        {"1 save\n", "line 1: expected FRAME save SLOT (0..11)"},
        {"1 save 12\n", "line 1: expected FRAME save SLOT (0..11)"},
        {"1 save 1 2\n", "line 1: expected FRAME save SLOT (0..11)"},
        {"1 load -1\n", "line 1: expected FRAME load SLOT (0..11)"},
        {"1 quit now\n", "line 1: expected FRAME quit"},
        {"9 quit\n4 save 0\n", "line 2: frame 4 comes before the previous action"},
        {"2 up\n3 save 0\n1 down\n", "line 3: frame 1 does not follow the previous step"},
    };
    for (const Case& c : cases) {
        PadScript s;
        std::string error;
        EXPECT_FALSE(pad_script_parse(c.text, &s, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // One fault discards the whole script: in "5 up\n3 down\n" the valid first step must go
        // too.
        EXPECT_TRUE(s.steps.empty()) << c.text;
        EXPECT_TRUE(s.actions.empty()) << c.text;
    }
}

TEST(PadScript, HostActionsRunAtTheirOwnFramesBesideThePadSteps) {
    PadScript s;
    std::string error;
    // "15 -" may follow the actions at 20 because the last pad step was at 10. Two actions may
    // share a frame, and slot 11 is the highest accepted.
    ASSERT_TRUE(pad_script_parse("10 cross\n20 save 3\n20 quit\n15 -\n25 load 11\n", &s, &error)) << error;
    ASSERT_EQ(s.steps.size(), 2u);
    size_t n = 0;
    // Unlike a pad step, an action does not hold: it is found at its exact frame, and other frames
    // give null and a count of 0.
    EXPECT_EQ(pad_script_actions_at(s, 19, &n), nullptr);
    EXPECT_EQ(n, 0u);
    // The result points at the first action of the frame; the others follow it in script order.
    const PadScriptAction* a = pad_script_actions_at(s, 20, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(a[0].kind, PAD_SCRIPT_SAVE);
    EXPECT_EQ(a[0].slot, 3);
    EXPECT_EQ(a[1].kind, PAD_SCRIPT_QUIT);
    a = pad_script_actions_at(s, 25, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(a[0].kind, PAD_SCRIPT_LOAD);
    EXPECT_EQ(a[0].slot, 11);
    // The pad steps are unaffected by the actions between them.
    PadScriptState st;
    ASSERT_TRUE(pad_script_state_at(s, 20, &st));
    // The step at 15 released everything and is still in force at 20.
    EXPECT_EQ(st.buttons, 0xFFFF);
}

TEST(PadScript, MissingFileIsNamed) {
    PadScript s;
    std::string error;
    EXPECT_FALSE(pad_script_load("/nonexistent/pad.txt", &s, &error));
    EXPECT_EQ(error, "cannot open the pad script /nonexistent/pad.txt");
}

}  // namespace
