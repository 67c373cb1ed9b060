// Local mouse policy: what a mod may install, and that nothing is swallowed without one.
#include <gtest/gtest.h>

#include <vector>

#include "main/frontend/local_mouse.h"
#include "platform/sdl_compat.h"

namespace {

// Exercises registering a mod's local mouse policy and the event and pad calls around it, through
// small callbacks that play the mod. The callbacks share g_kinds: on_event appends the kind of
// each event it is given, so a test can read back what registration itself sent. Both tests begin
// by clearing the policy, because the installed one is held outside the tests and changes how
// these calls answer.
std::vector<uint32_t> g_kinds;
int allow(uint32_t) { return 1; }
void on_event(const PSXModMouseEvent* ev) { g_kinds.push_back(ev->kind); }
void sample(uint64_t, PSXModMouseSample*) {}

TEST(LocalMouse, Registration) {
    // Against the accepted record further down, the refused ones have size 48 with a second field
    // of 0, a second field of 3, and a null sample callback.
    psx_local_mouse_clear();
    struct Case {
        PSXModMousePolicy rec;
        const char* line;
    } const cases[] = {
        {{48, 0, allow, on_event, sample},
         "morvex: local mouse policy rejected (null/invalid, struct_size 48 expected 32, or one is already "
         "registered)\n"},
        {{32, 3, allow, on_event, sample},
         "morvex: local mouse policy rejected (null/invalid, struct_size 32 expected 32, or one is already "
         "registered)\n"},
        {{32, 1, allow, on_event, nullptr},
         "morvex: local mouse policy rejected (null/invalid, struct_size 32 expected 32, or one is already "
         "registered)\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_local_mouse_policy(&c.rec), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
    ::testing::internal::CaptureStderr();
    // With no record there is no size to read, so the message reports 0.
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("struct_size 0 expected 32"), std::string::npos);
    EXPECT_FALSE(psx_local_mouse_installed());

    // Emptied first so that the check sees just what this registration delivers, before the call
    // returns.
    g_kinds.clear();
    PSXModMousePolicy ok{32, 1, allow, on_event, sample};
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&ok), 1);
    EXPECT_EQ(g_kinds, (std::vector<uint32_t>{0})) << "the first event is a release";
    EXPECT_TRUE(psx_local_mouse_installed());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&ok), 0) << "an installed policy is never replaced";
    ::testing::internal::GetCapturedStderr();
    psx_local_mouse_clear();
    EXPECT_FALSE(psx_local_mouse_installed());
}

TEST(LocalMouse, WithoutAPolicyNothingIsSwallowed) {
    psx_local_mouse_clear();
    PsxHostEvent ev{};
    for (uint32_t type : {PSX_HOST_EV_KEY_DOWN, PSX_HOST_EV_KEY_UP, PSX_HOST_EV_MOUSE_BUTTON_DOWN,
                          PSX_HOST_EV_MOUSE_BUTTON_UP, PSX_HOST_EV_MOUSE_MOTION}) {
        ev.type = type;
        ev.scancode = 41;
        ev.button = 1;
        EXPECT_FALSE(psx_local_mouse_event(&ev)) << type;
    }
    // Two different values away from the centre 128, so a write to either axis or a swap would
    // show.
    uint8_t x = 10, y = 20;
    psx_local_mouse_pad(true, true, 0xFFFF, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

}  // namespace
