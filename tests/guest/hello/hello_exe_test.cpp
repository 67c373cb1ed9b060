// The packed guest program must satisfy the project's own PS-X EXE parser and carry the ELF's
// entry point and loadable bytes unchanged.
#include "runtime/bios/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A path that cannot be opened gives an empty vector instead of an error; the ROM test relies on
// this to show that no EXE exists.
std::vector<uint8_t> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes in host order, so the result is little-endian only on a little-endian host. The
// caller must make sure that at + 4 lies within the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct ElfLoad {
    uint32_t entry, vaddr;
    std::vector<uint8_t> bytes;
};

// First loadable segment, read straight from the ELF program headers.
ElfLoad first_load(const std::vector<uint8_t>& elf) {
    ElfLoad out{le32(elf, 24), 0, {}};
    const uint32_t phoff = le32(elf, 28);
    const uint16_t phentsize = static_cast<uint16_t>(elf[42] | elf[43] << 8);
    const uint16_t phnum = static_cast<uint16_t>(elf[44] | elf[45] << 8);
    for (uint16_t i = 0; i < phnum; ++i) {
        size_t ph = phoff + size_t{i} * phentsize;
        // Type 1 is a loadable segment. One with no file bytes, such as pure BSS, is passed over
        // because it has nothing to compare. If no segment qualifies, vaddr stays 0 and bytes
        // stays empty.
        if (le32(elf, ph) != 1 || le32(elf, ph + 16) == 0) continue;
        out.vaddr = le32(elf, ph + 8);
        const uint32_t off = le32(elf, ph + 4), filesz = le32(elf, ph + 16);
        out.bytes.assign(elf.begin() + off, elf.begin() + off + filesz);
        break;
    }
    return out;
}

TEST(GuestHello, PackedExecutablesParseAndMatchTheirElf) {
    struct Case {
        const char* exe;
        const char* elf;
        uint32_t load;
    };
    const Case cases[] = {{HELLO_EXE, HELLO_ELF, 0x80010000}, {HELLO_HIGH_EXE, HELLO_HIGH_ELF, 0x80100000}};
    for (const Case& c : cases) {
        std::string error;
        auto exe = Morvex::PS1ExeParser::parse_file(c.exe, error);
        ASSERT_TRUE(exe) << c.exe << ": " << error;
        EXPECT_EQ(error, "") << "the entry point lies inside the image";

        const ElfLoad elf = first_load(read_all(c.elf));
        ASSERT_FALSE(elf.bytes.empty());
        EXPECT_EQ(exe->header.t_addr, c.load);
        EXPECT_EQ(elf.vaddr, c.load);
        EXPECT_EQ(exe->header.pc0, elf.entry);
        // The image is a whole number of 2048-byte sectors, so text may run past the ELF's bytes:
        // a 5000-byte segment needs at least 6144. Hence the size check is "at least" and only the
        // leading bytes are compared.
        EXPECT_EQ(exe->header.t_size % 2048, 0u);
        ASSERT_GE(exe->text.size(), elf.bytes.size());
        EXPECT_TRUE(std::equal(elf.bytes.begin(), elf.bytes.end(), exe->text.begin()));
        EXPECT_EQ(exe->analysis_guard_bytes, 0u);
    }
}

TEST(GuestHello, RomBuildIsTheRawLoadableImage) {
    const ElfLoad elf = first_load(read_all(HELLO_ROM_ELF));
    EXPECT_EQ(elf.vaddr, 0xBFC00000u);
    // The processor starts at 0xBFC00000 after reset, so the entry must be the very first byte of
    // the image.
    EXPECT_EQ(elf.entry, 0xBFC00000u);
    const std::vector<uint8_t> bin = read_all(HELLO_ROM_BIN);
    ASSERT_GE(bin.size(), elf.bytes.size());
    EXPECT_TRUE(std::equal(elf.bytes.begin(), elf.bytes.end(), bin.begin()));
    EXPECT_TRUE(read_all(HELLO_ROM_EXE).empty()) << "no EXE is packed for a ROM build";
}

}  // namespace
