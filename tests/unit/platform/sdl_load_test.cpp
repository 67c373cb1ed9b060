#include "platform/sdl_compat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool sdl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libSDL2") != std::string::npos) return true;
    return false;
}

}  // namespace

// Each test runs in a process of its own, so nothing earlier has touched SDL.
TEST(SdlLoad, IsMappedOnlyByTheFirstCallThatNeedsIt) {
    ASSERT_FALSE(sdl_mapped());
    psx_sdl_set_main_ready();  // kept for the load
    psx_sdl_quit();            // nothing to quit
    EXPECT_FALSE(sdl_mapped());
    EXPECT_EQ(psx_sdl_key_from_name("Return"), 13);  // SDLK_RETURN is '\r'
    EXPECT_TRUE(sdl_mapped());
    EXPECT_STREQ(psx_sdl_key_name(13), "Return");
}
