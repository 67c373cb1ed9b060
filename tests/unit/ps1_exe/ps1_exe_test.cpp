/*
 * Checks the PS-X EXE parser against images put together byte by byte in memory. A test edits an
 * Image, has bytes() lay it out, and passes the result to the parser; where only the message
 * matters, parse_error() folds refusal, warning and plain success into one string that a table can
 * compare. The cases go from file and buffer sizes through the header checks and the BSS region to
 * the guard count and the bound that can shorten a parsed payload. Messages are compared in full,
 * so a change of wording in the parser has to be made here too. Only the size test writes to disk,
 * in a temporary directory of its own.
 */
#include "runtime/bios/ps1_exe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Morvex::PS1Executable;
using Morvex::PS1ExeHeader;
using Morvex::PS1ExeParser;

// Stores the low byte first whatever the host's byte order: 0x80010000 becomes 00 00 01 80. There
// is no bounds check, so four bytes from the offset on must lie within the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The defaults describe the smallest image that parses without a warning: one word of payload,
// with the entry point on it. A case changes only the fields it is about, so a refusal can be
// traced to that change.
struct Image {
    const char* magic = "PS-X EXE";
    uint32_t pc0 = 0x80010000;
    uint32_t t_addr = 0x80010000;
    uint32_t t_size = 4;
    uint32_t b_addr = 0;
    uint32_t b_size = 0;
    uint32_t guard = 0;  // 0: no guard block
    size_t extra = 0;    // bytes after the payload
    uint8_t fill = 0x11;

    // Laid out by hand from the header table, independent of the parser's struct.
    std::vector<uint8_t> bytes() const {
        // The fill value covers payload and extra bytes; the 2048 header bytes are then zeroed, so
        // fields not written below read as 0. Widening t_size first keeps the sum from wrapping at
        // 32 bits.
        std::vector<uint8_t> b(2048 + size_t{t_size} + extra, fill);
        std::fill(b.begin(), b.begin() + 2048, 0);
        // Exactly eight bytes are copied, so a replacement magic must be at least that long. This
        // is why the short "MZ" case spells out its zeros.
        std::memcpy(b.data(), magic, 8);
        put32(b, 0x10, pc0);
        put32(b, 0x18, t_addr);
        put32(b, 0x1C, t_size);
        put32(b, 0x28, b_addr);
        put32(b, 0x2C, b_size);
        put32(b, 0x30, 0x801FFFF0);
        if (guard) {
            std::memcpy(b.data() + 0x7E0, "MRVXGRD1", 8);
            put32(b, 0x7E8, guard);
        }
        return b;
    }
};

// A refusal returns the bare message. Success returns "OK " and whatever the parser wrote, so a
// clean parse is "OK " with its trailing space and a warning follows that prefix.
std::string parse_error(const std::vector<uint8_t>& bytes) {
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(bytes, error);
    return exe ? "OK " + error : error;
}

// Ties the parser's struct to the byte offsets of the file. A field added or resized in the wrong
// place would still compile but shift the ones after it, and this test would show it.
TEST(PsxExeParser, HeaderLayoutMatchesTheFile) {
    EXPECT_EQ(offsetof(PS1ExeHeader, pc0), 0x10u);
    EXPECT_EQ(offsetof(PS1ExeHeader, t_addr), 0x18u);
    EXPECT_EQ(offsetof(PS1ExeHeader, b_size), 0x2Cu);
    EXPECT_EQ(offsetof(PS1ExeHeader, marker), 0x4Cu);
    EXPECT_EQ(offsetof(PS1ExeHeader, guard_magic), 0x7E0u);
    EXPECT_EQ(offsetof(PS1ExeHeader, guard_count), 0x7E8u);
}

TEST(PsxExeParser, SizeLimitsOfFilesAndBuffers) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("morvex_ps1_exe_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "short.exe").string();
    // One byte short of the minimum, which is the 2048-byte header and one 4-byte word.
    std::vector<uint8_t> short_bytes(2051, 0);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(short_bytes.data(), 1, short_bytes.size(), f);
    std::fclose(f);
    std::string error;
    EXPECT_FALSE(PS1ExeParser::parse_file(path, error));
    EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");
    EXPECT_EQ(parse_error(short_bytes), "Buffer too small: 2051 bytes (minimum 2052 bytes)");

    const std::string missing = (dir / "missing.exe").string();
    EXPECT_FALSE(PS1ExeParser::parse_file(missing, error));
    EXPECT_EQ(error, "Failed to open file: " + missing);

    const std::string good = (dir / "good.exe").string();
    const std::vector<uint8_t> image = Image{}.bytes();
    f = std::fopen(good.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    // A successful parse without a warning must not touch the caller's string, not even to clear
    // it. Callers that reuse a string therefore have to empty it themselves.
    error = "untouched";
    auto exe = PS1ExeParser::parse_file(good, error);
    ASSERT_TRUE(exe);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(exe->text, std::vector<uint8_t>(4, 0x11));
    EXPECT_EQ(exe->header.s_addr, 0x801FFFF0u);

    // Larger than any image can be: judged by the header without reading the whole file.
    std::filesystem::resize_file(good, 2048 + 0x800000 + 1);
    EXPECT_FALSE(PS1ExeParser::parse_file(good, error));
    EXPECT_EQ(error, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 8390657");
    // A directory is expected to get past the open and fail at the read, which gives a different
    // message from the missing file above.
    EXPECT_FALSE(PS1ExeParser::parse_file(dir.string(), error));
    EXPECT_EQ(error, "Failed to read file");
    std::filesystem::remove_all(dir);

    Image longer;
    longer.extra = 1;
    EXPECT_EQ(parse_error(longer.bytes()),
              "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053");
}

TEST(PsxExeParser, HeaderChecksInOrder) {
    const char* bad_load =
        "Invalid load address 0x{}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 0x80000000-0x807FFFFF or "
        "KSEG1 0xA0000000-0xA07FFFFF";
    // Puts the address, written as eight upper-case hex digits, into the one gap of the shared
    // message.
    auto load_msg = [&](const char* addr) {
        std::string s = bad_load;
        return s.replace(s.find("{}"), 2, addr);
    };
    struct Case {
        const char* what;
        Image image;
        std::string expected;
    };
    // Builds an edited copy of the default image in place, so the table below can stay constant
    // with one entry per case.
    auto img = [](auto edit) {
        Image i;
        edit(i);
        return i;
    };
    // Where a case breaks several rules, the message shows which check comes first: with load
    // address and entry point both at 0x80800000, the load address is reported.
    const Case cases[] = {
        {"magic", img([](Image& i) { i.magic = "PS-X EXF"; }),
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic cut at zero", img([](Image& i) { i.magic = "MZ\0\0\0\0\0\0"; }),
         "Invalid magic identifier. Expected 'PS-X EXE', got 'MZ'"},
        {"load just past the window", img([](Image& i) { i.t_addr = i.pc0 = 0x80800000; }), load_msg("80800000")},
        {"load in scratchpad", img([](Image& i) { i.t_addr = 0x1F800000; }), load_msg("1F800000")},
        {"load in KSEG2", img([](Image& i) { i.t_addr = 0xC0000000; }), load_msg("C0000000")},
        {"empty payload", img([](Image& i) {
             // The four extra bytes bring the buffer up to the minimum of 2052. Without them the
             // complaint would be about the buffer, not about the empty payload in the header.
             i.t_size = 0;
             i.extra = 4;
         }),
         "Invalid file size: 0 bytes"},
        {"payload over 8 MiB", img([](Image& i) { i.t_size = 0x800004; }),
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"last word of KSEG0 RAM", img([](Image& i) { i.t_addr = i.pc0 = 0x807FFFFC; }), "OK "},
        {"overflow KSEG0", img([](Image& i) {
             // 0x807FFFFC + 8 = 0x80800004, one word too far. The case above ends exactly at
             // 0x80800000 and passes, so the end address is exclusive.
             i.t_addr = i.pc0 = 0x807FFFFC;
             i.t_size = 8;
         }),
         "Load region overflows RAM: 0x807FFFFC-0x80800004 (beyond 0x80800000)"},
        {"overflow KSEG1", img([](Image& i) {
             i.t_addr = i.pc0 = 0xA07FF000;
             i.t_size = 0x1004;
         }),
         "Load region overflows RAM: 0xA07FF000-0xA0800004 (beyond 0xA0800000)"},
        {"overflow KUSEG", img([](Image& i) {
             // 0x800000 bytes is the largest size that passes the size check, so here only the
             // start at 0x10 pushes the end past RAM.
             i.t_addr = i.pc0 = 0x00000010;
             i.t_size = 0x800000;
         }),
         "Load region overflows RAM: 0x00000010-0x00800010 (beyond 0x00800000)"},
        {"entry outside RAM", img([](Image& i) { i.pc0 = 0xBFC00000; }),
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry and load in different segments", img([](Image& i) { i.pc0 = 0xA0010000; }),
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an image has "
         "one link segment"},
        {"entry in KUSEG, load in KSEG0", img([](Image& i) { i.pc0 = 0x00010000; }),
         "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; an image has "
         "one link segment"},
        {"entry just past the payload", img([](Image& i) { i.pc0 = 0x80010004; }),
         "OK Warning: Entry point 0x80010004 is outside loaded range [0x80010000, 0x80010004). This may indicate "
         "overlay-based loading."},
        {"entry below the payload", img([](Image& i) { i.pc0 = 0x8000FFFC; }),
         "OK Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80010004). This may indicate "
         "overlay-based loading."},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.image.bytes()), c.expected) << c.what;
}

// A BSS region may overlap the payload only where the payload holds zeros, since clearing it would
// otherwise destroy loaded bytes. A region of size 0 is accepted at any address, one that starts
// before the payload is refused even here where the tail is zero, and the KSEG1 address 0xA0010008
// is treated as the same memory as 0x80010008.
TEST(PsxExeParser, ZeroInitialisedRegionAgainstThePayload) {
    struct Case {
        const char* what;
        uint32_t b_addr, b_size;
        bool nonzero_tail;
        std::string expected;
    };
    // Payload 0x80010000..0x80010010; the last 8 bytes are zero unless the case says otherwise.
    const Case cases[] = {
        {"after the payload", 0x80010010, 0x100, true, "OK "},
        {"empty region anywhere", 0x80000000, 0, true, "OK "},
        {"inside over zeros", 0x80010008, 0x100, false, "OK "},
        {"inside over zeros, other segment view", 0xA0010008, 0x100, false, "OK "},
        {"inside over a non-zero byte", 0x80010008, 0x100, true,
         "BSS section [0x80010008, 0x80010108) overlaps non-zero code/data [0x80010000, 0x80010010)"},
        {"before the payload", 0x8000FFF0, 0x20, false,
         "BSS section [0x8000FFF0, 0x80010010) begins before code [0x80010000, 0x80010010)"},
    };
    for (const Case& c : cases) {
        Image i;
        i.t_size = 16;
        i.b_addr = c.b_addr;
        i.b_size = c.b_size;
        std::vector<uint8_t> b = i.bytes();
        // Clears payload bytes 8 to 15, the part that a region starting at 0x80010008 covers. The
        // first eight keep the nonzero fill and must not matter to those cases.
        std::fill(b.begin() + 2048 + 8, b.end(), 0);
        // The very last payload byte, so a check that stops one byte early would miss it.
        if (c.nonzero_tail) b[2048 + 15] = 1;
        EXPECT_EQ(parse_error(b), c.expected) << c.what;
    }
}

// A count is taken when it is a multiple of 4, at most 4096, and leaves at least one word of
// payload: 4096 needs 4100 bytes, and 4 needs 8. Other counts do not fail the parse; the guard is
// just reported as 0. In the case with count 0 the image gets no guard block at all.
TEST(PsxExeParser, GuardCounts) {
    struct Case {
        uint32_t count, payload, expected;
    };
    const Case cases[] = {
        {4096, 4099, 0}, {4096, 4100, 4096}, {4096, 4096, 0}, {6, 100, 0},
        {4, 8, 4},       {4, 4, 0},          {0, 100, 0},     {4100, 8192, 0},
    };
    for (const Case& c : cases) {
        Image i;
        i.t_size = c.payload;
        i.guard = c.count;
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(i.bytes(), error);
        ASSERT_TRUE(exe) << error;
        EXPECT_EQ(exe->analysis_guard_bytes, c.expected) << "count " << c.count << " payload " << c.payload;
    }
    // The decoder on its own, where payload sizes need not be whole words.
    PS1ExeHeader h{};
    std::memcpy(h.guard_magic, "MRVXGRD1", 8);
    h.guard_count = 4096;
    EXPECT_EQ(Morvex::decode_analysis_guard_bytes(h, 4099), 0u);
    EXPECT_EQ(Morvex::decode_analysis_guard_bytes(h, 4100), 4096u);
    // The payload of 1 MiB is large enough for either count, so only the misaligned 6 and then the
    // changed magic can be the reason for 0.
    h.guard_count = 6;
    EXPECT_EQ(Morvex::decode_analysis_guard_bytes(h, 1u << 20), 0u);
    std::memcpy(h.guard_magic, "MRVXGRD2", 8);
    h.guard_count = 8;
    EXPECT_EQ(Morvex::decode_analysis_guard_bytes(h, 1u << 20), 0u);
}

// The payload ends at 0x80012800. A bound of 0x3000 is that size rounded up to a 4 KiB page and is
// accepted without changing anything; 0x3004 is neither the size nor its rounding. A smaller bound
// has to be a whole number of pages and must keep the entry point: 0x2000 ends at 0x80012000, so
// an entry at 0x80011FFC is the last word that still fits. 0x7F0004 would end at 0x80800004, past
// RAM.
TEST(PsxExeParser, StaticAnalysisBound) {
    struct Case {
        uint32_t n;
        uint32_t pc0;
        const char* expected;  // "" for success
        uint32_t t_size_after;
    };
    // Payload of 0x2800 bytes at 0x80010000 with a guard of 16 bytes.
    const Case cases[] = {
        {0, 0x80010000, "game.text_size must be nonzero", 0x2800},
        {6, 0x80010000, "game.text_size 0x6 is not instruction-aligned", 0x2800},
        {0x7F0004, 0x80010000, "game.text_size 0x7F0004 extends past PS1 RAM", 0x2800},
        {0x1000, 0x80012000, "game.text_size 0x1000 excludes entry_pc 0x80012000", 0x2800},
        {0x3000, 0x80010000, "", 0x2800},
        {0x3004, 0x80010000,
         "game.text_size 0x3004 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation",
         0x2800},
        {0x2800, 0x80012000, "", 0x2800},
        {0x1800, 0x80010000, "truncated game.text_size 0x1800 must be 4 KiB page-aligned", 0x2800},
        {0x2000, 0x80011FFC, "", 0x2000},
    };
    for (const Case& c : cases) {
        Image i;
        i.t_size = 0x2800;
        i.pc0 = c.pc0;
        i.guard = 16;
        std::string error;
        auto exe = PS1ExeParser::parse_buffer(i.bytes(), error);
        ASSERT_TRUE(exe) << error;
        ASSERT_EQ(exe->analysis_guard_bytes, 16u);
        // Emptied so that the comparison below sees only what the bound itself writes; for an
        // accepted bound that is nothing.
        error.clear();
        const bool ok = Morvex::apply_static_analysis_bound(*exe, c.n, error);
        EXPECT_EQ(ok, c.expected[0] == '\0') << std::hex << c.n;
        EXPECT_EQ(error, c.expected) << std::hex << c.n;
        // Header size and payload length must stay equal in all cases. A refused bound leaves both
        // as they were along with the guard of 16, and only a real cut, to 0x2000, drops the guard
        // to 0.
        EXPECT_EQ(exe->header.t_size, c.t_size_after) << std::hex << c.n;
        EXPECT_EQ(exe->text.size(), c.t_size_after) << std::hex << c.n;
        EXPECT_EQ(exe->analysis_guard_bytes, c.t_size_after == 0x2800 ? 16u : 0u) << std::hex << c.n;
    }
    Image i;
    i.t_size = 0x2800;
    std::string error;
    auto exe = PS1ExeParser::parse_buffer(i.bytes(), error);
    ASSERT_TRUE(exe);
    // Makes the payload disagree with the header, 100 bytes against 0x2800 = 10240. The bound of
    // 0x1000 would be fine for the original image, so the refusal comes from the mismatch alone.
    exe->text.resize(100);
    EXPECT_FALSE(Morvex::apply_static_analysis_bound(*exe, 0x1000, error));
    EXPECT_EQ(error, "cannot apply analysis bound: EXE payload is 100 bytes, header is 10240");
}

}  // namespace
