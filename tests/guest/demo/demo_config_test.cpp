// The demo's project file, as the build writes it beside morvex, through the game config loader.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/game_config.h"

namespace {

TEST(DemoGameConfig, NamesTheDemoItsImageAndItsDisc) {
    const MorvexV4::GameConfig c = MorvexV4::load_game_config(DEMO_TOML);
    EXPECT_EQ(c.name, "Morvex Demo");
    EXPECT_EQ(c.id, "MVRX-00021");
    EXPECT_EQ(c.players, 1);
    EXPECT_TRUE(std::filesystem::exists(c.exe)) << c.exe;
    // Read from the image's header: the guest link script loads programs at 0x80010000, and the
    // stack the header gives none of falls back to the loader's default.
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_GE(c.entry_pc, c.load_address);
    EXPECT_LT(c.entry_pc, c.load_address + c.text_size);
    EXPECT_EQ(c.text_size % 4096, 0u);
    ASSERT_EQ(c.discs.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(c.discs[0])) << c.discs[0];
    EXPECT_EQ(c.discs[0].filename(), "demo_disc.cue");
    ASSERT_EQ(c.disc_serials.size(), 1u);
    EXPECT_EQ(c.disc_serials[0], "MVRX-00021");
    // The demo waits for its frames in spin loops, so its project turns idle skipping on.
    EXPECT_TRUE(c.runtime.idle_skip);
}

}  // namespace
