// The built-in backend that the recompiled BIOS unit registers, checked against the image and
// descriptor the BIOS build wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/bios/bios_registry.h"
#include "runtime/exec/bios_hle.h"

namespace {

std::vector<uint8_t> read_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Parses lines of the form "key = v1 v2 ...", with '#' starting a comment. A line "kernel = 0x10
// 32" yields d["kernel"] = {16, 32}, because base 0 lets each number choose its own radix. A key
// that occurs twice gathers the values of both lines.
std::map<std::string, std::vector<uint32_t>> read_descriptor(const char* path) {
    std::map<std::string, std::vector<uint32_t>> d;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::istringstream key(line.substr(0, eq)), vals(line.substr(eq + 1));
        std::string k, v;
        key >> k;
        // These keys are skipped before the number loop, since std::stoul throws on text that is
        // not a number.
        if (k == "name" || k == "prefix") continue;
        while (vals >> v) d[k].push_back(static_cast<uint32_t>(std::stoul(v, nullptr, 0)));
    }
    return d;
}

uint32_t crc32(const std::vector<uint8_t>& b) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // The subtraction turns the low bit into a mask of all ones or all zeros, so the
        // polynomial is applied only when a 1 is shifted out: c = 1 becomes 0xEDB88320, c = 2
        // becomes 1.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(BuiltinBios, RegistryHoldsOurImage) {
    psx_bios_registry_reset_for_tests(nullptr, 0);
    const psx_bios_backend* b = psx_bios_bundled();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(psx_bios_find("OPENBIOS"), b);
    const struct psx_bios_image& img = *b->image;
    const std::vector<uint8_t> rom = read_bytes(BIOS_IMAGE);
    auto desc = read_descriptor(BIOS_DESCRIPTOR);
    // An unreadable image gives an empty vector and stops here. The size is also a multiple of
    // four, which keeps rom[i + 3] in bounds below.
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(img.size, 524288u);
    EXPECT_EQ(img.crc32, crc32(rom));
    uint32_t sum = 0;
    // Adds little-endian words modulo 2^32; bytes 01 02 03 04 count as 0x04030201.
    for (size_t i = 0; i < rom.size(); i += 4)
        sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | static_cast<uint32_t>(rom[i + 3]) << 24;
    EXPECT_EQ(img.image_wordsum, sum);
    EXPECT_STREQ(img.image_id, "OPENBIOS");
    EXPECT_EQ(img.bundled, 1u);
    EXPECT_EQ(img.kbless_ram_lo, desc["kernel"][0]);
    EXPECT_EQ(img.kbless_ram_hi, desc["kernel"][1]);
    EXPECT_EQ(img.kbless_rom_off, desc["kernel"][2]);
    EXPECT_EQ(img.shell_entry_phys, 0x30000u);
    EXPECT_EQ(img.deliver_event_ret, desc["deliver_event_ret"][0]);
    // Equality alone would also pass with zero on both sides.
    EXPECT_NE(img.deliver_event_ret, 0u);
    ASSERT_GT(b->kernel_body_count, 0u);
    for (uint32_t i = 0; i < b->kernel_body_count; ++i) {
        const psx_bios_kernel_body& k = b->kernel_bodies[i];
        EXPECT_TRUE(k.entry >= img.kbless_ram_lo && k.entry < img.kbless_ram_hi) << std::hex << k.entry;
        // Entries must rise strictly, which rules out duplicates too.
        if (i) {
            EXPECT_LT(b->kernel_bodies[i - 1].entry, k.entry);
        }
    }
    EXPECT_EQ(b->kernel_patch_range_count, 0u);
}

TEST(BuiltinBios, EventTierIsAvailableThroughOurAnchor) {
    psx_bios_registry_reset_for_tests(nullptr, 0);
    // A failed activation ends the test before any mode is checked.
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);
    psx_bios_hle_configure(1, 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1u);
    psx_bios_hle_configure(0, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
}

}  // namespace
