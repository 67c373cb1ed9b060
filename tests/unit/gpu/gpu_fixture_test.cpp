// Runs the GP0 stream fixtures: text files of GP1 and GP0 words fed through the real ports
// (with the source address that means "not from guest memory"), followed by pixel checks.
//
//   # comment
//   gp1 <hex word>
//   gp0 <hex word> [<hex word> ...]
//   expect <x> <y> <hex pixel>
//   expect_crc <x> <y> <w> <h> <hex crc>     CRC-32 of the rectangle's pixels, row by row,
//                                            each pixel two bytes, low byte first
//
// Widescreen lines (a fixture with any ram or dma2 line runs on a booted machine, so that
// words can sit in guest RAM and reach the GPU through DMA channel 2 with their addresses):
//   ws <mode> <num> <den>                    configure the widescreen layer
//   ws_set <switch> <value>                  one setter (see kSwitches)
//   ram <hex address> <hex word> [...]       words into guest RAM from the address on
//   dma2 <hex address>                       send the ordering-table list at the address
//   tag <kind> <hex packet> [<value>]        a tag setter (see kTags)
//   frame <n>                                the host frame counter
//   expect_wide <col> <row> <hex pixel>      a pixel of the wide surface of display x 0
//                                            (mask bit ignored)
//   expect_wide_crc <col> <row> <w> <h> <hex crc>   as expect_crc, on the wide surface
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/digest.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"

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

struct Switch {
    const char* name;
    void (*set)(int32_t);
};
const Switch kSwitches[] = {
    {"full_2d", [](int32_t v) { gpu_ws_set_full_2d(v); }},
    {"nw_backdrop", [](int32_t v) { gpu_ws_set_nw_backdrop(v); }},
    {"nw_hud_corners", [](int32_t v) { gpu_ws_set_nw_hud_corners(v); }},
    {"margin_override", [](int32_t v) { gpu_ws_set_margin_override(v); }},
    {"cull_guard", [](int32_t v) { gpu_ws_set_cull_guard_pixels(v); }},
};

struct Tag {
    const char* name;
    void (*set)(uint32_t packet, int32_t value);
};
const Tag kTags[] = {
    {"hud", [](uint32_t p, int32_t v) { gpu_ws_tag_hud_prim(p, v); }},
    {"hud_role", [](uint32_t p, int32_t v) { gpu_ws_tag_hud_primitive(p, v); }},
    {"background", [](uint32_t p, int32_t) { gpu_ws_tag_background_prim(p); }},
};

// The wide surface of display x 0 as 15-bit pixels, columns by rows.
struct WideSurface {
    std::vector<uint16_t> px;
    uint32_t w = 0, h = 0;
};

WideSurface wide_surface() {
    WideSurface s;
    std::vector<uint32_t> argb(1024 * 512 * 16);
    if (gr_wide_dump_full(argb.data(), (int)argb.size(), &s.w, &s.h, 0) <= 0) return s;
    s.px.resize((size_t)s.w * s.h);
    for (size_t i = 0; i < s.px.size(); ++i) {
        uint32_t c = argb[i];
        s.px[i] = (uint16_t)(((c >> 19) & 31) | (((c >> 11) & 31) << 5) | (((c >> 3) & 31) << 10));
    }
    return s;
}

uint16_t wide_px(const WideSurface& s, int x, int y) {
    if (x < 0 || y < 0 || (uint32_t)x >= s.w || (uint32_t)y >= s.h) return 0xFFFF;
    return s.px[(size_t)y * s.w + (size_t)x];
}

uint32_t wide_crc(const WideSurface& s, int x, int y, int w, int h) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            uint16_t p = wide_px(s, x + j, y + i);
            bytes.push_back((uint8_t)(p & 0xFF));
            bytes.push_back((uint8_t)(p >> 8));
        }
    return crc32_compute(bytes.data(), bytes.size());
}

bool needs_machine(const std::string& path) {
    std::ifstream in(path);
    std::string line, op;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        if ((ss >> op) && (op == "ram" || op == "dma2")) return true;
    }
    return false;
}

// Everything a widescreen fixture changes goes back to its start-up state.
void widescreen_off() {
    gpu_ws_configure(4, 3, 0, 0, 0);
    for (const Switch& sw : kSwitches) sw.set(0);
    gpu_ws_set_margin_override(-1);
    s_frame_count = 0;
}

class GpuFixture : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override {
        widescreen_off();
        if (booted) machine_stop();
    }
    bool booted = false;
    CPUState cpu{};
};

}  // namespace

TEST_P(GpuFixture, Run) {
    const std::string path = std::string(GPU_FIXTURE_DIR) + "/" + GetParam();
    std::ifstream in(path);
    ASSERT_TRUE(in) << GetParam();
    widescreen_off();
    if (needs_machine(path)) {
        MachineOptions m{};
        // A BIOS image of our own per fixture: ctest runs the fixtures in parallel.
        const std::string bios = ::testing::TempDir() + "gpu_fixture_" + GetParam() + ".bios";
        {
            std::ofstream out(bios, std::ios::binary);
            std::vector<char> rom(524288, 0);
            out.write(rom.data(), (std::streamsize)rom.size());
            ASSERT_TRUE(out.good()) << "cannot write " << bios;
        }
        m.bios_path = bios.c_str();
        m.leave_out = MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
        machine_start(&m, &cpu);
        booted = true;
        psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | (8u << 8));  // DMA channel 2 on
    }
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
        } else if (op == "ws") {
            int32_t mode, num, den;
            ASSERT_TRUE(ss >> std::dec >> mode >> num >> den) << "line " << line_no;
            gpu_ws_configure(num, den, 0, 0, mode);
        } else if (op == "ws_set") {
            std::string name;
            int32_t v;
            ASSERT_TRUE(ss >> name >> std::dec >> v) << "line " << line_no;
            const Switch* sw = nullptr;
            for (const Switch& k : kSwitches)
                if (name == k.name) sw = &k;
            ASSERT_TRUE(sw) << GetParam() << " line " << line_no << ": unknown switch " << name;
            sw->set(v);
        } else if (op == "ram") {
            ASSERT_TRUE(booted);
            uint32_t a, w;
            ASSERT_TRUE(ss >> std::hex >> a) << "line " << line_no;
            while (ss >> std::hex >> w) {
                psx_write_word(0x80000000u | a, w);
                a += 4;
            }
        } else if (op == "dma2") {
            ASSERT_TRUE(booted);
            uint32_t a;
            ASSERT_TRUE(ss >> std::hex >> a) << "line " << line_no;
            psx_write_word(0x1F8010A0u, a);
            psx_write_word(0x1F8010A8u, 0x01000401u);  // linked list, from RAM, start
            ASSERT_EQ(psx_read_word(0x1F8010A8u) & (1u << 24), 0u) << "line " << line_no << ": list not finished";
        } else if (op == "tag") {
            std::string name;
            uint32_t packet;
            int32_t v = 0;
            ASSERT_TRUE(ss >> name >> std::hex >> packet) << "line " << line_no;
            ss >> std::dec >> v;
            const Tag* t = nullptr;
            for (const Tag& k : kTags)
                if (name == k.name) t = &k;
            ASSERT_TRUE(t) << GetParam() << " line " << line_no << ": unknown tag " << name;
            t->set(packet, v);
        } else if (op == "frame") {
            uint64_t f;
            ASSERT_TRUE(ss >> std::dec >> f) << "line " << line_no;
            s_frame_count = f;
        } else if (op == "expect_wide") {
            int x, y;
            uint32_t want;
            ASSERT_TRUE(ss >> std::dec >> x >> y >> std::hex >> want) << "line " << line_no;
            EXPECT_EQ(wide_px(wide_surface(), x, y), want & 0x7FFF)
                << GetParam() << " line " << line_no << ": wide pixel " << x << "," << y;
            ++checks;
        } else if (op == "expect_wide_crc") {
            int x, y, w, h;
            uint32_t want;
            ASSERT_TRUE(ss >> std::dec >> x >> y >> w >> h >> std::hex >> want) << "line " << line_no;
            EXPECT_EQ(wide_crc(wide_surface(), x, y, w, h), want) << GetParam() << " line " << line_no;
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
