// The function names of an ELF file's own symbol table, from a small file built here by the
// format's layout (header, section headers, 24-byte symbols, a string table).
#include "platform/elf_symbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sym {
    const char* name;
    uint8_t type;  // 2 function, 1 object
    uint64_t value, size;
};

void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header, then the string table, the symbols (a null one first, as every table has) and three
// section headers: null, .symtab (linked to 2), .strtab.
std::vector<uint8_t> elf_with(const std::vector<Sym>& syms) {
    std::string strtab(1, '\0');
    std::vector<uint32_t> name_at;
    for (const Sym& s : syms) {
        name_at.push_back(static_cast<uint32_t>(strtab.size()));
        strtab += s.name;
        strtab += '\0';
    }
    const size_t str_off = 64, sym_off = (str_off + strtab.size() + 7) & ~size_t{7};
    const size_t sym_size = 24 * (syms.size() + 1), sh_off = sym_off + sym_size;
    std::vector<uint8_t> b(sh_off + 3 * 64, 0);
    std::memcpy(b.data(), "\x7F" "ELF", 4);
    b[4] = 2;  // 64-bit
    b[5] = 1;  // little-endian
    b[6] = 1;
    put(b, 16, 3, 2);  // a shared object
    put(b, 40, sh_off, 8);
    put(b, 52, 64, 2);
    put(b, 58, 64, 2);
    put(b, 60, 3, 2);
    std::memcpy(b.data() + str_off, strtab.data(), strtab.size());
    for (size_t i = 0; i < syms.size(); ++i) {
        const size_t e = sym_off + 24 * (i + 1);
        put(b, e, name_at[i], 4);
        b[e + 4] = static_cast<uint8_t>(0x10 | syms[i].type);  // global binding
        put(b, e + 6, 1, 2);
        put(b, e + 8, syms[i].value, 8);
        put(b, e + 16, syms[i].size, 8);
    }
    const size_t symtab = sh_off + 64, str = sh_off + 128;
    put(b, symtab + 4, 2, 4);
    put(b, symtab + 24, sym_off, 8);
    put(b, symtab + 32, sym_size, 8);
    put(b, symtab + 40, 2, 4);
    put(b, symtab + 56, 24, 8);
    put(b, str + 4, 3, 4);
    put(b, str + 24, str_off, 8);
    put(b, str + 32, strtab.size(), 8);
    return b;
}

}  // namespace

TEST(ElfSymbols, NamesTheFunctionThatHoldsAnAddress) {
    const std::vector<uint8_t> b = elf_with({
        {"second", 2, 0x2000, 0x40},
        {"first", 2, 0x1000, 0x100},
        {"a_table", 1, 0x1800, 0x10},   // data: never a function's name
        {"alias_small", 2, 0x2000, 8},  // shares its start with a larger function
        {"asm_entry", 2, 0x3000, 0},    // no size
        {"_Z6scaledi", 2, 0x4000, 4},
        {"nowhere", 2, 0, 0x10},  // undefined
    });
    PsxElfSymbols s;
    ASSERT_EQ(psx_elf_symbols_parse(b.data(), b.size(), &s), 1);
    EXPECT_EQ(s.count, 5u) << "the data and the undefined symbol are left out";
    struct Case {
        uint64_t addr;
        const char* want;  // null: unnamed
        uint64_t off;
        const char* why;
    } cases[] = {
        {0x1000, "first", 0, "a function's first byte"},
        {0x10FF, "first", 0xFF, "its last byte"},
        {0x1100, nullptr, 0, "past its end"},
        {0x1804, nullptr, 0, "inside data"},
        {0x0FFF, nullptr, 0, "below every function"},
        {0x2010, "second", 0x10, "the larger of two at one start"},
        {0x3123, "asm_entry", 0x123, "a function without a size reaches to the next"},
        {0x4002, "_Z6scaledi", 2, "names stay as the table holds them"},
    };
    for (const Case& c : cases) {
        uint64_t off = 77;
        const char* got = psx_elf_symbols_find(&s, c.addr, &off);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.why;
        EXPECT_STREQ(got, c.want) << c.why;
        EXPECT_EQ(off, c.off) << c.why;
    }
    psx_elf_symbols_free(&s);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(psx_elf_symbols_find(&s, 0x1000, nullptr), nullptr);
}

TEST(ElfSymbols, RefusesWhatIsNotAWholeTable) {
    const std::vector<uint8_t> good = elf_with({{"f", 2, 0x1000, 4}});
    PsxElfSymbols s;
    // Every cut of the file: the table or the section headers run past the end.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_EQ(psx_elf_symbols_parse(good.data(), n, &s), 0) << n << " bytes";
        EXPECT_EQ(s.funcs, nullptr);
    }
    std::vector<uint8_t> b = good;
    b[4] = 1;  // 32-bit
    EXPECT_EQ(psx_elf_symbols_parse(b.data(), b.size(), &s), 0);
    b = good;
    put(b, 40, ~uint64_t{0} - 10, 8);  // section headers at an offset that wraps around
    EXPECT_EQ(psx_elf_symbols_parse(b.data(), b.size(), &s), 0);
    EXPECT_EQ(psx_elf_symbols_parse(nullptr, 0, &s), 0);
    EXPECT_EQ(psx_elf_symbols_parse(good.data(), good.size(), nullptr), 0);
    EXPECT_EQ(psx_elf_symbols_load("/nonexistent/file", &s), 0);
    const std::vector<uint8_t> none = elf_with({{"data", 1, 0x1000, 4}});
    EXPECT_EQ(psx_elf_symbols_parse(none.data(), none.size(), &s), 0) << "no function in the table";
}
