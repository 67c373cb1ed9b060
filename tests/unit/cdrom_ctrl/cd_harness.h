// Test harness of the CD-ROM controller: a fake guest clock, recorded interrupts and CD-ring
// pushes, guest-side register helpers, and builders of small disc images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/cdrom/cdrom.h"

namespace cdh {

struct Raise {
    uint64_t cycle;
    uint32_t detail;
};

inline uint64_t g_now = 0;
inline uint32_t g_frame = 0;
inline int g_dma = 0;
inline std::vector<Raise> g_raises;
inline std::vector<int16_t> g_pushed;  // interleaved L, R
inline int g_ring_resets = 0;

inline void install_links() {
    static const CdromLinks links = {
        .cycle_count = [] { return g_now; },
        .irq_raise =
            [](uint32_t line, uint32_t detail) {
                EXPECT_EQ(line, 2u);
                g_raises.push_back({g_now, detail});
            },
        .dma_active = [] { return g_dma; },
        .frame_stamp = [] { return g_frame; },
        .cd_audio_push = [](const int16_t* f, int n) { g_pushed.insert(g_pushed.end(), f, f + 2 * n); },
        .cd_audio_reset = [] { g_ring_resets++; },
    };
    cdrom_set_links(&links);
}

// One step a device service would take: it ends at the controller's next event and is no longer
// than 16,384 cycles nor than `room`. Returns its length.
inline uint64_t service_step(uint64_t room) {
    uint32_t d = cdrom_cycles_to_irq(0xFF);
    uint64_t s = d == 0 ? 1 : d;
    if (s > 16384) s = 16384;
    if (s > room) s = room;
    g_now += s;
    cdrom_advance((uint32_t)s);
    return s;
}

// Advances the controller by `cycles` in device-service steps.
inline void run(uint64_t cycles) {
    while (cycles) cycles -= service_step(cycles);
}

// Runs until a new interrupt is raised (or the limit passes); returns its cycle or 0.
inline uint64_t wait_raise(uint64_t limit) {
    size_t before = g_raises.size();
    uint64_t end = g_now + limit;
    while (g_now < end && g_raises.size() == before) service_step(end - g_now);
    return g_raises.size() > before ? g_raises.back().cycle : 0;
}

inline void reg_write(uint32_t a, uint8_t v);
inline uint8_t flag();

// Runs until the interrupt flag is set, as a guest polling the flag would see it; returns the
// cycle or 0 when the limit passed. Steps end at every controller event, so the cycle is exact.
inline uint64_t wait_flag(uint64_t limit) {
    uint64_t end = g_now + limit;
    while (g_now < end) {
        if (flag()) return g_now;
        service_step(end - g_now);
    }
    return flag() ? g_now : 0;
}

inline void reg_write(uint32_t a, uint8_t v) { cdrom_write(0x1F801800u + a, v); }
inline uint8_t reg_read(uint32_t a) { return (uint8_t)cdrom_read(0x1F801800u + a); }

inline void command(uint8_t cmd, std::vector<uint8_t> params = {}) {
    reg_write(0, 0);
    for (uint8_t p : params) reg_write(2, p);
    reg_write(1, cmd);
}

inline uint8_t flag() {
    reg_write(0, 1);
    return reg_read(3) & 7;
}

inline void ack(uint8_t bits = 0x1F) {
    reg_write(0, 1);
    reg_write(3, bits);
}

inline std::vector<uint8_t> response() {
    std::vector<uint8_t> r;
    while (reg_read(0) & 0x20) r.push_back(reg_read(1));
    return r;
}

// Issues a command, returns the flag and bytes of its first response, and acknowledges it.
inline std::pair<uint8_t, std::vector<uint8_t>> issue(uint8_t cmd, std::vector<uint8_t> params = {}) {
    command(cmd, params);
    uint8_t f = flag();
    auto r = response();
    ack();
    return {f, r};
}

inline void reset_fake() {
    g_now = 1000000;
    g_frame = 0;
    g_dma = 0;
    g_raises.clear();
    g_pushed.clear();
    g_ring_resets = 0;
    install_links();
}

inline uint8_t bcd(int v) { return (uint8_t)((v / 10) * 16 + v % 10); }

// Setloc to data sector `lba` (two seconds of lead-in before it), acknowledged.
inline void setloc(int lba) {
    int a = lba + 150;
    issue(0x02, {bcd(a / 4500), bcd((a % 4500) / 75), bcd(a % 75)});
}

// Setloc to `lba` and ReadN; returns the cycle of the ReadN write (INT3 acknowledged).
inline uint64_t start_read(int lba) {
    setloc(lba);
    uint64_t t = g_now;
    issue(0x06);
    return t;
}

// ---- disc images ----

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() / ("morvex_cdctl_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// User byte i of data sector `lba`: a pattern that differs per sector and offset.
inline uint8_t data_byte(uint32_t lba, uint32_t i) { return (uint8_t)(lba * 7 + i * 13 + (i >> 8)); }

// One raw 2,352-byte sector: sync, BCD header of lba + 150, the mode byte, the subheader
// (twice) and the payload from offset 24.
inline std::vector<uint8_t> raw_sector(uint32_t lba, uint8_t mode, const uint8_t sub[4], const uint8_t* payload,
                                       size_t payload_len) {
    std::vector<uint8_t> s(2352, 0);
    for (int i = 1; i < 11; i++) s[i] = 0xFF;
    uint32_t a = lba + 150;
    s[12] = bcd((int)(a / 4500));
    s[13] = bcd((int)((a % 4500) / 75));
    s[14] = bcd((int)(a % 75));
    s[15] = mode;
    if (sub) {
        memcpy(&s[16], sub, 4);
        memcpy(&s[20], sub, 4);
    }
    if (payload) memcpy(&s[24], payload, payload_len < 2328 ? payload_len : 2328);
    for (size_t i = 24 + payload_len; i < 2352; i++) s[i] = (uint8_t)(0xE0 + i);  // error-correction stand-in
    return s;
}

inline std::vector<uint8_t> data_sector(uint32_t lba) {
    uint8_t user[2048];
    for (uint32_t i = 0; i < 2048; i++) user[i] = data_byte(lba, i);
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    return raw_sector(lba, 2, sub, user, 2048);
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A single-track raw image of `count` data sectors; `patch` may replace sectors.
inline std::vector<uint8_t> raw_image(uint32_t count) {
    std::vector<uint8_t> img;
    for (uint32_t lba = 0; lba < count; lba++) {
        auto s = data_sector(lba);
        img.insert(img.end(), s.begin(), s.end());
    }
    return img;
}

inline void put_sector(std::vector<uint8_t>& img, uint32_t lba, const std::vector<uint8_t>& s) {
    memcpy(&img[lba * 2352], s.data(), 2352);
}

// A cooked image of `count` 2,048-byte sectors.
inline std::vector<uint8_t> cooked_image(uint32_t count) {
    std::vector<uint8_t> img(count * 2048);
    for (uint32_t lba = 0; lba < count; lba++)
        for (uint32_t i = 0; i < 2048; i++) img[lba * 2048 + i] = data_byte(lba, i);
    return img;
}

// A suite over one raw data image of `kSectors` sectors, written once into a scratch folder.
template <uint32_t kSectors>
class RawDiscTest : public ::testing::Test {
protected:
    static inline Scratch* s_dir = nullptr;
    static inline std::string s_raw;
    static void SetUpTestSuite() {
        s_dir = new Scratch;
        s_raw = s_dir->file("data.bin");
        write_file(s_raw, raw_image(kSectors));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
};

}  // namespace cdh
