// The inactive netplay interface: configuration, pad frames, start failure and diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "main/frontend/netplay.h"
#include "mods/mod_netplay.h"
#include "runtime/devices/sio.h"
#include "tests/unit/devices/sio_harness.h"

namespace {

// Drives the netplay entry points with no session running: defaults overlaid by environment
// variables, pad frames normalised and loaded into the serial port, texts for failed starts and
// ended matches, and the start-button log. EnvGuard remembers each name it sets and unsets it on
// destruction, even when an ASSERT leaves the test early, but it does not bring back an earlier
// value. Configuration tests fill in the defaults before applying the environment, because an
// ignored variable leaves its field as it was. The soft exit runs in a child process, since it
// ends the program.
struct EnvGuard {
    std::vector<std::string> names;
    void set(const char* n, const char* v) {
        names.push_back(n);
        setenv(n, v, 1);
    }
    ~EnvGuard() {
        for (const std::string& n : names) unsetenv(n.c_str());
    }
};

TEST(NetplayConfig, ATitleProfileWithoutRollbackForcesDelayMode) {
    EnvGuard env;
    env.set("PSX_NET_MODE", "rb");
    static const PSXModNetplayProfile kProfile{.plugin = "title.sim", .version = "1", .rollback_supported = 0};
    ASSERT_EQ(psx_mod_register_netplay_profile(&kProfile), 1);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    // The environment asks for rb, which gives mode 1 in the next test; the profile's
    // rollback_supported of 0 outranks it.
    EXPECT_EQ(c.mode, 0);
}

TEST(NetplayConfig, DefaultsAndEnvironment) {
    EnvGuard env;
    env.set("PSX_NET_MODE", "rb");
    // Longer than the field on purpose: 80 characters are cut to 63, and the copy must still be
    // terminated for the comparison below to work.
    env.set("PSX_NET_BIND", std::string(80, 'b').c_str());
    env.set("PSX_NET_TRANSPORT", "Ice");
    env.set("PSX_NET_SLOT", "3x");
    env.set("PSX_NET_HOST_SPECTATES", "yes");
    env.set("PSX_NET_DELAY", "");
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.mode, 1) << "rollback stays without a title profile that refuses it";
    EXPECT_EQ(std::string(c.bind), std::string(63, 'b'));
    EXPECT_EQ(c.transport, 0) << "only the listed spellings";
    EXPECT_EQ(c.slot, 3) << "leading decimal number";
    EXPECT_EQ(c.host_spectates, 1);
    EXPECT_EQ(c.delay, 2) << "an empty value is ignored";
    // The guard sets no variable for the fields from here on, so they show the plain defaults.
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_EQ(std::string(c.peer), "");
    // Both calls must accept null; the test passes by returning from them.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

// The switches take the shared on/off words; a leading '0' alone used to be the only off.
TEST(NetplayConfig, SwitchesReadOffWords) {
    struct Case {
        const char* value;
        int on;
    } const cases[] = {
        {"1", 1}, {"on", 1}, {"YES", 1}, {"0", 0}, {"off", 0}, {"OFF", 0}, {"false", 0}, {"No", 0},
    };
    for (const Case& k : cases) {
        // Made anew for each row, so the three variables are gone before the next value is tried.
        EnvGuard env;
        env.set("PSX_NETPLAY", k.value);
        env.set("PSX_NET_FORCE_TURN", k.value);
        env.set("PSX_NET_HOST_SPECTATES", k.value);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        // Starts from the opposite of the wanted value, so a variable that was ignored cannot
        // pass: for "off" the field begins at 1 and has to become 0.
        c.host_spectates = 1 - k.on;
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.enabled, k.on) << k.value;
        EXPECT_EQ(c.force_turn, k.on) << k.value;
        EXPECT_EQ(c.host_spectates, k.on) << k.value;
    }
}

TEST(NetplayPad, Normalise) {
    struct Case {
        // Inputs carry 0 in the last field and expected frames carry 1, because normalising also
        // marks the frame valid.
        PsxNetPad in;
        // Both ends of the dead zone belong to it: 105 and 151 become 128, while 100 and 152 stay.
        // For type 3 just the first stick byte is centred, and type 7 falls back to type 0 with
        // all four centred.
        PsxNetPad want;
        const char* why;
    } const cases[] = {
        {{0xFFFF, {100, 105, 151, 152}, 1, 0}, {0xFFFF, {100, 128, 128, 152}, 1, 1}, "dead zone 105..151"},
        {{0xFFFF, {1, 2, 3, 4}, 7, 0}, {0xFFFF, {128, 128, 128, 128}, 0, 1}, "unknown type becomes digital"},
        {{0xFFFF, {110, 110, 110, 110}, 3, 0}, {0xFFFF, {128, 110, 110, 110}, 3, 1}, "neGcon: twist only"},
        {{0xBFFF, {0, 255, 0, 255}, 2, 0}, {0xBFFF, {0, 255, 0, 255}, 2, 1}, "extremes stay"},
    };
    for (const Case& c : cases) {
        PsxNetPad p = c.in;
        psx_netplay_normalize_pad(&p);
        // Compares the whole object, so a field added to PsxNetPad is covered too, and any padding
        // bytes would count as well.
        EXPECT_EQ(std::memcmp(&p, &c.want, sizeof p), 0) << c.why;
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPad, ApplyToSerialPort) {
    using namespace sio_harness;
    sio_init();
    sio_set_pad_connected(0, 1);
    PsxNetPad analog = {0xBFFF, {0x11, 0x22, 0x33, 0x44}, 1, 1};
    psx_pad_apply_to_sio(0, &analog);
    // The reply gives 0x73 and 0x5A, then the buttons low byte first, so 0xBFFF arrives as FF BF.
    // The second stick pair, 33 44, is sent before the first, 11 22.
    EXPECT_EQ(bytes_of(run(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (std::vector<uint8_t>{0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x33, 0x44, 0x11, 0x22}));
    PsxNetPad negcon = {0xFFFF, {0x10, 0x20, 0x30, 0x40}, 3, 1};
    psx_pad_apply_to_sio(0, &negcon);
    // Twist, then I, II, L from the frame's order twist, L, I, II.
    EXPECT_EQ(bytes_of(run(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})),
              (std::vector<uint8_t>{0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x10, 0x30, 0x40, 0x20}));
    uint16_t before = sio_get_pad_buttons_slot(1);
    // A word of 0x0000 means every button is held, so a frame written to the wrong slot would
    // show. Slot 2 and the null frame must both be ignored, leaving slot 0 with the 0xFFFF of the
    // frame before.
    PsxNetPad other = {0x0000, {0, 0, 0, 0}, 0, 1};
    psx_pad_apply_to_sio(2, &other);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), before);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST(NetplayInactive, AnswersAndTexts) {
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    // Removed so that the built-in default is what comes back. Names under .invalid are reserved
    // and never resolve.
    unsetenv("PSX_NET_LOBBY_URL");
    std::string url = psx_lobby_default_url();
    EXPECT_NE(url.find(".invalid"), std::string::npos) << url;
    char buf[16] = "untouched";
    // "openbios" needs eight characters and a terminator. A size of 8 is refused with the buffer
    // left alone, and 9 just fits.
    EXPECT_EQ(psx_lobby_settle_session_bios(buf, 8, nullptr, nullptr, 0), -1);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(psx_lobby_settle_session_bios(buf, 9, nullptr, nullptr, 0), 0);
    EXPECT_STREQ(buf, "openbios");
    // Unlike the call above, this one cuts its text: three bytes hold two characters and the
    // terminator.
    char small[3];
    psx_netplay_link_diag(small, sizeof small);
    EXPECT_STREQ(small, "of");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    EXPECT_EQ(netplay_exit_reason_text("nope"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayInactive, StartFailureTexts) {
    char buf[256];
    struct Case {
        // For code -3 the stage chooses the sentence: 1 speaks of the port or address, 3 of the
        // socket. At stage 1 the system error then chooses the advice, and 5 has none, so the text
        // ends after the number.
        int code, built, stage, err;
        // The system's own wording follows the number, as in "5: boom". Wording with a control
        // character, as in the "bad" row, is left out whole and only the number remains.
        const char* sys;
        const char* want;
    } const cases[] = {
        {-1, 0, 0, 0, "", "This build has no netplay: it was built without the netplay library."},
        {-3, 1, 1, 10048, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 10048). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, 1, 13, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow "
         "this port. Choose another port and start again."},
        {-3, 1, 1, 99, "",
         "Netplay could not listen on 0.0.0.0 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, 1, 5, "boom", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 5: boom)."},
        {-3, 1, 1, 5, "bad\x01", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 5)."},
        {-3, 1, 3, 5, "", "Netplay could not open a network socket (system error 5)."},
        {-4, 1, 0, 0, "", "Netplay could not start the online connection."},
        {-9, 1, 0, 0, "", "Netplay could not start (code -9)."},
    };
    for (const Case& c : cases) {
        size_t n =
            netplay_start_failure_text(c.code, c.built, "0.0.0.0:7777", "", c.stage, c.err, c.sys, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
        // The returned length does not count the terminator.
        EXPECT_EQ(n, std::strlen(c.want));
    }
    EXPECT_EQ(bind_error_kind(98), 1);
    EXPECT_EQ(bind_error_kind(10013), 2);
    EXPECT_EQ(bind_error_kind(49), 3);
    // A number that belongs to none of the known kinds gives 0.
    EXPECT_EQ(bind_error_kind(1), 0);
}

TEST(NetplayInactive, StartFailureLine) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    ::testing::internal::CaptureStderr();
    // The result of the failed start is passed straight on, which puts the -1 into the line. The
    // part in brackets prints the configuration, still at its defaults, with an empty peer.
    netplay_start_failure(&c, psx_netplay_start(&c));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "morvex: netplay start failed (-1) \u2014 This build has no netplay: it was built without the netplay "
              "library. (slot=0 bind=0.0.0.0:7777 peer=)\n");
}

TEST(StartDiagnostics, ConsumerNotesEdgesAndSkipsRepeats) {
    EnvGuard env;
    env.set("PSX_START_CONSUMER", "1");
    // The reset follows the change of the variable, here and below, so that the switch is decided
    // from the new value.
    netplay_diag_reset_for_test();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(psx_start_consumer_enabled());
    psx_start_consumer_note(0, 1, 0xFFFF);
    psx_start_consumer_note(0, 1, 0xFFFF);  // same state, same frame: nothing
    // Buttons are active low: going from 0xFFFF to 0xFFF7 clears bit 3, which the log reports as
    // start=1 with a down edge.
    psx_start_consumer_note(0, 2, 0xFFF7);
    psx_start_consumer_note(3, 2, 0xFFF7);  // bad slot: nothing
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("start-consumer ON"), std::string::npos);
    EXPECT_NE(err.find("n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff"), std::string::npos) << err;
    EXPECT_NE(err.find("n=2 mode=offline sim=2 slot=0 start=1 edge=\u2193 buttons=fff7"), std::string::npos) << err;
    // The numbering stops at 2, so neither the repeated note nor the one for slot 3 was counted.
    EXPECT_EQ(err.find("n=3"), std::string::npos) << err;
    env.set("PSX_START_CONSUMER", "1x");
    netplay_diag_reset_for_test();
    EXPECT_FALSE(psx_start_consumer_enabled()) << "only exactly 1 turns it on";
    netplay_diag_reset_for_test();
}

}  // namespace

#include "main/frontend/host_ui.h"
#include "main/frontend/shell_links.h"

namespace {

void soft_exit_child(const char* reason) {
    ShellLinks shell{};
    // The marker goes to stderr because that is the stream a death test matches against.
    shell.shutdown = []() { std::fputs("shutdown_runtime\n", stderr); };
    shell_set_links(&shell);
    host_ui_set_links(nullptr);
    netplay_soft_exit(reason);
    // Reached only if netplay_soft_exit returns; code 3 then fails the expected exit code of 0.
    std::exit(3);
}

TEST(NetplaySoftExit, PrintsTheReasonAndTakesTheQuitPath) {
    // The threadsafe style runs the test program again for the child instead of carrying on from a
    // plain fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(soft_exit_child("netplay_link_stall"), ::testing::ExitedWithCode(0),
                "morvex: The match ended: could not connect to the other player in time.\nshutdown_runtime\n");
    // The ^ ties the marker to the very start of the output, so a reason without a text must print
    // nothing before the shutdown.
    EXPECT_EXIT(soft_exit_child("netplay_escape"), ::testing::ExitedWithCode(0), "^shutdown_runtime\n");
}

}  // namespace
