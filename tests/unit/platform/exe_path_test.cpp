#include "platform/exe_path.h"

#include <gtest/gtest.h>

#include <filesystem>

// The test binary knows where it is from the file system; the platform answer must agree.
TEST(ExePath, NamesThisTestProgramAndItsFolder) {
    std::string path = psx_host_exe_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(psx_host_exe_dir(), std::filesystem::path(path).parent_path().string());
}
