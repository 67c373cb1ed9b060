// Patches at fixed places (glyph labels, in-place messages, separators, VRAM font rectangles)
// and the debug report.
#include <algorithm>

#include "runtime/links/content_links.h"
#include "tests/unit/content/xlate_fixture.h"
#include "tests/unit/gpu/gpu_test_util.h"

namespace {

using namespace xlate_test;

// kStr holds strings passed as arguments; kAt is the fixed place that patches write to. They are
// far enough apart not to touch each other.
const uint32_t kStr = 0x80050000u;
const uint32_t kAt = 0x80060000u;
const Bytes kA = {0x60, 0x82}, kB = {0x61, 0x82}, kSpace = {0x40, 0x81};  // full-width codes, low byte first

// Joins byte groups so that an expected result can be written as characters, padding and
// terminator instead of one long list.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class XlatePatch : public XlateTest {
protected:
    // Enough dispatches for exactly one retry of the RAM patches.
    void retry() {
        // The RAM patches are tried on one call in 512, so any 512 calls in a row contain one try,
        // wherever the count stands. A null argument is no string and leaves nothing to translate.
        for (int i = 0; i < 512; ++i) call(0);
    }
    // Addresses are written in decimal, which TOML reads as the same integer. A width of 0 leaves
    // the key out, and the label then takes the length of its source.
    std::string glyph_label(uint32_t addr, const Bytes& src, const std::string& text, int width) {
        std::string t = "[[glyph_label]]\naddr = " + std::to_string(addr) + "\nsrc_hex = \"" + hex(src) + "\"\nen = \"" +
                        text + "\"\n";
        if (width) t += "width = " + std::to_string(width) + "\n";
        return t;
    }
    // An ordinary entry with a ram_addr: it joins the translation table and is also written over
    // its source at that address.
    std::string in_place(uint32_t addr, const Bytes& src, const std::string& text, const char* term) {
        return "[[entry]]\nram_addr = " + std::to_string(addr) + "\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + text +
               "\"\nterm = \"" + term + "\"\n";
    }
};

// A width of 9 is used as 8 bytes, or four characters, and the ninth byte keeps its 0x99. "A" is
// filled up with three full-width spaces. Without a width the 4-byte source leaves room for two
// characters, so the C of "ABC" is dropped.
TEST_F(XlatePatch, GlyphLabelsFillTheirEvenWidth) {
    const Bytes src(9, 0x99);
    file("g.toml", glyph_label(kAt, src, "ABCD", 9) + glyph_label(kAt + 16, src, "A", 9) +
                       glyph_label(kAt + 32, Bytes(4, 0x99), "ABC", 0));  // too long: cut at a whole character
    init();
    put(kAt, src);
    put(kAt + 16, src);
    put(kAt + 32, Bytes(4, 0x99));
    retry();
    EXPECT_EQ(get(kAt, 9), cat({kA, kB, {0x62, 0x82}, {0x63, 0x82}, {0x99}}));
    EXPECT_EQ(get(kAt + 16, 9), cat({kA, kSpace, kSpace, kSpace, {0x99}}));
    EXPECT_EQ(get(kAt + 32, 5), cat({kA, kB, {0x00}}));
    EXPECT_NE(report("stats").find("\"glyph_patched\":3,\"glyph_pending\":0"), std::string::npos);
}

// Counts calls exactly: the first one tries, calls 2 to 512 do not, and the 513th tries again. The
// source bytes arrive after the first try, so they have to stay untouched for the 511 calls in
// between.
TEST_F(XlatePatch, RamPatchesWaitForTheirSourceAndRetryEvery512Calls) {
    const Bytes src = {0x11, 0x22, 0x33, 0x44};
    file("g.toml", glyph_label(kAt, src, "AB", 0) + "[[msg_sep]]\naddr = " + std::to_string(kAt + 16) + "\n");
    init();
    call(0);  // the first call retries: nothing is there yet
    put(kAt, src);
    put(kAt + 16, kSpace);
    for (int i = 1; i < 512; ++i) call(0);
    EXPECT_EQ(get(kAt, 4), src);
    EXPECT_EQ(get(kAt + 16, 2), kSpace);
    call(0);  // the 513th
    EXPECT_EQ(get(kAt, 4), cat({kA, kB}));
    EXPECT_EQ(get(kAt + 16, 2), (Bytes{0xFF, 0xFF}));
    // Written once: the game may put its bytes back.
    put(kAt, src);
    put(kAt + 16, kSpace);
    retry();
    EXPECT_EQ(get(kAt, 4), src);
    EXPECT_EQ(get(kAt + 16, 2), kSpace);
}

// Both bytes are compared: 0x40 0x82 shares the first byte with the full-width space 0x40 0x81 and
// must not be replaced. The second separator points at the last byte of the 8 MB, where no pair
// fits.
TEST_F(XlatePatch, SeparatorWaitsForTheFullWidthSpace) {
    file("s.toml", "[[msg_sep]]\naddr = " + std::to_string(kAt) + "\n[[msg_sep]]\naddr = " +
                       std::to_string(0x807FFFFFu) + "\n");  // its second byte would lie past RAM
    init();
    put(kAt, {0x40, 0x82});
    retry();
    EXPECT_EQ(get(kAt, 2), (Bytes{0x40, 0x82}));
    put(kAt, kSpace);
    retry();
    EXPECT_EQ(get(kAt, 2), (Bytes{0xFF, 0xFF}));
}

// The text is limited to the source's length, but the terminator may follow it. Six source bytes
// hold three characters and the zero lands on the seventh byte. With five, two characters fit, the
// zero takes the fifth byte and the sixth stays 9.
TEST_F(XlatePatch, InPlaceMessages) {
    const Bytes src = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* why;
        Bytes source;
        const char* text;
        const char* term;
        Bytes want;  // the bytes from the address on, one more than the source
    } cases[] = {
        {"padded with a space, then a zero byte", src, "AB", "nul", cat({kA, kB, kSpace, {0x00}})},
        {"no terminator: the rest of the source stays", src, "AB", "none", cat({kA, kB, {5, 6, 9}})},
        {"0xFF 0xFF after it", src, "A", "ffff", cat({kA, kSpace, kSpace, {0xFF}})},
        {"cut to the source's length", src, "ABCDEFG", "nul", cat({kA, kB, {0x62, 0x82}, {0x00}})},
        {"line codes", src, "A\\nB", "none", cat({kA, {0xFE, 0xFF}, kB, {9}})},
        {"an odd source", {1, 2, 3, 4, 5}, "ABC", "nul", cat({kA, kB, {0x00, 9}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        text_xlate_reset();
        file("m.toml", in_place(kAt, c.source, c.text, c.term));
        init();
        put(kAt, c.source);
        // The nines mark the first bytes after the source, so a write past its end shows, and so
        // does the lack of one when there is no terminator.
        put(kAt + static_cast<uint32_t>(c.source.size()), {9, 9});
        retry();
        EXPECT_EQ(get(kAt, c.want.size()), c.want);
        put(kAt, Bytes(8, 0));
    }
}

// The font rectangle (640, 0) 2 x 2, uploaded through the GPU's own CPU-to-VRAM path.
class XlateVram : public XlatePatch {
protected:
    // The base fixture comes first, then a fresh GPU, then the link between the two. TearDown goes
    // the other way and cuts the link before the base fixture is taken down.
    void SetUp() override {
        XlatePatch::SetUp();
        fresh_gpu();
        static constexpr ContentLinks kUploads = {.text_xlate_vram_upload = text_xlate_vram_upload};
        content_set_links(&kUploads);  // the GPU reports its uploads to the translation, as at start-up
        // Pixels are halfwords with the low byte first, so the source reads 1, 2, 3, 4. The
        // English pixels are 0x7FFF and the German ones 0x001F, which shows which language was
        // written.
        file("v.toml", "[[vram_patch]]\nx = 640\ny = 0\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
                       "en_hex = \"ff7fff7fff7fff7f\"\nde_hex = \"1f001f001f001f00\"\n");
    }
    void TearDown() override {
        content_set_links(nullptr);
        XlatePatch::TearDown();
    }
    // Sends the transfer command, then y and x in one word, then height and width. Pixels follow
    // two to a word with the first in the low half, and an odd last one is padded with zero. The
    // caller has to pass w x h pixels.
    void upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
        gp0({0xA0000000u, static_cast<uint32_t>(y << 16 | x), static_cast<uint32_t>(h << 16 | w)});
        for (size_t i = 0; i < pixels.size(); i += 2)
            gp0({static_cast<uint32_t>(pixels[i] | (i + 1 < pixels.size() ? pixels[i + 1] << 16 : 0))});
    }
    std::vector<uint16_t> cell() { return {px(640, 0), px(641, 0), px(640, 1), px(641, 1)}; }
    const std::vector<uint16_t> white = {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF};
};

// A patch is written when a single upload covers its whole rectangle and the pixels there equal
// its source. The third upload is wider by one column on each side and still counts, because the
// comparison looks at the patch's own four pixels.
TEST_F(XlateVram, PatchNeedsAWholeUploadOfItsSource) {
    init();
    upload(640, 1, 2, 1, {3, 4});
    upload(640, 0, 2, 1, {1, 2});  // the source is all there, but this upload covers half of it
    EXPECT_EQ(cell(), (std::vector<uint16_t>{1, 2, 3, 4}));
    upload(639, 0, 4, 2, {0, 1, 2, 0, 0, 3, 4, 0});
    EXPECT_EQ(cell(), white);
    upload(640, 0, 2, 2, {1, 2, 3, 4});  // the game uploads its font again
    EXPECT_EQ(cell(), white);
    upload(640, 0, 2, 2, {1, 2, 3, 5});  // other pixels are left alone
    EXPECT_EQ(cell(), (std::vector<uint16_t>{1, 2, 3, 5}));
    // The count of 2 stands for the 4 x 2 upload and the repeated 2 x 2 one. The report tries the
    // patch as well, but the last pixel is now 5 and not 4, so nothing is applied at this point.
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[{\"x\":640,\"y\":0,\"w\":2,\"h\":2,\"applied\":2}]}");
}

// Neither upload covers both rows, so no upload applies the patch. Asking for the report compares
// VRAM alone and writes it, which means this command changes VRAM.
TEST_F(XlateVram, ReportAppliesRegardlessOfTheRectangle) {
    init("de");
    upload(640, 0, 2, 1, {1, 2});
    upload(640, 1, 2, 1, {3, 4});
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":640,\"y\":0,\"w\":2,\"h\":2,\"applied\":1}]}");
    EXPECT_EQ(cell(), (std::vector<uint16_t>{0x1F, 0x1F, 0x1F, 0x1F}));  // the language's own pixels
}

TEST_F(XlateVram, NothingAppliedInTheGamesOwnLanguage) {
    init("jp");
    upload(640, 0, 2, 2, {1, 2, 3, 4});
    EXPECT_EQ(report("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
    EXPECT_EQ(cell(), (std::vector<uint16_t>{1, 2, 3, 4}));
}

class XlateReport : public XlatePatch {};

// The quote in the language name has to be escaped in the report. No file has a key for that name,
// so the en texts stand in and apply is true.
TEST_F(XlateReport, StatsForAKnownState) {
    setenv("PSX_LANG", "x\"y", 1);
    file("a.toml", "[[entry]]\nsrc_hex = \"414243\"\nen = \"Hi!\"\n" + in_place(kAt + 64, {1, 2, 3, 4}, "A", "nul") +
                       glyph_label(kAt, {7, 7, 7, 7}, "AB", 0) +
                       "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0100\"\n");
    init();
    put(kAt, {7, 7, 7, 7});
    put(kStr, {'A', 'B', 'C', 0});
    call(kStr);  // the first call: the label is written, the message's source is not there
    // "BC" is too short to be looked up: it raises calls to 2 and leaves hits at 1.
    call(kStr + 1);
    EXPECT_EQ(report("stats"),
              "{\"lang\":\"x\\\"y\",\"apply\":true,\"capture\":false,\"table_entries\":2,\"distinct_captured\":0,"
              "\"calls\":2,\"hits\":1,\"glyph_labels\":1,\"glyph_patched\":1,\"glyph_pending\":0,\"vram_patches\":1,"
              "\"vram_applied\":0,\"msg_inplace\":1,\"msg_inplace_patched\":0,\"msg_inplace_pending\":1}");
    // A null command gives the same stats. Asking for a report is no dispatch, so the counters are
    // equal in both.
    EXPECT_EQ(report(nullptr), report("stats"));
}

TEST_F(XlateReport, GlyphTextIsEscaped) {
    file("g.toml", glyph_label(kAt, {1, 2}, "a\\\"b\\\\c\\n\\u0001", 0));
    init("de");
    EXPECT_EQ(report("glyph"), "[{\"addr\":\"80060000\",\"width\":2,\"patched\":false,\"en\":\"a\\\"b\\\\c\\u000a\\u0001\"}]");
}

TEST_F(XlateReport, TranslatorsLoop) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init();
    EXPECT_EQ(report("todo"), "[]");
    const Bytes kana = {0x83, 0x41, 0x83, 0x43, 0x83, 0x45};
    put(kStr, kana);
    call(kStr);
    const std::string todo = report("todo");
    EXPECT_EQ(todo, "[{\"hash\":\"c45ac226bdf8c881\",\"addr\":\"80050000\",\"pc\":\"80011000\",\"ra\":\"80012344\","
                    "\"len\":6,\"count\":1,\"term\":\"nul\",\"xl\":false,\"hex\":\"834183438345\"}]");
    // 7 is the length of "hex":" with the opening quote of the value; the digits run up to the
    // next quote.
    const size_t at = todo.find("\"hex\":\"") + 7;
    file("new.toml", "[[entry]]\nsrc_hex = \"" + todo.substr(at, todo.find('"', at) - at) + "\"\nen = \"Hi!\"\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(report("reload"), "{\"reloaded\":true,\"entries\":1}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loaded_line(1, 0, 0, 0, 1, "en", true));
    EXPECT_NE(report("all").find("\"xl\":true"), std::string::npos);
    EXPECT_EQ(report("todo"), "[]");
    call(kStr);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(get(kScratch, 7), (Bytes{0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0x00}));
}

// The return value is the full length even when the text was cut, so a caller can tell that the
// buffer was too small. A 16-byte buffer receives 15 characters and a zero. A null buffer or a
// size of 0 gives 0.
TEST_F(XlateReport, OutputThatDoesNotFit) {
    char small[16];
    const std::string whole = report("stats");
    EXPECT_EQ(text_xlate_debug_json("stats", small, sizeof small), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(small), whole.substr(0, 15));
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", small, 0), 0);

    // Captured strings: another object only while 512 bytes remain.
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init();
    // Two captured strings in one call: the zero that ends the first is also the byte that marks
    // the start of the second at kStr + 5.
    put(kStr, {0x83, 0x41, 0x83, 0x43, 0x00, 0x83, 0x45, 0x83, 0x47, 0x00});
    call(kStr, kStr + 5);
    const std::string all = report("all");
    EXPECT_EQ(std::count(all.begin(), all.end(), '{'), 2);
    // One object takes about 136 characters, which leaves roughly 460 of the 600 bytes. That is
    // under 512, so the second object is left out whole and the array is still closed.
    const std::string cut = report("all", 600);
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '{'), 1);
    EXPECT_EQ(cut.back(), ']');
}

}  // namespace
