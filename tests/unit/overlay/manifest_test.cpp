// Manifest reading and the delay-slot rule over guest code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/overlay/overlay_manifest.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"

namespace {

// Writes short manifest texts to a scratch file, has parse_manifest read them back, and checks
// either the resulting records or that the file was refused. The text goes through parse, which
// fills a Parsed with everything the reader hands out; Parsed owns the record array and releases
// it. The structural check is also run alone on hand-built records. The DelaySlots tests instead
// poke MIPS words into guest memory and ask ranges_delay_slots_hashed whether the given ranges
// hold every branch together with its slot.
struct Parsed {
    OverlayManRecord* recs = nullptr;
    int count = 0, pair_present = 0, provenance = 0;
    uint64_t pair = 0;
    uint32_t segment = 0;
    // A refused manifest leaves recs null, which free accepts. Copying a Parsed would free the
    // array twice, so it is passed by pointer.
    ~Parsed() { std::free(recs); }
};

void parse(const std::string& text, Parsed* p) {
    test_util::ScratchDir dir("ovl_manifest");
    const auto path = dir / "m.ranges";
    ovl_test::write_text(path, text);
    // The old pointer is overwritten without being freed, so each text needs a fresh Parsed.
    p->recs = parse_manifest(path.c_str(), &p->count, &p->pair, &p->pair_present, &p->provenance, &p->segment);
}

TEST(OverlayManifest, ThreeLineManifestGivesOneKusegRecord) {
    Parsed p;
    // All numbers are hexadecimal. "S 0" puts the entry in KUSEG, yet its range is still written
    // as a KSEG0 address: 0x80012300 to 0x80012400 covers 0x80012340, the same RAM as entry
    // 0x00012340.
    parse("S 0\nF 12340 1A2B3C4D\nR 80012300 100\n", &p);
    ASSERT_NE(p.recs, nullptr);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.segment, 0u);
    EXPECT_EQ(p.recs[0].entry, 0x00012340u);
    EXPECT_EQ(p.recs[0].crc, 0x1A2B3C4Du);
    ASSERT_EQ(p.recs[0].nranges, 1);
    EXPECT_EQ(p.recs[0].start[0], 0x80012300u);
    EXPECT_EQ(p.recs[0].len[0], 0x100u);
}

TEST(OverlayManifest, BrokenFilesAreRejectedWhole) {
    // The 17 ranges are 16 bytes each and lie back to back, so they are aligned and do not
    // overlap; only their number can get the record refused.
    std::string seventeen = "F 80012340 1\n";
    for (int i = 0; i < 17; ++i)
        seventeen += "R " + ovl_test::hex8(0x80012340u + 16u * static_cast<uint32_t>(i)) + " 10\n";
    // "# " and 127 letters make 129 characters. The lines after it form a good manifest, so the
    // length alone decides.
    const std::string long_line = "# " + std::string(127, 'x') + "\nF 80012340 1\nR 80012340 4\n";
    // Each text has one defect. In the wrapping case 0x80000100 + 0xFFFFFF00 is 0x180000000, which
    // no longer fits in 32 bits.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"entry outside the S segment", "S 0\nF 80012340 1A2B3C4D\nR 80012300 100\n"},
        {"S after F", "F 80012340 1\nS 80000000\nR 80012340 4\n"},
        {"second S", "S 80000000\nS 80000000\nF 80012340 1\nR 80012340 4\n"},
        {"second P", "P 1\nP 2\nF 80012340 1\nR 80012340 4\n"},
        {"17th R of one record", seventeen},
        {"R of length 0", "F 80012340 1\nR 80012340 0\n"},
        {"129-character line", long_line},
        {"range wrapping past 2^32", "F 80012340 1\nR 80000100 FFFFFF00\nR 80012340 4\n"},
        {"last record fails the structural check", "S 0\nF 12340 1\nR 00012300 100\n"},
        {"no F record", "# nothing\n"},
        {"byte with the top bit set", "F 80012340 1\nR 80012340 4 \xC3\xA9\n"},
        {"duplicate entry", "F 80012340 1\nR 80012340 4\nF 80012340 2\nR 80012340 4\n"},
    };
    // One bad line discards the good records too: in the duplicate case the first F record is
    // complete, and still nothing is returned.
    for (const auto& c : cases) {
        Parsed p;
        parse(c.text, &p);
        EXPECT_EQ(p.recs, nullptr) << c.name;
        EXPECT_EQ(p.count, 0) << c.name;
    }
}

TEST(OverlayManifest, LinesTheReaderSkipsOrTolerates) {
    Parsed p;
    // The first R comes before any F and so belongs to no record, which is why nranges is 1 below.
    // Carriage returns and trailing blanks do not spoil a line.
    parse("R 80012000 10\n\t# comment\r\nf lower-case\nP 1122334455667788\nF 80012340 1\r\nR 80012340 8  \n", &p);
    ASSERT_NE(p.recs, nullptr);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.recs[0].nranges, 1);
    EXPECT_EQ(p.pair_present, 1);
    EXPECT_EQ(p.pair, 0x1122334455667788ull);
    // Without an S line the segment is reported as KSEG0.
    EXPECT_EQ(p.segment, 0x80000000u);

    Parsed one;
    parse("# morvex overlay provenance orphan-v1\nF 80012340 1\nR 80012340 4\n", &one);
    ASSERT_NE(one.recs, nullptr);
    EXPECT_EQ(one.provenance, 2);
    Parsed two;
    parse("# morvex overlay provenance orphan-v1\n# morvex overlay provenance hosted-v1\nF 80012340 1\nR 80012340 4\n",
          &two);
    ASSERT_NE(two.recs, nullptr);  // a bad provenance keeps the manifest
    EXPECT_EQ(two.provenance, -1);
}

TEST(OverlayManifest, StructuralCheckOfOneRecord) {
    OverlayManRecord r{};
    // The base record covers 0x80012340 up to, but not including, 0x80012348. Each variant below
    // changes one property of it.
    r.entry = 0x80012340u;
    r.valid = 1;
    r.nranges = 1;
    r.start[0] = 0x80012340u;
    r.len[0] = 8;
    EXPECT_EQ(man_structurally_valid(&r), 1);
    OverlayManRecord entry_is_last_word = r;
    entry_is_last_word.entry = 0x80012344u;
    EXPECT_EQ(man_structurally_valid(&entry_is_last_word), 1);
    OverlayManRecord entry_past_end = r;
    entry_past_end.entry = 0x80012348u;
    EXPECT_EQ(man_structurally_valid(&entry_past_end), 0);
    OverlayManRecord kuseg_start = r;
    kuseg_start.start[0] = 0x00012340u;
    EXPECT_EQ(man_structurally_valid(&kuseg_start), 0);
    OverlayManRecord overlap = r;
    overlap.nranges = 2;
    // The first range ends at 0x80012348, so this one shares its last word.
    overlap.start[1] = 0x80012344u;
    overlap.len[1] = 4;
    EXPECT_EQ(man_structurally_valid(&overlap), 0);
    OverlayManRecord odd_len = r;
    odd_len.len[0] = 6;
    EXPECT_EQ(man_structurally_valid(&odd_len), 0);
}

class DelaySlots : public exec_test::Exec {};

TEST_F(DelaySlots, BranchesNeedTheirSlotInsideTheRanges) {
    // addiu v0, a0, 1; jal 0x80012400; (slot) addiu v0, v0, 1; jr ra; (slot) nop
    const uint32_t code[] = {0x24820001u, 0x0C004900u, 0x24420001u, 0x03E00008u, 0x00000000u};
    for (uint32_t i = 0; i < 5; ++i) poke(0x80012340u + 4 * i, code[i]);
    const uint32_t start[] = {0x80012340u};
    uint32_t len[] = {8};  // ends with the JAL: its slot is outside
    EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), 0);
    len[0] = 12;
    EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), 1);
    // 20 bytes also take in the JR at 0x8001234C and its slot at 0x80012350.
    len[0] = 20;
    EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), 1);
    // A slot split off into a second range still counts.
    const uint32_t starts2[] = {0x80012340u, 0x80012348u};
    const uint32_t lens2[] = {8, 12};
    EXPECT_EQ(ranges_delay_slots_hashed(starts2, lens2, 2), 1);

    poke(0x80012348u, 0x03E00008u);  // a jump in the slot of another
    len[0] = 20;
    EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), 0);
}

TEST_F(DelaySlots, BranchLikelyAndCoprocessorBranchesAreRefusedAnywhere) {
    const struct {
        const char* name;
        uint32_t word;
    } refused[] = {
        {"BEQL", 0x50000001u}, {"BNEL", 0x54000001u}, {"BLEZL", 0x58000001u},       {"BGTZL", 0x5C000001u},
        {"BC0F", 0x41000001u}, {"BC2T", 0x49010001u}, {"REGIMM rt 2", 0x04020001u},
    };
    for (const auto& c : refused) {
        poke(0x80012340u, 0x24820001u);
        poke(0x80012344u, 0x00000000u);
        // The word's slot at 0x8001234C is a nop inside the 16 bytes, so the slot rule alone would
        // pass; the refusal has to come from the opcode itself.
        poke(0x80012348u, c.word);
        poke(0x8001234Cu, 0x00000000u);
        const uint32_t start[] = {0x80012340u};
        const uint32_t len[] = {16};
        EXPECT_EQ(ranges_delay_slots_hashed(start, len, 1), 0) << c.name;
    }
}

}  // namespace
