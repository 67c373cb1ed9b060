// Stick conversion: the radial deadzone, its rescaling and the anti-deadzone.
#include <gtest/gtest.h>

#include "main/frontend/pad_convert.h"

namespace {

// Runs every row through the conversion and compares both output bytes, with 128 as the centre.
// For 16384 at deadzone 3277, (16384 - 3277) / (32767 - 3277) is about 0.444, which times 32767
// gives about 14563, and (14563 + 32768) / 256 rounds down to 184.
TEST(StickConversion, Table) {
    struct Case {
        int x, y, dz, anti;
        int ox, oy;
        const char* why;
    } const cases[] = {
        {32767, 0, 3277, 0, 255, 128, "full right"},
        {-32768, 0, 3277, 0, 0, 128, "full left"},
        {16384, 0, 3277, 0, 184, 128, "half way, rescaled from the deadzone"},
        {3277, 0, 3277, 0, 128, 128, "at the deadzone"},
        {3278, 0, 3277, 0, 128, 128, "just past it, still below one step"},
        {0, -20000, 3277, 0, 128, 55, "up"},
        {32767, 32767, 3277, 0, 218, 218, "corner scaled back onto the circle"},
        {-32768, -32768, 3277, 0, 37, 37, "other corner"},
        {3278, 0, 3277, 8000, 159, 128, "anti-deadzone: just past jumps to 8000"},
        {100, 0, 0, 0, 128, 128, "no deadzone, tiny"},
        {1000, 0, 0, 0, 131, 128, "no deadzone"},
        {0, 0, 0, 0, 128, 128, "centre"},
        {32767, 0, 32767, 0, 128, 128, "deadzone at the limit"},
        {32767, 0, 40000, 0, 128, 128, "deadzone beyond the limit"},
        {65535, 0, 3277, 0, 128, 128, "values are taken as signed 16-bit (-1)"},
    };
    for (const Case& c : cases) {
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &x, &y);
        // The row's text goes into the message because one loop runs the whole table, and EXPECT
        // lets the later rows run after a failure.
        EXPECT_EQ(x, c.ox) << c.why;
        EXPECT_EQ(y, c.oy) << c.why;
    }
}

}  // namespace
