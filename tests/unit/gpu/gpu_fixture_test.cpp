// Runs the GP0 stream fixtures: text files of GP1 and GP0 words fed through the real ports
// (with the source address that means "not from guest memory"), followed by pixel checks.
//
//   # comment
//   gp1 <hex word>
//   gp0 <hex word> [<hex word> ...]
//   expect <x> <y> <hex pixel>
//   expect_crc <x> <y> <w> <h> <hex crc>     CRC-32 of the rectangle's pixels, row by row,
//                                            each pixel two bytes, low byte first
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "runtime/cdrom/digest.h"

namespace {

std::vector<std::string> fixture_files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(GPU_FIXTURE_DIR))
        if (e.path().extension() == ".gpu") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t region_crc(int x, int y, int w, int h) {
    std::vector<uint8_t> bytes;
    bytes.reserve((size_t)w * h * 2);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            uint16_t p = px(x + j, y + i);
            bytes.push_back((uint8_t)(p & 0xFF));
            bytes.push_back((uint8_t)(p >> 8));
        }
    return crc32_compute(bytes.data(), bytes.size());
}

class GpuFixture : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(GpuFixture, Run) {
    std::ifstream in(std::string(GPU_FIXTURE_DIR) + "/" + GetParam());
    ASSERT_TRUE(in) << GetParam();
    fresh_gpu();
    std::string line;
    int line_no = 0, checks = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::istringstream ss(line);
        std::string op;
        if (!(ss >> op) || op[0] == '#') continue;
        if (op == "gp1") {
            uint32_t w;
            ASSERT_TRUE(ss >> std::hex >> w) << "line " << line_no;
            gp1(w);
        } else if (op == "gp0") {
            uint32_t w;
            int n = 0;
            while (ss >> std::hex >> w) {
                gp0({w});
                ++n;
            }
            ASSERT_GT(n, 0) << "line " << line_no;
        } else if (op == "expect") {
            int x, y;
            uint32_t want;
            ASSERT_TRUE(ss >> std::dec >> x >> y >> std::hex >> want) << "line " << line_no;
            EXPECT_EQ(px(x, y), want) << GetParam() << " line " << line_no << ": pixel " << x << "," << y;
            ++checks;
        } else if (op == "expect_crc") {
            int x, y, w, h;
            uint32_t want;
            ASSERT_TRUE(ss >> std::dec >> x >> y >> w >> h >> std::hex >> want) << "line " << line_no;
            EXPECT_EQ(region_crc(x, y, w, h), want) << GetParam() << " line " << line_no;
            ++checks;
        } else {
            FAIL() << GetParam() << " line " << line_no << ": unknown directive " << op;
        }
    }
    EXPECT_GT(checks, 0) << GetParam() << " checks nothing";
}

INSTANTIATE_TEST_SUITE_P(Streams, GpuFixture, ::testing::ValuesIn(fixture_files()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param.substr(0, i.param.size() - 4);
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return n;
                         });
