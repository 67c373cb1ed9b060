/*
 * Tests the two sides of game options: the runtime table, which offers saved values to guest
 * stores and writes guest memory back to a text file, and the TOML reader that describes the
 * options. The runtime table is global, so the fixture disarms it after each test. A runtime test
 * puts its options file in place, arms the table, then either asks for store values or changes
 * guest memory and saves. Saving also looks at psx_cycle_count, which the tests set by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "config/game_options.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/player_config/temp_dir.h"

using namespace player_config_test;

namespace {

class GameOptionsArmed : public bus_test::Machine {
protected:
    fs::path dir;
    std::string opt_path;
    void SetUp() override {
        bus_test::Machine::SetUp();
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test so that tests do not share files; the remove_all below
        // clears what an interrupted run left behind.
        dir = fs::path(::testing::TempDir()) / (std::string("game_options_") + t->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        opt_path = (dir / "GAME.options").string();
        // Zero means the guest has not run, and in that state a save writes nothing. Tests that
        // expect a file raise it first.
        psx_cycle_count = 0;
    }
    void TearDown() override {
        // Disarms the global table before the folder and the machine go away, so no option of this
        // test reaches the next one.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        fs::remove_all(dir);
        bus_test::Machine::TearDown();
    }
    // Three options: a byte at 0x80001000 (0..10), a half at the odd address 0x80001001, and
    // an unbounded byte at 0x80001004.
    int arm() {
        // Static storage keeps these arrays valid after arm returns.
        static const uint32_t addrs[] = {0x80001000, 0x80001001, 0x80001004};
        static const uint8_t sizes[] = {1, 2, 1};
        static const char* const names[] = {"volume", "speed", "free"};
        // The full int32 span means no limit; the debug JSON shows the same bounds when the range
        // arrays are null.
        static const int32_t lo[] = {0, 0, INT32_MIN};
        static const int32_t hi[] = {10, 65535, INT32_MAX};
        return game_options_configure(opt_path.c_str(), addrs, sizes, names, lo, hi, 3);
    }
    std::string json() {
        char buf[4096];
        game_options_debug_json(buf, sizeof(buf));
        return buf;
    }
};

TEST_F(GameOptionsArmed, FileValuesAreOfferedToStores) {
    spit(opt_path, "# comment\nvolume=0x0a\nspeed=300 trailing\nfree=-5\nnobody=3\n\nno equals\n");
    ASSERT_EQ(arm(), 3);
    // The call returns the value the store should write: the file's value if the address belongs
    // to a loaded option, otherwise the guest's own value, passed in as the second argument.
    EXPECT_EQ(psx_game_option_store(0x80001000, 1), 10u);   // 0x0a read as hex
    EXPECT_EQ(psx_game_option_store(0xA0001000, 1), 10u);   // KSEG1 view of the KSEG0 option
    // The KUSEG view of 0x80001001; the segment bits do not count when an address is matched.
    EXPECT_EQ(psx_game_option_store(0x00001001, 7), 300u);  // text after the digits ignored
    // The value comes back as a full 32-bit pattern, 0xFFFFFFFB, not cut to the option's one byte.
    EXPECT_EQ(psx_game_option_store(0x80001004, 1), (uint32_t)-5);
    EXPECT_EQ(psx_game_option_store(0x80001008, 9), 9u);  // no option there
    // The unknown name "nobody" and the line without "=" count neither as matched nor as rejected.
    EXPECT_NE(json().find("\"matched\":3,\"rejected\":0"), std::string::npos);
}

TEST_F(GameOptionsArmed, OutOfRangeValueIsRejected) {
    // 11 is above the maximum of 10, while 0x10 is within 0..65535. One bad value does not cost
    // the file its good ones.
    spit(opt_path, "volume=11\nspeed=0x10\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80001000, 4), 4u);  // guest keeps its own value
    EXPECT_EQ(psx_game_option_store(0x80001001, 4), 16u);
    EXPECT_NE(json().find("\"matched\":1,\"rejected\":1"), std::string::npos);
}

TEST_F(GameOptionsArmed, NewerFormatVoidsTheWholeFile) {
    // The version line comes after volume=3, so a value already read must be dropped as well: the
    // store below gets the guest's 1 back.
    spit(opt_path, "volume=3\nformat_version=2\nspeed=4\n");
    arm();
    EXPECT_EQ(psx_game_option_store(0x80001000, 1), 1u);
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"),
              std::string::npos);
}

TEST_F(GameOptionsArmed, AtMostThirtyTwoOptions) {
    uint32_t addrs[33];
    uint8_t sizes[33];
    for (int i = 0; i < 33; ++i) {
        addrs[i] = 0x80002000 + (uint32_t)i;
        sizes[i] = 1;
    }
    // The 33rd option is dropped and the return value tells how many were armed.
    EXPECT_EQ(game_options_configure(opt_path.c_str(), addrs, sizes, nullptr, nullptr, nullptr, 33), 32);
    EXPECT_NE(json().find("{\"count\":32,"), std::string::npos);
    EXPECT_NE(json().find("\"name\":\"f\""), std::string::npos);  // null names
}

TEST_F(GameOptionsArmed, TooLongPathArmsNothing) {
    std::string long_path = dir.string() + "/" + std::string(1100, 'x');
    static const uint32_t addrs[] = {0x80001000};
    static const uint8_t sizes[] = {1};
    // An overlong path turns the whole table off instead of being cut, since a cut path would name
    // another file.
    EXPECT_EQ(game_options_configure(long_path.c_str(), addrs, sizes, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_NE(json().find("{\"count\":0,"), std::string::npos);
}

TEST_F(GameOptionsArmed, SavedFileLayout) {
    arm();
    psx_write_byte(0x80001000, 7);
    // Low byte first: 0x34 + 0x12 * 256 = 4660, the speed expected below. Byte writes are used
    // because a half at an odd address is not aligned.
    psx_write_byte(0x80001001, 0x34);  // odd address: low byte here, high byte next
    psx_write_byte(0x80001002, 0x12);
    psx_write_byte(0x80001004, 0);
    psx_cycle_count = 1000;  // the guest has run
    game_options_save_now();
    // Once something is saved, every option gets a line in table order, zeros included, as free=0
    // shows.
    EXPECT_EQ(slurp(opt_path),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\n"
              "volume=7\n"
              "speed=4660\n"
              "free=0\n");
}

TEST_F(GameOptionsArmed, NothingWrittenWithoutValuesOrBeforeTheGuestRan) {
    arm();
    psx_cycle_count = 1000;
    game_options_save_now();  // all zero, no file read
    EXPECT_FALSE(fs::exists(opt_path));

    spit(opt_path, "volume=5\n");
    arm();
    // Guest memory still holds zeros at that point, so a save would replace the player's 5 with 0.
    psx_cycle_count = 0;  // an exit before the guest started
    game_options_save_now();
    EXPECT_EQ(slurp(opt_path), "volume=5\n");
    psx_cycle_count = 1000;  // with a file read, zeros are the player's values
    game_options_save_now();
    EXPECT_NE(slurp(opt_path).find("volume=0\n"), std::string::npos);
}

TEST_F(GameOptionsArmed, DebugJsonEscapesAndCuts) {
    std::string weird = (dir / "a\"b\\c\x01.options").string();
    static const uint32_t addrs[] = {0x80001000, 0x80001001};
    static const uint8_t sizes[] = {1, 1};
    static const char* const names[] = {"q\"n", "two"};
    game_options_configure(weird.c_str(), addrs, sizes, names, nullptr, nullptr, 2);
    psx_write_byte(0x80001000, 9);
    std::string full = json();
    std::string dir_text = dir.string();
    EXPECT_NE(full.find("\"path\":\"" + dir_text + "/a\\\"b/c\\u0001.options\""), std::string::npos) << full;
    // cur is read from guest memory, hence 9, while loaded and valid stay 0 because no file was
    // read.
    EXPECT_NE(full.find("{\"name\":\"q\\\"n\",\"addr\":\"0x80001000\",\"size\":1,\"min\":-2147483648,"
                        "\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":9}"),
              std::string::npos)
        << full;
    EXPECT_EQ(full.substr(full.size() - 2), "]}");

    char buf[4096];
    int len = game_options_debug_json(buf, sizeof(buf));
    EXPECT_EQ((size_t)len, full.size());
    // Room for the head and one field only: the second field is left out, the text closed.
    size_t one = full.find(",{\"name\":\"two\"");
    ASSERT_NE(one, std::string::npos);
    char small[1024];
    // Keeps the size passed below within the real array.
    ASSERT_LT(one + 3, sizeof(small));
    // one characters for the head and first field, two for the closing "]}" and one for the
    // terminator.
    int cut_len = game_options_debug_json(small, one + 3);
    // Like snprintf, it returns the length of the uncut text, so a caller can notice the cut.
    EXPECT_EQ((size_t)cut_len, full.size());
    EXPECT_EQ(std::string(small), full.substr(0, one) + "]}");
}

}  // namespace

namespace {

using GameOptionsToml = player_config_test::TempDir;

// Replaces the same file each time and lets exceptions through to the test.
MorvexV4::GameOptions load_text(const fs::path& dir, const std::string& text) {
    spit(dir / "game_options.toml", text);
    return MorvexV4::load_game_options((dir / "game_options.toml").string());
}

TEST_F(GameOptionsToml, ReadsOptionsInFileOrder) {
    // An empty path, an absent file and a file without any [[option]] all mean no options, not an
    // error.
    EXPECT_TRUE(MorvexV4::load_game_options("").options.empty());
    EXPECT_TRUE(MorvexV4::load_game_options((dir / "none.toml").string()).options.empty());
    EXPECT_TRUE(load_text(dir, "title = \"x\"\n").options.empty());
    MorvexV4::GameOptions g = load_text(
        dir,
        "[[option]]\nname = \"volume\"\naddr = \"8001F000\"\nsize = 1\nmax = 10\n"
        "[[option]]\nname = \"speed\"\naddr = \"0x8001F002\"\nsize = 2\nmin = 5\ninit_store_pc = \"80012340\"\n");
    ASSERT_EQ(g.options.size(), 2u);
    EXPECT_EQ(g.options[0].name, "volume");
    EXPECT_EQ(g.options[0].addr, 0x8001F000u);
    // A max alone is enough for a range; the min then stays 0.
    EXPECT_TRUE(g.options[0].has_range);
    EXPECT_EQ(g.options[0].min, 0);
    EXPECT_EQ(g.options[0].max, 10);
    EXPECT_EQ(g.options[1].size, 2u);
    EXPECT_EQ(g.options[1].init_store_pc, 0x80012340u);
    EXPECT_FALSE(g.options[1].has_range);  // "min" without "max" is ignored
    EXPECT_EQ(g.options[1].min, 0);
}

TEST_F(GameOptionsToml, Faults) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[[option]]\nname = \"v\"\naddr = \"80\"\nsize = 4\n", "game_options [[option]] 'v' size must be 1 or 2: 4"},
        {"[[option]]\nname = \"v\"\naddr = \"80\"\nsize = 1\nmin = 3\nmax = 2\n", "game_options 'v' max (2) < min (3)"},
        {"[[option]]\nname = \"v\"\naddr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (no hexadecimal digits)"},
        {"[[option]]\nname = \"v\"\naddr = \"80\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'v' init_store_pc': expected hex string, got 'q' (no hexadecimal digits)"},
    };
    for (const Case& c : cases) {
        try {
            load_text(dir, c.text);
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The TOML library's own errors pass through: a missing size, a wrong type.
    EXPECT_ANY_THROW(load_text(dir, "[[option]]\nname = \"v\"\naddr = \"80\"\n"));
    EXPECT_ANY_THROW(load_text(dir, "[[option]]\nname = \"v\"\naddr = \"80\"\nsize = \"1\"\n"));
    // The key exists but is not an array of tables, which is an error, unlike a missing key.
    EXPECT_ANY_THROW(load_text(dir, "option = 3\n"));
}

}  // namespace
