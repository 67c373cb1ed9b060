// Mod controller sources, pad transforms and the per-port frame builder, driven through a
// table of recording host operations; and the mod's digital/analog policy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/frontend/pad_ext.h"
#include "main/frontend/pad_sampling.h"
#include "main/frontend/player_devices.h"

namespace {

// Host operations that record what the builder asked for.
struct Host {
    // Answer of the guard callback. When pad_ext_resolve passes it on to capture_local, the local
    // buttons are replaced by 0xFFFF.
    int guard = 0;
    // Set to 0 to play a port with no local device; capture_local then returns 0 and leaves the
    // output alone.
    int local_ok = 1;
    // A neutral frame: active-low buttons with nothing pressed, sticks at the centre, type 1,
    // valid.
    PsxNetPad local = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    int releases = 0, resolves = 0, mouse_resets = 0, folds = 0;
};

Host* H(void* u) { return static_cast<Host*>(u); }

// The lambdas capture nothing, so they convert to plain function pointers and reach their state
// through user_data. The table keeps the bare Host pointer, so the Host must live as long as the
// table is used. Sampling and transforms are passed on to the module's own functions; the other
// callbacks answer from the Host or count calls in it.
PadExtOps ops_for(Host* h, bool with_transform) {
    PadExtOps o{};
    o.user_data = h;
    o.guard = [](void* u) { return H(u)->guard; };
    o.capture_local = [](void* u, unsigned, PsxNetPad* out, int guard) {
        if (!H(u)->local_ok) return 0;
        *out = H(u)->local;
        if (guard) out->buttons = 0xFFFF;
        return 1;
    };
    o.source_sample = [](void*, unsigned port, PSXModControllerState* st, int* rel) {
        return mod_controller_source_sample(port, st, rel);
    };
    o.source_release = [](void* u, unsigned, PsxNetPad* out) {
        ++H(u)->releases;
        *out = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    };
    o.source_resolve = [](void* u, unsigned, const PSXModControllerState* st, int, PsxNetPad* out) {
        ++H(u)->resolves;
        // The buttons are not written here, so the merged button word that a test sees comes from
        // pad_ext_resolve itself.
        out->sticks[0] = (uint8_t)st->lx;
        out->type = 1;
        out->valid = 1;
    };
    o.mouse_reset = [](void* u) { ++H(u)->mouse_resets; };
    o.mouse_fold = [](void* u, int, int, uint16_t, uint8_t*, uint8_t*) { ++H(u)->folds; };
    // Without this the pointer stays null from the initialisation above, which stands for a port
    // table with no transform step.
    if (with_transform)
        o.pad_transform = [](void*, unsigned port, const PSXModPadFrame* f, const PSXModPadOutput* b,
                             PSXModPadOutput* out) { return mod_pad_transform_run(port, f, b, out); };
    return o;
}

class ModInput : public ::testing::Test {
protected:
    void SetUp() override {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        // Drain the release frames the resets owe from earlier tests.
        Host h;
        PadExtOps o = ops_for(&h, true);
        PsxNetPad p;
        // Each port gets a frame of its own, resolved with transforms enabled, so releases owed by
        // either kind of registration are used up.
        for (unsigned port = 0; port < 2; ++port) {
            mod_controller_source_begin_frame();
            pad_ext_resolve(&o, port, &p);
        }
        // Opens a fresh frame, so that the test's first resolve does not share one with the
        // draining above.
        mod_controller_source_begin_frame();
    }
};

uint32_t g_source_buttons = 0xBFFF;
int press_cross(PSXModControllerState* s) {
    s->buttons = g_source_buttons;
    // The recording resolve callback copies lx into sticks[0], so a 7 there shows that this state
    // was used.
    s->lx = 7;
    return 1;
}
int wrong_size(PSXModControllerState* s) {
    // The expected size is 28. The other fields keep what they held before the call, which is why
    // the report shows buttons 0xffff and sticks at 128.
    s->struct_size = 32;
    return 1;
}

TEST_F(ModInput, RemovedSourceGivesOneNeutralFrame) {
    Host h;
    PadExtOps o = ops_for(&h, false);
    ASSERT_EQ(psx_mod_set_controller_source(0, press_cross), 1);
    h.local.buttons = 0xFFFE;  // the player's own Select still counts
    PsxNetPad p{};
    ASSERT_EQ(pad_ext_resolve(&o, 0, &p), 1);
    // Active-low words combine by AND, so a press on either side counts: 0xBFFF & 0xFFFE = 0xBFFE.
    EXPECT_EQ(p.buttons, 0xBFFE);
    EXPECT_EQ(p.sticks[0], 7);
    EXPECT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    mod_controller_source_begin_frame();
    // The release callback supplies the first frame after removal, which hides even the locally
    // held Select for that one frame.
    ASSERT_EQ(pad_ext_resolve(&o, 0, &p), 1);
    EXPECT_EQ(h.releases, 1);
    EXPECT_EQ(p.buttons, 0xFFFF);
    mod_controller_source_begin_frame();
    ASSERT_EQ(pad_ext_resolve(&o, 0, &p), 1);
    EXPECT_EQ(h.releases, 1) << "the next frame comes from the local devices";
    EXPECT_EQ(p.buttons, 0xFFFE);
    // The ports are 0 and 1, so 2 is refused.
    EXPECT_EQ(psx_mod_set_controller_source(2, press_cross), 0);
}

TEST_F(ModInput, InvalidSourceStateReportedAtFirstAndEvery600th) {
    Host h;
    PadExtOps o = ops_for(&h, false);
    psx_mod_set_controller_source(1, wrong_size);
    ::testing::internal::CaptureStderr();
    PsxNetPad p{};
    // Reports fall on frames 1, 601 and 1201; the next would come at 1801, past the end of the
    // loop.
    for (int i = 0; i < 1300; ++i) {
        mod_controller_source_begin_frame();
        pad_ext_resolve(&o, 1, &p);
        EXPECT_EQ(p.buttons & 0xFFFF, 0xFFFF);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    const char* head =
        "morvex: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; buttons "
        "0xffff lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (";
    EXPECT_NE(err.find(std::string(head) + "1 so far)"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string(head) + "601 so far)"), std::string::npos);
    EXPECT_NE(err.find(std::string(head) + "1201 so far)"), std::string::npos);
    // Counting the newlines shows that nothing was printed between the three expected reports.
    size_t lines = 0;
    for (char c : err) lines += c == '\n';
    EXPECT_EQ(lines, 3u);
}

int xf_buttons(const PSXModPadFrame*, PSXModPadOutput* out) {
    // Every button held, the opposite of neutral, so a test can tell whether this output was used.
    out->buttons = 0x0000;
    out->type = 1;
    out->lx = 10;
    return 1;
}
int xf_type2(const PSXModPadFrame*, PSXModPadOutput* out) {
    out->type = 2;
    return 1;
}

TEST_F(ModInput, TransformRegistration) {
    // allowed_types holds one bit per type, so 0x2 permits type 1 alone. An initial_type of 0 lies
    // outside it and the record is refused, though its size and callback are right.
    PSXModPadTransform rec{24, 0x2, 0, 0, xf_buttons};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(0, &rec), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "morvex: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x2, initial_type 0\n");
    // -1 means that the port has no transform.
    EXPECT_EQ(mod_pad_transform_initial_type(0), -1);
    rec.initial_type = 1;
    EXPECT_EQ(psx_mod_set_pad_transform(0, &rec), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
}

TEST_F(ModInput, TransformUnderGuardKeepsTypeWithNothingPressed) {
    PSXModPadTransform rec{24, 0x2, 1, 0, xf_buttons};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &rec), 1);
    Host h;
    PadExtOps o = ops_for(&h, true);
    PsxNetPad p{};
    ASSERT_EQ(pad_ext_resolve(&o, 0, &p), 1);
    EXPECT_EQ(p.buttons, 0x0000);
    EXPECT_EQ(p.sticks[0], 10);
    // The transform still asks for 0x0000 and lx 10. Getting 0xFFFF and 0x80 shows that its output
    // does not reach the pad under the guard, while type 1 is kept.
    h.guard = 1;
    ASSERT_EQ(pad_ext_resolve(&o, 0, &p), 1);
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.sticks[0], 0x80);
    EXPECT_EQ(h.mouse_resets, 1) << "under the guard port 0 resets the mouse";
}

TEST_F(ModInput, TransformOutputOfADisallowedTypeIsNeutral) {
    // Type 2 needs bit 0x4, which the mask 0x2 lacks. The whole output is then dropped, and the
    // button held locally does not come through either.
    PSXModPadTransform rec{24, 0x2, 1, 0, xf_type2};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &rec), 1);
    Host h;
    h.local.buttons = 0xBFFF;
    PadExtOps o = ops_for(&h, true);
    PsxNetPad p{};
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(pad_ext_resolve(&o, 1, &p), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("returned an invalid frame (struct_size 40, type 2"),
              std::string::npos);
    EXPECT_EQ(p.buttons, 0xFFFF);
    EXPECT_EQ(p.type, 1) << "the frame's own type";
}

TEST_F(ModInput, PortWithoutSourceResetsTheMouse) {
    Host h;
    h.local_ok = 0;
    PadExtOps o = ops_for(&h, false);
    PsxNetPad p{};
    EXPECT_EQ(pad_ext_resolve(&o, 0, &p), 0);
    EXPECT_EQ(h.mouse_resets, 1);
    EXPECT_EQ(pad_ext_resolve(&o, 1, &p), 0);
    // Still 1: resolving port 1 leaves the mouse alone.
    EXPECT_EQ(h.mouse_resets, 1);
}

TEST(PadExtLive, AllFlagsMustBeZero) {
    PadExtLiveState s{};
    EXPECT_TRUE(pad_ext_live(&s));
    // The flags are reached as an array that begins at leading, so the loop relies on ten members
    // of one type in a row. A flag added to the struct needs a higher bound here.
    for (int i = 0; i < 10; ++i) {
        PadExtLiveState t{};
        (&t.leading)[i] = 1;
        EXPECT_FALSE(pad_ext_live(&t)) << i;
    }
    EXPECT_FALSE(pad_ext_live(nullptr));
}

uint32_t policy_zero(const PSXModControllerPolicyState*) { return 0; }
uint32_t policy_seen_size;
uint32_t policy_digital(const PSXModControllerPolicyState* s) {
    // Records the size filled in by the caller, which is how a callback can tell the layout it was
    // given.
    policy_seen_size = s->struct_size;
    return 2;
}

TEST(ControllerPolicy, InvalidModeReportedTwiceIn601Frames) {
    // Starts the report counting afresh, so that the first invalid answer below is printed.
    pad_sampling_reset_for_test();
    g_mod_controller_policy[0] = {policy_zero, 1, 0};
    PlayerInput pl{};
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    ::testing::internal::CaptureStderr();
    // The reports come on the first and the 601st call, so 601 is the smallest count that shows
    // two. The invalid answer itself is replaced by mode 1.
    for (int i = 0; i < 601; ++i)
        EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, PadSources{false, false, false}, pl, 0xFFFF, sticks), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "morvex: mod controller policy returned invalid mode 0 (player 1)\n"
              "morvex: mod controller policy returned invalid mode 0 (player 1)\n");
    g_mod_controller_policy[0] = {policy_digital, 1, 0};
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, PadSources{false, false, false}, pl, 0xFFFF, sticks), 2);
    EXPECT_EQ(policy_seen_size, 48u);
    g_mod_controller_policy[0] = {nullptr, 1, 0};
    // Without a callback the third argument comes back: 2 here, although the second is 1.
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 2, PadSources{false, false, false}, pl, 0xFFFF, sticks), 2);
}

}  // namespace
