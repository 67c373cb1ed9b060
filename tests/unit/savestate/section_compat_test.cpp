// Snapshot sections written by earlier builds still read back: each fixture is a section of a
// busy machine (an open upload, a polyline, running counters, a paced MDEC transfer and a
// drive command) as an earlier build wrote it; the CD-audio ring and the MDEC record also
// carry frames, parameters and output added by hand in the documented layout, as do the DMA,
// interrupt, clock, CPU timing, instruction cache, cycle scale, mod memory and dirty-RAM
// sections (a paced MDEC and CD-ROM transfer, an idle walk with its last node, a delayed
// completion, load-delay credits, arenas in use). Every one must be accepted and, written again
// straight away, come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/bus/mod_memory.h"
#include "runtime/devices/cycle_scale.h"
#include "tests/fuzz/fuzz_sections.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A fixture holds the section's size (32-bit little-endian) and then the section.
std::vector<uint8_t> read_fixture(const std::string& name) {
    const std::string path = std::string(MORVEX_SECTION_FIXTURES) + "/" + name + ".bin";
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return bytes;
    }
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 4 ||
        bytes[0] + (bytes[1] << 8) + (bytes[2] << 16) + (size_t(bytes[3]) << 24) != bytes.size() - 4) {
        ADD_FAILURE() << path << ": size prefix does not match the file";
        return {};
    }
    return std::vector<uint8_t>(bytes.begin() + 4, bytes.end());
}

TEST(SectionCompat, EarlierSectionsReadBackByteForByte) {
    // Every device section a savestate carries apart from the memory images.
    for (const char* name : {"timers", "spu", "spu_cd", "cdrom", "sio", "mdec", "gpu", "dma", "interrupts", "cycles",
                             "cpu_timing", "icache", "cycle_scale", "mod_memory", "dirty_ram"}) {
        SCOPED_TRACE(name);
        fuzz::sections_set_cpu(fuzz::start_machine());
        fuzz::run_machine(1000000);  // a clock past every age and deadline the sections hold
        const std::string n = name;
        // These two sections exist only while their feature is on, in the size the fixture has.
        psx_guest_cycle_scale_set(n == "cycle_scale" ? 3 : 1);
        if (n == "mod_memory" && !mod_memory_used) {
            ASSERT_NE(psx_mod_memory_alloc(40, 4), 0u);
            ASSERT_NE(psx_mod_gpu_dma_memory_alloc(24, 8), 0u);
        }
        const fuzz::Section& s = fuzz::section_named(name);
        const std::vector<uint8_t> old = read_fixture(name);
        ASSERT_FALSE(old.empty());
        ASSERT_EQ(s.read(old.data(), uint32_t(old.size())), 1);
        ASSERT_EQ(s.bytes(), old.size());
        std::vector<uint8_t> again(old.size(), 0xEE);
        s.write(again.data());
        EXPECT_EQ(again, old);
    }
    psx_guest_cycle_scale_set(1);
}

}  // namespace
