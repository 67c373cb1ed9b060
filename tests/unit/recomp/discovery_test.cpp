// Function discovery from pointers in the image: a word that names a plausible function entry
// becomes a function; a pointer to data, into known code, or at code that others branch into
// does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/recomp/recomp_analysis.h"

namespace {

constexpr uint32_t kBase = 0x80010000u;

// Instruction words, encoded by hand from the R3000A formats.
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = (31u << 21) | 0x08u;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;  // opcode 0x3F: no such instruction
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) {
    return (0x09u << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return (0x0Fu << 26) | (rt << 16) | imm; }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, uint32_t from, uint32_t to) {
    return (0x05u << 26) | (rs << 21) | (rt << 16) | (((to - from - 4) >> 2) & 0xFFFFu);
}
constexpr uint32_t at(uint32_t index) { return kBase + 4 * index; }

constexpr uint32_t kA0 = 4, kV0 = 2;
// Word indices of the fixture's pieces.
constexpr uint32_t kMain = 0, kTableFn = 8, kBuiltFn = 12, kData = 16, kBranchedInto = 20, kZeroFirst = 24, kTable = 32;

recomp::Image fixture() {
    std::vector<uint32_t> w(48, kNop);
    // The entry builds kBuiltFn's address with LUI/ADDIU and branches into kBranchedInto + 1.
    w[kMain + 0] = lui(kV0, at(kBuiltFn) >> 16);
    w[kMain + 1] = addiu(kV0, kV0, at(kBuiltFn) & 0xFFFFu);
    w[kMain + 2] = bne(kA0, 0, at(kMain + 2), at(kBranchedInto + 1));
    w[kMain + 4] = kJrRa;
    // Functions reached only through pointers.
    w[kTableFn + 0] = addiu(kV0, kA0, 1);
    w[kTableFn + 1] = kJrRa;
    w[kBuiltFn + 0] = addiu(kV0, kA0, 4);
    w[kBuiltFn + 1] = kJrRa;
    // Data that decodes for one word, then not at all.
    w[kData + 0] = addiu(kV0, kV0, 1);
    w[kData + 1] = kInvalid;
    // Would be a function, but known code branches into its first block.
    w[kBranchedInto + 0] = addiu(kV0, kA0, 2);
    w[kBranchedInto + 1] = addiu(kV0, kV0, 3);
    w[kBranchedInto + 2] = kJrRa;
    // A zero word is no function's first instruction.
    w[kZeroFirst + 1] = kJrRa;
    // The pointer table: every kind of pointer at once.
    const uint32_t table[] = {at(kTableFn),   at(kData),        at(kMain + 2), at(kBranchedInto),
                              at(kZeroFirst), at(kTableFn) + 1, 0x80200000u,   at(47)};
    for (uint32_t i = 0; i < sizeof table / sizeof table[0]; ++i) w[kTable + i] = table[i];
    w[47] = kInvalid;

    recomp::Image img;
    recomp::Region r;
    r.name = "game";
    r.run_base = r.key_base = r.resume_base = kBase;
    for (uint32_t x : w)
        for (int b = 0; b < 4; ++b) r.bytes.push_back(static_cast<uint8_t>(x >> (8 * b)));
    img.regions.push_back(r);
    img.entry = kBase;
    return img;
}

TEST(PointerDiscovery, PlausibleEntriesNamedByPointersBecomeFunctions) {
    const recomp::Image img = fixture();
    recomp::Program p;
    recomp::analyse(img, recomp::AnalysisOptions{}, p);

    struct Case {
        const char* what;
        uint32_t address;
        bool entry;
    };
    const Case cases[] = {
        {"the entry", at(kMain), true},
        {"a function named in a pointer table", at(kTableFn), true},
        {"a function whose address code builds with LUI/ADDIU", at(kBuiltFn), true},
        {"data that stops decoding before a return", at(kData), false},
        {"the middle of known code", at(kMain + 2), false},
        {"code that known code branches into", at(kBranchedInto), false},
        {"a zero first word", at(kZeroFirst), false},
        {"a word that is no instruction", at(47), false},
    };
    for (const Case& c : cases) EXPECT_EQ(p.entries.count(c.address) != 0, c.entry) << c.what;

    const recomp::Function* f = p.function_at(at(kTableFn));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->start, at(kTableFn));
    EXPECT_EQ(f->end, at(kTableFn + 3));  // up to and with the return's delay slot
    EXPECT_FALSE(p.is_code(at(kData)));
    EXPECT_FALSE(p.is_code(at(kZeroFirst)));
}

TEST(PointerDiscovery, OffLeavesPointerOnlyCodeAlone) {
    const recomp::Image img = fixture();
    recomp::AnalysisOptions opt;
    opt.pointer_entries = false;
    recomp::Program p;
    recomp::analyse(img, opt, p);
    EXPECT_EQ(p.entries.count(at(kTableFn)), 0u);
    EXPECT_EQ(p.entries.count(at(kBuiltFn)), 0u);
    EXPECT_FALSE(p.is_code(at(kTableFn)));
}

}  // namespace
