// Savestate container: header verdicts, section rules, slot names and folders, thumbnails, the
// menu picture, digests and the inactive entry points. Expected values are the format's own
// (magic, versions, lengths, texts, colours), never read back from the code under test.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/machine/machine.h"
#include "runtime/spu/spu.h"
#include "savestate/boot_state.h"
#include "savestate/inactive.h"
#include "savestate/savestate.h"
#include "savestate/savestate_menu.h"
#include "savestate/state_digest.h"
#include "tests/unit/scratch_dir.h"

namespace {

// One section as it lies in the file: a 16-byte record of id, flags and a 64-bit payload length,
// then the payload. The length is not kept here because payload.size() already gives it. Flags 1
// marks a compressed payload, 0 a stored one.
struct Section {
    uint32_t id, flags;
    std::vector<uint8_t> payload;
};

// Goes through memcpy because a field may sit at any byte offset, where a cast pointer could be
// misaligned. Does no bounds check.
uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed b.size().
void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Walks the section records behind the 36-byte header, taking their number from the header word at
// 28. Lengths are believed as they stand, so pass only images that were just written by the save
// functions, not the damaged ones built below.
std::vector<Section> parse(const std::vector<uint8_t>& img) {
    std::vector<Section> out;
    size_t pos = 36;
    for (uint32_t i = 0; i < rd32(img.data() + 28); ++i) {
        uint64_t len;
        std::memcpy(&len, img.data() + pos + 8, 8);
        out.push_back({rd32(img.data() + pos), rd32(img.data() + pos + 4),
                       std::vector<uint8_t>(img.begin() + pos + 16, img.begin() + pos + 16 + len)});
        // Moves past record and payload. With a first payload of 524 bytes the second record
        // starts at 36 + 16 + 524 = 576.
        pos += 16 + len;
    }
    return out;
}

// Inverse of parse: keeps the first 36 bytes of header and appends the given sections in order.
// Only the count at offset 28 is rewritten, so magic, version and the other header words stay as
// the caller left them.
std::vector<uint8_t> build(const std::vector<uint8_t>& header, const std::vector<Section>& secs) {
    std::vector<uint8_t> out(header.begin(), header.begin() + 36);
    wr32(out, 28, static_cast<uint32_t>(secs.size()));
    for (const Section& s : secs) {
        uint8_t rec[16];
        std::memcpy(rec, &s.id, 4);
        std::memcpy(rec + 4, &s.flags, 4);
        const uint64_t len = s.payload.size();
        std::memcpy(rec + 8, &len, 8);
        out.insert(out.end(), rec, rec + 16);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

// Makes a compressed payload: the raw length in four bytes, then a zlib stream. Used with section
// flags 1.
std::vector<uint8_t> deflate_payload(const std::vector<uint8_t>& raw) {
    // n is first the worst-case room for the stream. compress2 then sets it to the real length,
    // which is why the vector is resized afterwards.
    uLongf n = compressBound(raw.size());
    std::vector<uint8_t> out(4 + n);
    wr32(out, 0, static_cast<uint32_t>(raw.size()));
    compress2(out.data() + 4, &n, raw.data(), raw.size(), 1);
    out.resize(4 + n);
    return out;
}

// Starts a machine for each test and stops it afterwards. image() and loads() pass the same BIOS
// checksum 0x1234 and entry 0x80010000, so an untouched image has a matching header and a refused
// load comes from what the test changed.
class Savestate : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        MachineOptions m{};
        machine_start(&m, &cpu);
        cpu.pc = 0x80010000u;
    }
    void TearDown() override { machine_stop(); }

    // Saves the current machine and returns the file image; raw selects the writer that leaves
    // every section uncompressed. Tests change cpu or the machine first and then call this.
    std::vector<uint8_t> image(bool raw = false) {
        uint8_t* buf = nullptr;
        size_t len = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&cpu, 0x1234u, 0x80010000u, &buf, &len)
                           : boot_state_save_buffer(&cpu, 0x1234u, 0x80010000u, &buf, &len);
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(ok);
        std::vector<uint8_t> v(buf, buf + len);
        std::free(buf);
        return v;
    }
    // True only for a return value of exactly 1. The load is given the fixture's own cpu, so do
    // not count on its contents after a successful call.
    bool loads(const std::vector<uint8_t>& img) {
        return boot_state_load_buffer(img.data(), img.size(), 0x1234u, 0x80010000u, &cpu) == 1;
    }
};

// Checks the header words and the exact section order for both writers. The order is not
// ascending: 14 follows 16, and 20 comes last after 21. Later tests rely on it when they index the
// parsed list, where secs[2] is id 3 and secs[3] is id 4.
TEST_F(Savestate, ImagesCarryTheWriteOrderAndTheStoredSections) {
    for (bool raw : {false, true}) {
        const std::vector<uint8_t> img = image(raw);
        EXPECT_EQ(rd32(img.data()), 0x50535842u);
        EXPECT_EQ(rd32(img.data() + 4), 9u);
        // 0x2001E is 131102 in decimal, the form in which the header reasons print it.
        EXPECT_EQ(rd32(img.data() + 20), 0x2001Eu);
        EXPECT_EQ(rd32(img.data() + 24), 18u);
        std::vector<uint32_t> ids;
        for (const Section& s : parse(img)) {
            ids.push_back(s.id);
            // A raw image must have flags 0 throughout. In the other image only these ids are
            // checked here; the size rule for the rest has its own test.
            if (raw || s.id == 4 || s.id == 5 || s.id == 6 || s.id == 18 || s.id == 20) {
                EXPECT_EQ(s.flags, 0u) << s.id;
            }
        }
        EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20}));
    }
}

// The count is of leading bits equal to the sign bit, so ones count as well as zeros: 0xFFFF0000
// gives 16 for its ones and 0x00008000 gives 16 for its zeros. Both all-zero and all-one words
// give 32.
TEST_F(Savestate, LzcrIsWrittenAsTheLeadingBitCountOfLzcs) {
    const struct {
        uint32_t lzcs, lzcr;
    } cases[] = {{0, 32}, {0xFFFFFFFFu, 32}, {1, 31}, {0x80000000u, 1}, {0xFFFF0000u, 16}, {0x00008000u, 16}};
    for (const auto& c : cases) {
        cpu.gte_data[30] = c.lzcs;
        const std::vector<Section> secs = parse(image(true));
        // secs[0] is section 1, and the value is its word 98, at byte 392. Only gte_data[30] was
        // set, so the right count here must have been worked out from it.
        EXPECT_EQ(rd32(secs[0].payload.data() + 98 * 4), c.lzcr) << std::hex << c.lzcs;
    }
}

// Spoils six header words at once and expects one comma-joined text naming them all. Magic,
// checksum and entry print as eight hex digits; version, abi_tag and codegen_ver print in decimal.
TEST_F(Savestate, HeaderReasonsAreJoinedInCheckOrder) {
    std::vector<uint8_t> img = image(true);
    char why[256];
    wr32(img, 0, 0x11111111u);
    // 6 is the first version below the accepted range 7..9.
    wr32(img, 4, 6);
    wr32(img, 8, 0x99u);
    wr32(img, 12, 0x80020000u);
    wr32(img, 20, 7);
    wr32(img, 24, 17);
    EXPECT_EQ(boot_state_check_buffer(img.data(), img.size(), 0x1234u, 0x80010000u, why, sizeof why), 0);
    EXPECT_STREQ(why,
                 "magic=11111111(want 50535842),version=6(want 7..9),bios=00000099(want 00001234),"
                 "entry=80020000(want 80010000),abi_tag=7(want 131102),codegen_ver=17(want 18)");
    // One byte less than the 36-byte header. The length is judged first, so none of the spoiled
    // fields is named.
    EXPECT_EQ(boot_state_check_buffer(img.data(), 35, 0x1234u, 0x80010000u, why, sizeof why), 0);
    EXPECT_STREQ(why, "missing_or_truncated");
    // A file that differs only in RAM size names the sizes and nothing else.
    std::vector<uint8_t> ram = image(true);
    // The XOR flips just the RAM size bits of the word at offset 32. The image was written with 2
    // MiB, so the word now reads as 8 MiB.
    wr32(ram, 32, rd32(ram.data() + 32) ^ boot_state_ram_size_tag());
    // The version is wrong too, yet the expected text has no version reason: a RAM size difference
    // is reported in place of the joined list.
    wr32(ram, 4, 6);
    EXPECT_EQ(boot_state_check_buffer(ram.data(), ram.size(), 0x1234u, 0x80010000u, why, sizeof why), 0);
    EXPECT_STREQ(why, "main_ram=8MiB(want 2MiB)");
    // This word differs in more than the RAM size bits, so the general layout reason is expected
    // instead of two sizes.
    wr32(ram, 32, 0xDEADBEEFu);
    EXPECT_EQ(boot_state_check_buffer(ram.data(), ram.size(), 0x1234u, 0x80010000u, why, sizeof why), 0);
    EXPECT_STREQ(why, "enhancement_memory_layout_or_execution_profile");
}

// Each case changes one thing in a good image and states whether it must load. The three helpers
// work on copies of the parsed sections, so cases do not affect each other's input.
TEST_F(Savestate, SectionRulesDecideBeforeAnythingIsApplied) {
    const std::vector<uint8_t> good = image(true);
    const std::vector<Section> secs = parse(good);
    // Replaces the payload and flags of the section with this id. The payload is moved out on a
    // match, which is fine because each id occurs once in a written image.
    auto with = [&](uint32_t id, std::vector<uint8_t> payload, uint32_t flags = 0) {
        std::vector<Section> s = secs;
        for (Section& x : s)
            if (x.id == id) x = {id, flags, std::move(payload)};
        return build(good, s);
    };
    // Drops the section; build() lowers the count to fit, so the image is well formed and only the
    // absence is tested.
    auto without = [&](uint32_t id) {
        std::vector<Section> s;
        for (const Section& x : secs)
            if (x.id != id) s.push_back(x);
        return build(good, s);
    };
    // Appends behind the last section, so a second copy of an id comes after the first one has
    // been read.
    auto plus = [&](Section extra) {
        std::vector<Section> s = secs;
        s.push_back(std::move(extra));
        return build(good, s);
    };
    std::vector<uint8_t> v8 = without(18);
    // The copied header says version 9, under which a missing section 18 is refused. Version 8
    // makes the same set of sections acceptable.
    wr32(v8, 4, 8);
    std::vector<uint8_t> big(256, 7), small(255, 7);
    // The truncated case keeps 692 bytes: the header (36), section 1 whole (16 + 524), the record
    // of section 2 (16) and 100 bytes of its payload. The cut therefore falls inside a payload
    // whose record promises more.
    const struct {
        const char* name;
        std::vector<uint8_t> img;
        bool ok;
    } cases[] = {
        {"as written", good, true},
        {"version 8 without section 18", v8, true},
        {"version 9 without section 18", without(18), false},
        {"without section 16", without(16), true},
        {"without section 2", without(2), false},
        {"section 4 of 8 bytes", with(4, std::vector<uint8_t>(secs[3].payload.begin(), secs[3].payload.begin() + 8)),
         true},
        {"section 4 of 10 bytes", with(4, std::vector<uint8_t>(10, 0)), false},
        {"section 18 = 01 00 00 00", with(18, {1, 0, 0, 0}), true},
        {"section 18 = 02 00 00 00", with(18, {2, 0, 0, 0}), false},
        {"section 18 = 01 00 00 01", with(18, {1, 0, 0, 1}), false},
        {"second section 18", plus({18, 0, {0, 0, 0, 0}}), false},
        {"id 22 skipped", plus({22, 0, {1, 2, 3}}), true},
        {"id 0 skipped", plus({0, 0, {}}), true},
        {"id 22 with flags 2", plus({22, 2, {1, 2, 3}}), false},
        {"compressed section 3", with(3, deflate_payload(secs[2].payload), 1), true},
        {"compressed, stored length 0", with(3, std::vector<uint8_t>{0, 0, 0, 0, 0x78, 0x01}, 1), false},
        {"compressed, one byte short",
         with(
             3,
             [&] {
                 std::vector<uint8_t> p = deflate_payload(std::vector<uint8_t>(1023, 0));
                 // The stream really inflates to 1023 bytes while the prefix claims 1024, so the
                 // shortfall can be found only by inflating it.
                 wr32(p, 0, 1024);
                 return p;
             }(),
             1),
         false},
        {"truncated inside section 2", std::vector<uint8_t>(good.begin(), good.begin() + 36 + 16 + 524 + 16 + 100),
         false},
        {"header only, count 0",
         [&] {
             std::vector<uint8_t> h(good.begin(), good.begin() + 36);
             // A complete file that promises nothing: refused because required sections, such as
             // 2, are absent.
             wr32(h, 28, 0);
             return h;
         }(),
         false},
        {"header only, count 1",
         [&] {
             std::vector<uint8_t> h(good.begin(), good.begin() + 36);
             // Promises one section, but the data ends right after the header, before any record.
             wr32(h, 28, 1);
             return h;
         }(),
         false},
    };
    (void)big;
    (void)small;
    for (const auto& c : cases) EXPECT_EQ(loads(c.img), c.ok) << c.name;
}

TEST_F(Savestate, CompressionStartsAt256Bytes) {
    // Every section of a compressed image: the registers-and-counters sections are stored, the
    // rest are compressed exactly when their contents reach 256 bytes (the 253-byte DMA section is
    // stored, the 288-byte GPU section compressed).
    for (const Section& s : parse(image(false))) {
        // A compressed payload holds its raw length in its first four bytes; a stored one is its
        // own raw length. The threshold applies to the raw length, not to the compressed size.
        const uint64_t raw_len = s.flags == 1 ? rd32(s.payload.data()) : s.payload.size();
        const bool stored_kind = s.id == 4 || s.id == 5 || s.id == 6 || s.id == 18 || s.id == 19 || s.id == 20;
        EXPECT_EQ(s.flags, (!stored_kind && raw_len >= 256) ? 1u : 0u) << s.id << " of " << raw_len;
    }
}

TEST_F(Savestate, CompressedStreamsBeyondWhatTheIdAcceptsAreNotInflated) {
    const std::vector<uint8_t> good = image(true);
    std::vector<Section> secs = parse(good);
    // Section 3 promising 64 MiB: refused on the promise alone.
    std::vector<uint8_t> lie = deflate_payload(std::vector<uint8_t>(1024, 0));
    // The stream itself is a valid one of 1024 zeros; only the length prefix is false, at
    // 67,108,864 bytes.
    wr32(lie, 0, 64u * 1024 * 1024);
    secs[2] = {3, 1, lie};
    EXPECT_FALSE(loads(build(good, secs)));
}

// Slot paths depend on process-wide settings: the disc scope and the last savestate_configure
// call. The steps run in order, each configure call replacing the folder used by the calls after
// it.
TEST_F(Savestate, SlotNamesFoldersAndMigration) {
    test_util::ScratchDir dir("savestate_names");
    savestate_set_disc_scope(2);
    savestate_configure(dir.path.c_str(), 0x1111u, 0x80010000u, "", 0);
    char path[600];
    ASSERT_TRUE(savestate_slot_path(0, path, sizeof path));
    EXPECT_EQ(std::string(path), (dir / "state_80010000_disc2_slot00.pst").string());
    // Slots run from 0 to 11, so 12 is the first one refused.
    EXPECT_FALSE(savestate_slot_path(12, path, sizeof path));
    // Scope 0 takes the disc part out of the name again, as the slot 5 path below shows. Left at
    // 2, it would also leak into later tests.
    savestate_set_disc_scope(0);

    // A legacy file whose checksum is not the built-in BIOS's moves to scph1001, once.
    std::vector<uint8_t> legacy(36, 0);
    wr32(legacy, 0, 0x50535842u);
    wr32(legacy, 4, 9);
    // Offset 8 is the BIOS checksum. 0xABCD differs from both checksums given to
    // savestate_configure below.
    wr32(legacy, 8, 0xABCDu);
    std::ofstream(dir / "state_1A2B_slot03.pst", std::ios::binary).write(reinterpret_cast<char*>(legacy.data()), 36);
    const std::string root = dir.path.string() + "/";
    // Configuring with a BIOS folder name also migrates: it moves the old file and writes the
    // marker before returning. The root has a trailing slash here, and the resulting folder must
    // still have a single separator.
    savestate_configure(root.c_str(), 0x1111u, 0x80010000u, "openbios", 0x5555u);
    EXPECT_STREQ(savestate_dir(), (dir.path.string() + "/openbios").c_str());
    EXPECT_TRUE(std::filesystem::exists(dir / "scph1001/state_1A2B_slot03.pst"));
    std::ifstream marker(dir / ".pst_bios_isolated");
    std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "morvex-pst-bios-isolated-v1\nmoved=1\nskipped=0\n");
    ASSERT_TRUE(savestate_slot_path(5, path, sizeof path));
    EXPECT_EQ(std::string(path), dir.path.string() + "/openbios/state_80010000_slot05.pst");
    // A root that does not fit is refused, not cut.
    const std::string long_root = dir.path.string() + "/" + std::string(600, 'x');
    savestate_configure(long_root.c_str(), 0x1111u, 0x80010000u, "openbios", 0x5555u);
    // The openbios folder set earlier must not be used as a fallback either; after a refused root
    // no slot has a path.
    EXPECT_FALSE(savestate_slot_path(0, path, sizeof path));
}

TEST_F(Savestate, ThumbnailFileAndDisplayOff) {
    test_util::ScratchDir dir("savestate_thumb");
    savestate_configure(dir.path.c_str(), 0x1111u, 0x80010000u, "", 0);
    ASSERT_TRUE(savestate_capture_thumb(1));
    std::ifstream f(dir / "state_80010000_slot01.thumb", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 12 bytes of header (magic, width, height) and 128 x 96 pixels of 4 bytes: 12 + 49,152 =
    // 49,164.
    ASSERT_EQ(bytes.size(), 49164u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "PSTH");
    EXPECT_EQ(rd32(bytes.data() + 4), 128u);
    EXPECT_EQ(rd32(bytes.data() + 8), 96u);
    // A freshly started GPU has its display off: opaque black everywhere.
    for (size_t i = 12; i < bytes.size(); i += 4) ASSERT_EQ(rd32(bytes.data() + i), 0xFF000000u) << i;
    std::vector<uint32_t> px(128 * 96);
    EXPECT_TRUE(savestate_read_thumb(1, px.data(), 128, 96));
    // The caller's size must match the stored one; the picture is not scaled to 64 x 96.
    EXPECT_FALSE(savestate_read_thumb(1, px.data(), 64, 96));
}

TEST_F(Savestate, ThumbnailOf640By480SamplesEveryFifthPixel) {
    test_util::ScratchDir dir("savestate_thumb640");
    savestate_configure(dir.path.c_str(), 0x1111u, 0x80010000u, "", 0);
    // 640 x 480 interlaced: dot clock /4 over 2,560 clocks, lines 16..256 doubled.
    gpu_write_gp1(0x08000027u);
    // The range starts at clock 608 and ends at 3168. Its 2,560 clocks at 4 per pixel give 640
    // pixels.
    gpu_write_gp1(0x06000000u | 0x260u | ((0x260u + 2560u) << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x05000000u);
    // Bit 0 clear turns the display on. With it off the thumbnail would be plain black, as in the
    // test above.
    gpu_write_gp1(0x03000000u);
    std::vector<uint16_t> vram(1024 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = static_cast<uint16_t>((x % 32) | ((y % 32) << 5));
    // The pattern puts x % 32 in red and y % 32 in green, so horizontal neighbours always differ,
    // even at the wrap from 31 to 0. That is what lets the last check tell a sample at 5 * tx from
    // one a pixel further right.
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Confirms the register setup first; a different size would change the sampling step of 640 /
    // 128 = 480 / 96 = 5.
    ASSERT_EQ(info.width, 640u);
    ASSERT_EQ(info.height, 480u);
    ASSERT_TRUE(savestate_capture_thumb(2));
    std::vector<uint32_t> px(128 * 96);
    ASSERT_TRUE(savestate_read_thumb(2, px.data(), 128, 96));
    for (uint32_t ty = 0; ty < 96; ty += 7)
        for (uint32_t tx = 0; tx < 128; tx += 5) {
            // Thumbnail pixels are opaque, so the alpha bits are forced on before comparing.
            ASSERT_EQ(px[ty * 128 + tx], gpu_display_pixel_argb(&info, 5 * tx, 5 * ty) | 0xFF000000u)
                << tx << "," << ty;
            ASSERT_NE(px[ty * 128 + tx], gpu_display_pixel_argb(&info, 5 * tx + 1, 5 * ty) | 0xFF000000u);
        }
}

TEST_F(Savestate, MenuPictureWithoutFiles) {
    test_util::ScratchDir dir("savestate_menu");
    savestate_configure(dir.path.c_str(), 0x1111u, 0x80010000u, "", 0);
    const uint32_t* px = nullptr;
    // Starting at -1 shows that a closed menu writes 0 to the width instead of leaving it alone.
    int w = -1, h = -1;
    psx_savestate_menu_set_state(0, 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    psx_savestate_menu_set_state(1, 0);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Captures px by reference, so it reads whichever picture the latest overlay_image call
    // returned.
    auto at = [&](int x, int y) { return px[y * 640 + x]; };
    // "S" of the title at scale 2: row 0 of S is 1E (columns 1-4), so (26,14) is lit and (24,14) not.
    EXPECT_EQ(at(26, 14), 0xFFFFD24Du);
    EXPECT_EQ(at(24, 14), 0xFF171B25u);
    // "F7 MENU": row 0 of F is 7F, so its first column is lit.
    EXPECT_EQ(at(432, 18), 0xFFB8BDC8u);
    EXPECT_EQ(at(28, 58), 0xFFFFD24Du);   // the selected row's outline
    EXPECT_EQ(at(40, 70), 0xFF2B2830u);   // inside the selected row
    EXPECT_EQ(at(28, 172), 0xFF303746u);  // the second row's outline
    EXPECT_EQ(at(40, 184), 0xFF191D27u);
    EXPECT_EQ(at(0, 479), 0xFF171B25u);  // footer
    EXPECT_EQ(at(0, 200), 0xFF0F1118u);  // background
    const uint32_t built = psx_savestate_menu_rebuild_count();
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(psx_savestate_menu_rebuild_count(), built);  // unchanged: not redrawn
    // Three rows show a window of the slots. Slot 0 is outlined in the top row, 5 in the middle
    // and 11 in the bottom one, so the window stops at the ends of the list. Rows are 114 pixels
    // apart, with outlines at y = 58, 172 and 286.
    const struct { int slot, outlined_row; } windows[] = {{5, 1}, {11, 2}, {0, 0}};
    for (const auto& c : windows) {
        EXPECT_EQ(psx_savestate_menu_set_state(1, c.slot), c.slot);
        psx_savestate_menu_overlay_image(&px, &w, &h);
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(at(28, 58 + 114 * row), row == c.outlined_row ? 0xFFFFD24Du : 0xFF303746u) << c.slot;
    }
    // A slot past the end is clamped to 11, whereas a request for such a slot is refused.
    EXPECT_EQ(psx_savestate_menu_set_state(1, 40), 11);
    EXPECT_EQ(psx_texture_filter_from_ui(3), 3);
    // 4 lies outside the known filters and falls back to 0.
    EXPECT_EQ(psx_texture_filter_from_ui(4), 0);
    psx_savestate_menu_set_state(0, 0);
}

// The mode applies only when the variable is exactly "1"; with a trailing space the digests still
// cover SPU RAM.
TEST_F(Savestate, SpuRegistersOnlyModeNeedsExactlyOne) {
    const struct {
        const char* value;
        bool ram_counts;
    } cases[] = {{"1", false}, {"1 ", true}};
    for (const auto& c : cases) {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
        // Must follow each change of the variable, so that the digests take up the new value and
        // not the previous case's.
        state_digest_reset_env_for_test();
        const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest();
        // XOR with a non-zero value always changes the contents, whatever they were, so an
        // unchanged digest means RAM was left out.
        spu_get_ram_ptr()[0x2000] ^= 0x5A;
        EXPECT_EQ(netplay_spu_digest() != spu, c.ram_counts) << '"' << c.value << '"';
        EXPECT_EQ(netplay_aux_digest() != aux, c.ram_counts) << '"' << c.value << '"';
    }
    unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    state_digest_reset_env_for_test();
}

TEST_F(Savestate, CpuDigestSeesThePcOnlyWhenItIsNotZeroed) {
    CPUState a = cpu, b = cpu;
    a.pc = 0x80010000u;
    b.pc = 0x80020000u;
    NetplayCoreDigestParts pa, pb;
    netplay_core_digest_parts(&a, &pa);
    netplay_core_digest_parts(&b, &pb);
    EXPECT_NE(pa.cpu, pb.cpu);
    // The copies differ in pc alone. Once both are zero the digests must agree, which shows that
    // nothing else caused the earlier difference.
    a.pc = b.pc = 0;
    netplay_core_digest_parts(&a, &pa);
    netplay_core_digest_parts(&b, &pb);
    EXPECT_EQ(pa.cpu, pb.cpu);
    // pa still holds the previous result, so the zero must be written by this call.
    netplay_core_digest_parts(nullptr, &pa);
    EXPECT_EQ(pa.core, 0u);
}

TEST(SavestateInactive, RewindTitleBlockIsItsOwnFlag) {
    // Any non-zero argument is stored as 1.
    EXPECT_EQ(psx_rewind_set_title_blocked(5), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    psx_rewind_set_title_blocked(0);
    EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
    const char* why = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(0, 0, 0, 0, 0, &why), 1);
    EXPECT_STREQ(why, "stub");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
    CPUState src{}, dst{};
    src.pc = 0x80010000u;
    src.gpr[4] = 9;
    // Copies the registers but clears pc, so CPU states that differ only in pc give the same CPU
    // digest.
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.gpr[4], 9u);
    EXPECT_EQ(dst.pc, 0u);
}

}  // namespace

namespace {

// Keeps the text as a string of its own, so it stays valid after the callback returns.
struct Refusal {
    int op, slot;
    std::string text;
};
// Global because the callback is a plain function with no context argument. It outlives a test, so
// clear it before use.
std::vector<Refusal> g_refusals;
// A null text becomes an empty string, since building a std::string from null is undefined.
void note_refusal(int op, int slot, const char* text) { g_refusals.push_back({op, slot, text ? text : ""}); }

std::string status_json() {
    char buf[256];
    savestate_status_json(buf, sizeof buf);
    return buf;
}

}  // namespace

// Requests only queue work: an accepted one returns 1 and shows as pending, a refused one returns
// 0 and calls the refused link. In the reports op 0 is a save and op 1 a load.
TEST_F(Savestate, RequestsAreQueuedOrRefusedWithAReport) {
    SavestateFrontendLinks links{};
    links.refused = note_refusal;
    savestate_set_frontend_links(&links);
    g_refusals.clear();
    test_util::ScratchDir dir("savestate_requests");
    savestate_configure(dir.path.c_str(), 0x1111u, 0x80010000u, "", 0);
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    ASSERT_EQ(g_refusals.size(), 2u);
    EXPECT_EQ(g_refusals[0].op, 0);
    EXPECT_EQ(g_refusals[0].slot, 12);
    EXPECT_EQ(g_refusals[0].text, "There is no save slot 12");
    EXPECT_EQ(g_refusals[1].op, 1);
    // Neither refused request may leave anything in the queue.
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_request_save(11), 1);
    EXPECT_NE(status_json().find("\"pending\":1,"), std::string::npos) << status_json();
    EXPECT_NE(status_json().find("\"last_op\":\"save\",\"last_slot\":11"), std::string::npos) << status_json();
    savestate_set_title_blocked(1);  // drops the queued save
    // Slot 1 is valid, so this refusal comes from the title block alone.
    EXPECT_EQ(savestate_request_save(1), 0);
    EXPECT_EQ(g_refusals.back().text, "Save states are unavailable in this game mode");
    // Both settings outlive the test. A block left on would fail the rewind test, which expects
    // savestate_title_blocked() to be 0, and a link left in place would keep reporting into
    // g_refusals.
    savestate_set_title_blocked(0);
    savestate_set_frontend_links(nullptr);
}
