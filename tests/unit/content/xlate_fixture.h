// A project folder with translation files, guest RAM with a CPU record over it, and readers of
// the layer's report, shared by the translation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "content/text_xlate.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "tests/unit/scratch_dir.h"

namespace xlate_test {

using Bytes = std::vector<uint8_t>;

inline std::string hex(const Bytes& b) {
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string report(const char* sub, int32_t size = 1 << 16) {
    std::vector<char> buf(static_cast<size_t>(size));
    text_xlate_debug_json(sub, buf.data(), size);
    return buf.data();
}

// Every test starts from the layer's state before start-up, with none of its switches set.
class XlateTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"})
            unsetenv(name);
        text_xlate_reset();
        ram = memory_get_ram_ptr();
        std::memset(ram, 0, PSX_RAM_2MB);
        cpu = CPUState{};
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = 0x80012344u;
    }
    void TearDown() override {
        for (const char* name : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_LE", "PSX_XLATE_ALLOW_NUL"})
            unsetenv(name);
        text_xlate_reset();
    }

    std::filesystem::path translations() const { return project.path / "translations"; }
    void file(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(translations());
        std::ofstream(translations() / name, std::ios::binary) << text;
    }
    // text_xlate_init on the project folder; returns what it wrote on standard error.
    std::string init(const char* language = "en") {
        testing::internal::CaptureStderr();
        text_xlate_init(project.path.string().c_str(), language);
        return testing::internal::GetCapturedStderr();
    }
    std::string loaded_line(size_t entries, size_t labels, size_t patches, size_t inplace, size_t files,
                            const std::string& lang, bool apply) const {
        return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(labels) +
               " glyph-labels + " + std::to_string(patches) + " vram-patches + " + std::to_string(inplace) +
               " msg-inplace from " + std::to_string(files) + " file(s) in " + translations().string() +
               " (lang=" + lang + " apply=" + (apply ? "on" : "off") + ")\n";
    }

    void put(uint32_t addr, const Bytes& b) {
        for (size_t i = 0; i < b.size(); ++i) ram[(addr + i) & g_psx_ram_mask] = b[i];
    }
    Bytes get(uint32_t addr, size_t n) const {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = ram[(addr + i) & g_psx_ram_mask];
        return b;
    }
    // One dispatched call of `target` with the given argument registers.
    void call(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t target = kTarget) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        text_xlate_on_dispatch(&cpu, target);
    }

    static constexpr uint32_t kSp = 0x801FFF00u;
    static constexpr uint32_t kScratch = kSp - 0x900;  // where a0's translation goes
    static constexpr uint32_t kTarget = 0x80011000u;
    test_util::ScratchDir project{"xlate"};
    uint8_t* ram = nullptr;
    CPUState cpu{};
};

}  // namespace xlate_test
