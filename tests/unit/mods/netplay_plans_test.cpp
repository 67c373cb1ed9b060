// Netplay and the mods, as data: the feature-list grammar, the host's plan committed against a
// lobby record the test makes, the title profile's rules, hashes and commit, own-view features,
// and the game's netplay hooks. Expected hashes are built here from the documented byte layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mods/game_netplay_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/netplay_tags.h"
#include "runtime/cdrom/digest.h"
#include "tests/unit/mods/mods_fixture.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;
using namespace MorvexV4;

namespace {

// Makes one [[option]] table of type choice. With values {"1", "2"} it ends in choice = [{ value =
// "1", label = "x" }, { value = "2", label = "x" }]. The strings go in unescaped, so they must
// hold no quote or backslash.
std::string choice(const std::string& feature, const std::string& id, const std::string& def,
                   std::initializer_list<const char*> values) {
    std::string t = "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
                    "\"\ntype = \"choice\"\ndefault = \"" + def + "\"\nchoice = [";
    bool first = true;
    for (const char* v : values) {
        t += std::string(first ? "" : ", ") + "{ value = \"" + v + "\", label = \"x\" }";
        first = false;
    }
    return t + "]\n";
}

// Hashes text.size() bytes and does not stop at a terminator, which matters for the block further
// down that carries zero bytes. The high half of a byte is printed first, so 0xAF becomes af.
std::string sha_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) out += std::string{kHex[b >> 4], kHex[b & 15]};
    return out;
}

// Every choice as one text, to compare two sets of selections whole.
std::string choices_text(const std::map<std::string, ModSelection>& sel) {
    std::string t;
    for (const auto& [id, s] : sel) {
        // A package p that is off, at 1.0.0, with feature hd chosen on and scale at 2, reads
        // p-1.0.0{hd+!(scale=2;)}. The ! or ? records whether the switch was chosen, so a restore
        // that lost that flag would show.
        t += id + (s.enabled ? "+" : "-") + s.version + "{";
        for (const auto& [k, v] : s.values) t += k + "=" + v + ";";
        for (const auto& [f, fs] : s.features) {
            t += f + (fs.enabled ? "+" : "-") + (fs.enabled_set ? "!" : "?") + "(";
            for (const auto& [k, v] : fs.values) t += k + "=" + v + ";";
            for (const auto& [k, v] : fs.resources) t += k + "@" + v + ";";
            t += ")";
        }
        t += "}\n";
    }
    return t;
}

// The links are plain functions that take no context, so the lobby record and the session flag
// they report live in globals. A test edits them in place and the next call through the links sees
// the change.
PsxLobbyMatchCaps g_caps{};
const PsxLobbyMatchCaps* fake_caps() { return &g_caps; }
int g_session = 0;
int fake_session() { return g_session; }

// strncpy fills the rest of its span with zeros, so a short text leaves nothing of a longer one
// before it. The last byte of a field is not written here and stays zero from SetUp, which keeps
// the text terminated.
void set_entry(int i, const char* id, const char* version, const char* features) {
    std::strncpy(g_caps.mods[i].id, id, sizeof g_caps.mods[i].id - 1);
    std::strncpy(g_caps.mods[i].version, version, sizeof g_caps.mods[i].version - 1);
    std::strncpy(g_caps.mods[i].features, features, sizeof g_caps.mods[i].features - 1);
}

// The profile, session fingerprint, saved manager and links are process-wide, so what one test
// leaves would change the next. SetUp clears them first, and TearDown removes the fake links, the
// profile and the plugins again.
struct NetplayFixture : ::testing::Test {
    test_util::ScratchDir dir{"netplay"};
    fs::path installed() const { return dir / "mods" / "installed"; }
    void SetUp() override {
        g_caps = {};
        g_session = 0;
        static constexpr ModNetplayLinks kFake = {.lobby_match_caps = fake_caps, .netplay_active = fake_session};
        mod_netplay_set_links(&kFake);
        netplay_profile_reset_for_tests();
        mod_runtime_set_session_plan_fp("");
        mod_state().offline_manager_before_netplay.reset();
    }
    void TearDown() override {
        mod_netplay_set_links(nullptr);
        netplay_profile_reset_for_tests();
        mod_clear_plugins_for_tests();
    }
    // Kept out of SetUp because a test has to put its packages on disk before the runtime starts.
    // The ASSERT leaves just this function, so the calling test carries on after a failure.
    void start() {
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000, "", &error)) << error;
    }
};

}  // namespace

// In a feature list, commas part the tokens, = opens a feature's options, + parts the options, and
// the first ~ parts an option id from its value. So hd=scale~2+filter~ sets scale to 2 and filter
// to the empty string, and hd=a~1~2 sets a to 1~2. The manifest offers those odd values so that
// the manager accepts them.
TEST_F(NetplayFixture, FeatureListGrammarHandsTheManagerWhatTheTokensSay) {
    mods_fixture::put_package(installed(), "p", "1.0.0",
                              mods_fixture::feature("hd", true) + choice("hd", "scale", "1", {"1", "2"}) +
                                  choice("hd", "filter", "lin", {"lin", ""}) + choice("hd", "a", "0", {"0", "1", "1~2"}) +
                                  choice("hd", "b", "0", {"0", "2"}));
    start();
    struct Case {
        const char* list;
        bool ok;
        const char* error;
        std::map<std::string, std::string> values;  // what the feature's selection holds after
    };
    const Case cases[] = {
        {"hd=scale~2+filter~", true, "", {{"scale", "2"}, {"filter", ""}}},
        {"hd=scale", false, "p/hd: malformed option in netplay mod plan", {}},
        {"hd=~2", false, "p/hd: malformed option in netplay mod plan", {}},
        {"hd=a~1~2", true, "", {{"a", "1~2"}}},
        {"hd=a~1+", true, "", {{"a", "1"}}},             // a "+" at the end adds no item
        {"hd,hd=a~1,hd=b~2", true, "", {{"a", "1"}}},     // only the first token with options
        {"other=a~1", true, "", {}},                      // names another feature: nothing
        {"hd=+a~1", false, "p/hd: malformed option in netplay mod plan", {}},
        {"hd=zz~1", false, "unknown feature option", {}}, // the manager's own message
    };
    for (const Case& c : cases) {
        // A copy per case, so options taken from one list are not still set for the next.
        ModPackageManager m = mod_state().manager;
        std::string error;
        EXPECT_EQ(feat_csv_apply_options(m, "p", "hd", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.error) << c.list;
        const auto& values = m.selections["p"].features["hd"].values;
        if (c.ok) {
            EXPECT_EQ(values, c.values) << c.list;
        }
    }
    // An empty list accepts hd, but an empty item inside a list, as in ",x", does not. Names match
    // whole, so hdx does not want hd, and options after = play no part.
    EXPECT_TRUE(feat_csv_wants("", "hd"));
    EXPECT_TRUE(feat_csv_wants("x,hd=a~1", "hd"));
    EXPECT_FALSE(feat_csv_wants(",x", "hd"));
    EXPECT_FALSE(feat_csv_wants("hdx", "hd"));
    std::string name, value;
    feat_token_split("a=b=c", name, value);
    EXPECT_EQ(name, "a");
    EXPECT_EQ(value, "b=c");
}

// Walks a host plan from refusal to success, correcting it step by step. The choices are compared
// with the saved text after a refusal, because aligning touches several packages and stopping
// halfway would leave the player with a mixture.
TEST_F(NetplayFixture, HostPlanCommitAlignsOrRestoresTheChoices) {
    mods_fixture::put_package(installed(), "a.mod", "1.0.0", mods_fixture::feature("one") + mods_fixture::feature("two"));
    mods_fixture::put_package(installed(), "a.mod", "2.0.0", mods_fixture::feature("one") + mods_fixture::feature("two"));
    // On by default, so its absence from the host's plan is not enough: the commit has to switch
    // it off.
    mods_fixture::put_package(installed(), "b.mod", "1.0.0", mods_fixture::feature("main", true));
    mods_fixture::put_package(installed(), "c.legacy", "1.0.0");
    start();
    RuntimeMods& s = mod_state();
    ASSERT_TRUE(s.manager.set_enabled("c.legacy", true));
    const std::string before = choices_text(s.manager.selections);

    g_caps.present = 1;
    g_caps.mod_count = 1;
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");

    // Not a real fingerprint, but enough to get past the check for a missing one, so the next two
    // refusals come from the package entries.
    std::strcpy(g_caps.plan_fingerprint, "00112233");
    set_entry(0, "a.mod", "9.9.9", "");  // a version this machine lacks
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_EQ(choices_text(s.manager.selections), before);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");

    // The feature two is valid and comes first, so the refusal at nope must also undo anything
    // already done for two.
    set_entry(0, "a.mod", "1.0.0", "two,nope");
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error, "a.mod: unknown netplay feature nope");
    EXPECT_EQ(choices_text(s.manager.selections), before);

    set_entry(0, "a.mod", "1.0.0", "two");
    std::memset(g_caps.mods[0].features, 0, sizeof g_caps.mods[0].features);
    std::strcpy(g_caps.mods[0].features, "two");
    // What this machine resolves for the host's plan: a.mod 1.0.0 "two" on, b.mod and the legacy
    // package off.
    ModPackageManager aligned = s.manager;
    ASSERT_TRUE(aligned.select_version("a.mod", "1.0.0"));
    ASSERT_TRUE(aligned.set_feature_enabled("a.mod", "two", true));
    ASSERT_TRUE(aligned.set_feature_enabled("b.mod", "main", false));
    ASSERT_TRUE(aligned.set_enabled("c.legacy", false));
    // The expected fingerprint is worked out on a copy with the manager's own calls, which leaves
    // the live choices alone. It is resolved for the same game id and executable hash that the
    // runtime holds.
    const std::string fp = aligned.resolve("SLUS-00001", s.exe_sha256, "", false).fingerprint;
    ASSERT_EQ(fp.size(), 64u);
    // Aligned up to the installation, whose check against the host's fingerprint fails.
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host 00112233, here " +
                         fp.substr(0, 16) + ")");
    EXPECT_EQ(choices_text(s.manager.selections), before);

    std::strcpy(g_caps.plan_fingerprint, fp.c_str());
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", &error)) << error;
    EXPECT_TRUE(s.manager.feature_enabled("a.mod", "two"));
    EXPECT_FALSE(s.manager.feature_enabled("a.mod", "one"));
    EXPECT_FALSE(s.manager.feature_enabled("b.mod", "main"));  // the host lacks it
    EXPECT_FALSE(s.manager.feature_enabled("c.legacy", "legacy"));
    EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
    ASSERT_TRUE(s.offline_manager_before_netplay);
    EXPECT_EQ(choices_text(s.offline_manager_before_netplay->selections), before);

    g_caps.mod_count = 0;  // a second commit keeps the first saved manager
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "morvex: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
    EXPECT_TRUE(s.plan.plugins.empty() && s.plan.writes.empty());
    // Saving again at the second commit would store the host's choices as if they were the
    // player's, and ending the session would then restore the wrong ones.
    EXPECT_EQ(choices_text(s.offline_manager_before_netplay->selections), before);

    // Puts the saved choices back and drops the saved copy, so a later session can save afresh.
    mod_runtime_end_netplay();
    EXPECT_EQ(choices_text(s.manager.selections), before);
    EXPECT_FALSE(s.offline_manager_before_netplay);
}

TEST_F(NetplayFixture, VerificationQuotesBothFingerprints) {
    start();
    std::string error;
    // An empty session fingerprint means there is nothing to compare, so the check passes.
    mod_runtime_set_session_plan_fp("");
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_runtime_set_session_plan_fp("abc");
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    const std::string here = mod_runtime_plan_fingerprint_portable();
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host abc, here " +
                         here.substr(0, 16) + ")");
    mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
    mod_state().initialized = false;  // no local fingerprint: the bare sentence
    mod_runtime_set_session_plan_fp("abc");
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
}

TEST_F(NetplayFixture, ProfileRegistrationRulesAndAspects) {
    // The profile holds bare pointers to its text, so these strings are named and outlive the
    // table.
    const std::string v63(63, 'v'), v64(64, 'v');
    struct Case {
        const char* why;
        PSXModNetplayProfile p;
        int want;
    };
    // After the first row, each one breaks a rule. A version of 63 characters is taken and one of
    // 64 is not; aspects is a mask of three bits, so 8 is out of range.
    const Case cases[] = {
        {"63 characters", {.plugin = "sim", .version = v63.c_str()}, 1},
        {"64 characters", {.plugin = "sim", .version = v64.c_str()}, 0},
        {"aspects 8", {.plugin = "sim", .version = "1", .aspects = 8}, 0},
        {"no plugin", {.plugin = "", .version = "1"}, 0},
        {"feature without package", {.plugin = "sim", .version = "1", .settings_feature = "f"}, 0},
        {"renderer option without renderer plugin",
         {.plugin = "sim", .version = "1", .settings_package = "p", .settings_feature = "f", .renderer_option = "r",
          .renderer_value = "on"},
         0},
        {"renderer option without settings",
         {.plugin = "sim", .version = "1", .renderer_plugin = "gl", .renderer_option = "r", .renderer_value = "on"}, 0},
        {"empty renderer plugin", {.plugin = "sim", .version = "1", .renderer_plugin = ""}, 0},
    };
    for (const Case& c : cases) {
        // A registered profile blocks a different one, so without this reset a row could fail
        // because of the row before it.
        netplay_profile_reset_for_tests();
        EXPECT_EQ(psx_mod_register_netplay_profile(&c.p), c.want) << c.why;
    }
    struct Aspect {
        uint32_t aspects;
        int default_index;
    };
    // The default is the lowest set bit: 6 is 110 in binary and gives 1, 4 gives 2, 7 gives 0. A
    // mask of 0 also reports 0, yet then no index can be chosen.
    for (const Aspect a : {Aspect{6, 1}, Aspect{4, 2}, Aspect{0, 0}, Aspect{7, 0}}) {
        netplay_profile_reset_for_tests();
        const PSXModNetplayProfile p{.plugin = "sim", .version = "1", .aspects = a.aspects};
        ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
        EXPECT_EQ(psx_mod_netplay_aspect(), a.default_index) << a.aspects;
        if (a.aspects == 0) {
            for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(psx_mod_netplay_set_aspect(i), 0) << i;
        }
    }
    netplay_profile_reset_for_tests();
    const PSXModNetplayProfile p{.plugin = "sim", .version = "1", .aspects = 6};
    const PSXModNetplayProfile other{.plugin = "sim", .version = "2"};
    // Registering the very same profile again is accepted, while another one is refused and the
    // first stays in place. What is stored is the caller's pointer, so a profile has to live as
    // long as it is in use.
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&other), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), &p);
    // Mask 6 allows the indexes 1 and 2, so 0 here and 3 below are refused and the chosen index
    // stays 2.
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
}

TEST_F(NetplayFixture, ProfileAnswersAndIdentities) {
    // With no profile registered the answers are neutral: the session id passes unchanged,
    // rollback and renderer 2 are allowed, and the content identity is the given 64 hex digits in
    // lower case.
    EXPECT_EQ(psx_mod_netplay_session_id(1234), 1234u);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 1);
    char out[65];
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    ASSERT_EQ(psx_mod_netplay_content_identity(upper.c_str(), out), 1);
    EXPECT_EQ(std::string(out), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(32, 'a').c_str(), out), 0);

    // Static so that the lambda in the profile can read it without a capture, and so still
    // converts to a plain function pointer.
    static uint32_t digest_word = 0x1234;
    const PSXModNetplayProfile p{.plugin = "sim",
                                 .version = "v1",
                                 .rollback_supported = 0,
                                 .savestates_supported = 0,
                                 .boot_skip = 1,
                                 .aspects = 3,
                                 .renderer_plugin = "gl",
                                 .state_digest = [] { return digest_word; },
                                 .requires_texture_banks = 1,
                                 .settings_package = "p",
                                 .settings_feature = "f"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
    // 32-bit FNV-1a over "v1", then the aspect index.
    uint32_t h = 2166136261u;
    for (char c : std::string("v1")) h = (h ^ (uint8_t)c) * 16777619u;
    h = (h ^ 1u) * 16777619u;
    // The hash of version and aspect is mixed into the session id by xor, so the lobby's number
    // alone does not fix the id.
    EXPECT_EQ(psx_mod_netplay_session_id(0x55), 0x55u ^ h);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // not active yet
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    // The savestate ban and the state digest take hold once the session is active; before that the
    // answers above were 1 and 0 whatever the profile says.
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0x1234u);

    const std::string ident = upper;
    // An identity needs 64 hex digits: this one is a digit short, and the next has the right
    // length but starts with g.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity(("g" + std::string(63, 'a')).c_str()), 0);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(ident.c_str()), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    // The hashed block is a row of zero-terminated texts with six single bytes among them. The
    // zeros are added as chars because a "\0" literal would append nothing. The second zero is the
    // empty content identity that goes with the null argument.
    std::string block = std::string(kNetplayContentTag) + '\0' + '\0' + "sim" + '\0' + "v1" + '\0';
    // Aspect mask 3, chosen aspect 1, then the profile's flags as 0, 0, 1, 1, one byte each. A
    // braced list of chars keeps the zero bytes in the string.
    block += std::string{'\x03', '\x01', '\x00', '\x00', '\x01', '\x01'};
    block += std::string("gl") + '\0';
    // The options identity enters in lower case although it was set in upper case, so the spelling
    // does not change the hash. Empty texts at the end still take their terminator; leaving one
    // out would change the block.
    block += std::string("p") + '\0' + "f" + '\0' +
             "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789" + '\0' + "gl" + '\0' + '\0' + '\0';
    EXPECT_EQ(std::string(out), sha_hex(block));
}

TEST_F(NetplayFixture, TitleCommitHashesTheOfferedSettings) {
    // zeta is declared before alpha, so the ascending order expected in the hash cannot come from
    // the manifest's order.
    mods_fixture::put_package(installed(), "p", "1.2.0",
                              mods_fixture::feature("rules") + choice("rules", "zeta", "z0", {"z0", "z1"}) +
                                  choice("rules", "alpha", "a0", {"a0", "a1"}));
    start();
    // Empties the plugin list so that the first commit meets a profile whose simulation plugin is
    // unknown; the plugin is registered after that refusal.
    mod_clear_plugins_for_tests();
    const PSXModNetplayProfile p{.plugin = "test.sim", .version = "3", .settings_package = "p", .settings_feature = "rules"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    std::string error;
    EXPECT_FALSE(mod_runtime_commit_netplay("", &error));
    EXPECT_EQ(error, "Title netplay simulation plugin is not registered");
    mod_register_activation_plugin("test.sim", [](void) {});
    // The player's own choice never enters a client's settings when the host offers some.
    ASSERT_TRUE(mod_state().manager.set_feature_option("p", "rules", "alpha", "a1"));

    // For alpha a0 and zeta z1 the text after the tag is p, 1.2.0, rules, alpha=a0 and zeta=z1,
    // each ended by a line feed.
    const auto settings = [](const std::string& alpha, const std::string& zeta) {
        return sha_hex(std::string(kNetplaySettingsTag) + "p\n1.2.0\nrules\nalpha=" + alpha + "\nzeta=" + zeta + "\n");
    };
    g_caps.present = 1;
    g_caps.mod_count = 1;
    set_entry(0, "p", "1.2.0", "rules=zeta~z1");
    std::string fp;
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&g_caps, fp, &error)) << error;
    EXPECT_EQ(fp, settings("a0", "z1"));  // ascending option ids; alpha from the manifest default
    std::strcpy(g_caps.plan_fingerprint, settings("a1", "z1").c_str());  // the host hashed alpha a1
    EXPECT_FALSE(mod_runtime_commit_netplay("", &error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    std::strcpy(g_caps.plan_fingerprint, fp.c_str());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay("", &error)) << error;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("morvex: title netplay profile 3 (test.sim)\n"), std::string::npos) << out;
    char identity[65];
    ASSERT_TRUE(psx_mod_netplay_content_identity(nullptr, identity));
    // A title session reports its content identity as the runtime fingerprint, and the plan holds
    // one plugin, filed under the settings feature.
    EXPECT_EQ(mod_runtime_fingerprint(), identity);
    ASSERT_EQ(mod_state().plan.plugins.size(), 1u);
    EXPECT_EQ(mod_state().plan.plugins[0].feature, "rules");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);

    set_entry(0, "p", "1.2.0", "rules,other");
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&g_caps, fp, &error));
    EXPECT_EQ(error, "Title netplay profile accepts only its declared settings feature");
    set_entry(0, "q", "1.2.0", "rules");
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&g_caps, fp, &error));
    EXPECT_EQ(error, "Title netplay profile accepts only its declared settings package");
}

TEST_F(NetplayFixture, TitleCommitWithoutSettingsUsesTheVersion) {
    start();
    mod_clear_plugins_for_tests();
    mod_register_activation_plugin("test.sim", [](void) {});
    const PSXModNetplayProfile p{.plugin = "test.sim", .version = "7.1"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    std::string error;
    ASSERT_TRUE(mod_runtime_commit_for_direct_netplay("", &error)) << error;  // hands over to the profile
    // With no settings package in the profile, the version text itself serves as the fingerprint,
    // unhashed.
    EXPECT_EQ(mod_runtime_fingerprint(), "7.1");
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    g_caps.present = 1;
    g_caps.mod_count = 1;
    EXPECT_FALSE(mod_runtime_commit_netplay("", &error));
    EXPECT_EQ(error, "Title netplay profile does not accept package mod plans");
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);  // the failed commit cleared the session first
}

TEST(NetplayView, OnlyFeaturesMadeOfRolePluginsKeepTheirView) {
    ModResolution plan;
    const auto plugin = [&plan](const char* pkg, const char* feature, int view, int input, int host) {
        ModResolution::Plugin p;
        p.id = "x";
        p.package = pkg;
        p.feature = feature;
        p.local_view = (uint8_t)view;
        p.input = (uint8_t)input;
        p.host_output = (uint8_t)host;
        plan.plugins.push_back(p);
    };
    plugin("b", "host", 0, 0, 1);     // host_output alone qualifies
    plugin("a", "mixed", 1, 0, 0);
    plugin("a", "mixed", 0, 0, 0);    // a role-less plugin rules its feature out
    plugin("a", "patched", 1, 0, 0);
    plugin("a", "res", 0, 1, 0);      // resources do not matter
    plugin("d", "view", 1, 0, 0);     // its package brings a derived disc
    ModResolution::Write w;
    w.package = "a";
    w.feature = "patched";
    plan.writes.push_back(w);
    ModResolution::Resource r;
    r.package = "a";
    r.feature = "res";
    plan.resources.push_back(r);
    // The derived disc names a package and no feature, so it counts against d as a whole,
    // including its view feature.
    ModResolution::DerivedDisc d;
    d.package = "d";
    plan.derived_discs.push_back(d);
    const std::vector<std::string> want = {"a/res", "b/host"};
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), want);
    EXPECT_TRUE(mod_runtime_netplay_view_features(ModResolution{}).empty());
}

namespace {
// The hooks are plain functions, so they report to a shared list from which the test reads their
// order and number.
std::vector<std::string> g_calls;
void hook_a(CPUState*, uint32_t a) { g_calls.push_back("a" + std::to_string(a)); }
int filter_skip(CPUState*, uint32_t) {
    g_calls.push_back("skip");
    return 1;
}
void hook_late(CPUState*, uint32_t) { g_calls.push_back("late"); }
}  // namespace

TEST_F(NetplayFixture, GameHooksRunInOrderOnlyInASessionOrTheProbe) {
    game_netplay_reset_for_tests();
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, hook_a), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80100000u, nullptr), 0);
    // 0x80100000, 0x00100000 and 0xA0100000 are one place in memory seen through different
    // segments, so they come down to one address. The same hook there twice is one record;
    // hook_late, added through the last of them, is a new one.
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80100000u, hook_a), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x00100000u, hook_a), 1);  // the same record, masked
    EXPECT_EQ(MorvexV4::game_netplay_entry_hook_count(), 1u);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x80100000u, filter_skip), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0xA0100000u, hook_late), 1);
    EXPECT_EQ(psx_game_register_netplay_function_entry(0x80000000u, hook_late), 1);  // masks to 0, still taken
    EXPECT_EQ(MorvexV4::game_netplay_entry_hook_count(), 4u);

    CPUState cpu{};
    cpu.gpr[31] = 0x80012345u;
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80100000u), 0);  // no session, no probe
    EXPECT_TRUE(g_calls.empty());
    g_session = 1;
    // A result of 1 says the function is to be skipped, so pc takes the return address from
    // register 31, as if the function had already returned. hook_a receives the address as called,
    // 0x80100000, not the masked one.
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80100000u), 1);
    const std::vector<std::string> want = {"a" + std::to_string(0x80100000u), "skip"};  // the late hook never runs
    EXPECT_EQ(g_calls, want);
    EXPECT_EQ(cpu.pc, 0x80012345u);
    g_calls.clear();
    EXPECT_EQ(game_netplay_function_entry(&cpu, 0x80100004u), 0);
    EXPECT_TRUE(g_calls.empty());

    g_session = 0;
    struct Probe {
        const char* value;
        bool runs;
    };
    for (const Probe pr : {Probe{nullptr, false}, Probe{"0", false}, Probe{"11", false}, Probe{"1", true}}) {
        // The reset drops the hooks registered before, so hook_a is registered anew in each turn
        // and a run gives one call, not the pair seen above. The probe needs the exact text 1: 11
        // does not turn it on.
        game_netplay_reset_for_tests();
        if (pr.value)
            setenv("PSX_GAME_FILTER_OFFLINE_PROBE", pr.value, 1);
        else
            unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        psx_game_register_netplay_function_entry(0x80100000u, hook_a);
        g_calls.clear();
        game_netplay_function_entry(&cpu, 0x80100000u);
        EXPECT_EQ(g_calls.size(), pr.runs ? 1u : 0u) << (pr.value ? pr.value : "unset");
    }
    // The variable belongs to the whole process and would leave the probe on for tests that run
    // later.
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    game_netplay_reset_for_tests();
}

TEST_F(NetplayFixture, StartUpEndsATitleSessionAndForgetsTheSavedChoices) {
    const PSXModNetplayProfile p{.plugin = "sim", .version = "1", .settings_package = "p", .settings_feature = "f"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    psx_mod_netplay_set_active(1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'c').c_str()), 1);
    mod_state().offline_manager_before_netplay.emplace();
    start();
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_FALSE(mod_state().offline_manager_before_netplay);
    char before[65], after[65];
    // The options identity is observed through the hash it feeds: taken once after start-up and
    // once after clearing the identity by hand. Had the 64 c digits survived start-up, they would
    // be in the first hash and the two would differ.
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, after), 1);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(""), 1);
    ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, before), 1);
    EXPECT_STREQ(before, after);  // the options identity was already empty
}
