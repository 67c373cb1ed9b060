// Overlay capture: the store JSON and its commits and history, evidence kept across disc loads,
// and autocapture's gates, checked against a model of the format written here from scratch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cinttypes>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host_clock.h"
#include "platform/process.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/links/diag_links.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// ---- Model of the store format ----

uint64_t model_fnv(const std::string& bytes) {
    // Each byte is xored in before the multiplication and the product wraps modulo 2^64, so the
    // order and the unsigned type both matter. The loop reads unsigned char, otherwise bytes above
    // 127 would be sign-extended. Empty input returns the starting value.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Bits collect in acc and leave six at a time from the top. Older bits stay in acc, but the mask
// by 63 hides them. A single byte 0x4D gives 'T' (010011), leaves the two bits 01, and ends as
// "TQ==".
std::string model_b64(const uint8_t* p, size_t n) {
    const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        acc = (acc << 8) | p[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alpha[(acc >> bits) & 63];
        }
    }
    // A remainder of 2 or 4 bits is shifted left to fill a six-bit group with zeros; the padding
    // then brings the length to a multiple of four.
    if (bits) out += alpha[(acc << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

// What a test expects the store to report, keyed by RAM offset without segment bits. The set and
// the map iterate in ascending order, so the lists built from them come out sorted whatever order
// the test marked them in.
struct Evidence {
    std::set<uint32_t> executed;
    std::map<uint32_t, unsigned> entries;  // offset -> planes (1 kuseg, 2 kseg0, 4 kseg1)
};

// The segment base is ORed onto the offset, which works because RAM offsets never reach the top
// address bits: 0x11800 with base 0xA0000000 prints as "0xA0011800". An empty vector gives "[]".
std::string model_list(const std::vector<uint32_t>& v, uint32_t base) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        char b[24];
        std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? ", " : "", v[i] | base);
        s += b;
    }
    return s + "]";
}

// One entry of the store for the pages [start, start + pages * 4096).
std::string model_entry(uint32_t start, uint32_t pages, const uint8_t* ram, uint32_t ram_size, const Evidence& ev) {
    const uint32_t end = start + pages * 4096;
    // One word past the last page is included when RAM still has it. Two pages from 0x10000 end at
    // 0x12000 and get 4 guard bytes, so the size is 8196; a run that reaches the end of RAM gets
    // none.
    const uint32_t guard = end + 4 <= ram_size ? 4 : 0;
    std::vector<uint32_t> exec, disp, seg[3];
    // The upper bound includes the guard word, so an address just past the last page is still
    // listed in this entry.
    for (uint32_t a : ev.executed)
        if (a >= start && a < end + guard) exec.push_back(a);
    // An entry goes once into the general list and once into the list of each plane it was reached
    // through. With planes 1 | 4 it appears under kuseg and kseg1 but not kseg0.
    for (auto [a, planes] : ev.entries) {
        if (a < start || a >= end + guard) continue;
        disp.push_back(a);
        for (int p = 0; p < 3; ++p)
            if (planes & (1u << p)) seg[p].push_back(a);
    }
    char head[160];
    std::snprintf(head, sizeof head, "    \"load_addr\": \"0x%08X\",\n    \"size\": %u,\n    \"guard_bytes\": %u,\n",
                  0x80000000u | start, end - start + guard, guard);
    // The comparison is on whole text, so spacing, key order and line breaks here are part of the
    // format. The general dispatch list and the seeds are the same list, both written with kseg0
    // addresses whichever planes were used.
    return std::string("  {\n    \"schema\": \"morvex overlay capture v3\",\n") + head + "    \"bytes_b64\": \"" +
           model_b64(ram + start, end - start + guard) + "\",\n    \"executed_pcs\": " + model_list(exec, 0x80000000u) +
           ",\n    \"dispatch_entry_pcs\": " + model_list(disp, 0x80000000u) +
           ",\n    \"dispatch_entry_segments\": {\"kuseg\": " + model_list(seg[0], 0) +
           ", \"kseg0\": " + model_list(seg[1], 0x80000000u) + ", \"kseg1\": " + model_list(seg[2], 0xA0000000u) +
           "},\n    \"function_entry_pcs\": [],\n    \"seeds\": " + model_list(disp, 0x80000000u) + "\n  }";
}

std::string model_store(const std::vector<std::string>& entries) {
    std::string s = "[\n";
    for (size_t i = 0; i < entries.size(); ++i) s += (i ? ",\n" : "") + entries[i];
    return s + "\n]\n";
}

// The fixed width and upper case match the history file names. Because of the zero padding, text
// order equals numeric order, which the history test relies on when it sorts two names with min
// and max.
std::string hex16(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016" PRIX64, v);
    return b;
}

// Directory iteration has no defined order, so the names are sorted to allow direct comparison. A
// missing folder counts as an empty one, since the history folder need not exist yet.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Text after the last newline is dropped, so a record written without its final newline would show
// up as a missing line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// ---- Evidence held in the test's own bitmaps ----

struct Bitmaps {
    // The mask has one bit per 4 KiB page: 2 MiB is 512 pages, or 16 words. The other bitmaps have
    // one bit per 4-byte word of RAM, with the three segment planes laid end to end in one vector.
    std::vector<uint32_t> mask, dispatch, segments, executed;
    std::vector<uint8_t> ram;
    Evidence ev;
    explicit Bitmaps(uint32_t ram_size)
        : mask(ram_size / 4096 / 32),
          dispatch(CAPTURE_BITMAP_WORDS),
          segments(3 * CAPTURE_BITMAP_WORDS),
          executed(CAPTURE_BITMAP_WORDS),
          ram(ram_size) {
        // The i * 7 term repeats every 256 bytes, so all pages would look alike without the page
        // number added. With it page 16 starts with byte 0x10 and page 17 with 0x11, and a
        // snapshot taken from the wrong page is noticed.
        for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }
    // A bitmap word covers 32 instructions, or 128 bytes. Offset 0x10004 lands in word 512
    // (0x10004 >> 7), bit 1. The base selects a plane inside a longer vector.
    static void set(std::vector<uint32_t>& m, uint32_t off, size_t base = 0) {
        m[base + (off >> 7)] |= 1u << ((off >> 2) & 31);
    }
    void exec(uint32_t off) {
        set(executed, off);
        // Bitmap and model are updated together so that ev always describes what write() hands
        // over. The page bit is left alone: a test has to call page() itself, which lets it mark
        // pages without evidence and the reverse.
        ev.executed.insert(off);
    }
    void entry(uint32_t off, unsigned planes) {
        set(dispatch, off);
        for (int p = 0; p < 3; ++p)
            if (planes & (1u << p)) set(segments, off, p * CAPTURE_BITMAP_WORDS);
        ev.entries[off] = planes;
    }
    void page(uint32_t p) { mask[p / 32] |= 1u << (p % 32); }
    // The first argument is the number of mask words, not pages. The result is the hash of the
    // written content, or 0 when the write failed. The sequence number decides which snapshot is
    // the latest, so it must grow between writes that should replace the store.
    uint64_t write(const char* reason, uint64_t seq) {
        return write_and_commit_snapshot(static_cast<uint32_t>(mask.size()), mask.data(), dispatch.data(),
                                         segments.data(), executed.data(), ram.data(), reason, seq);
    }
};

class CaptureFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // RAM size and region floor are globals that outlive the fixture. They are saved here and
        // put back in TearDown so that other tests in the process don't inherit these values.
        ram_size_ = g_psx_ram_size;
        floor_ = g_overlay_region_floor;
        g_psx_ram_size = 2u << 20;
        // This puts the floor at the start of page 0x98, the boundary that the split case in
        // RunsAndWindows depends on.
        g_overlay_region_floor = 0x98000u;
        overlay_capture_files_reset();
        ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
        overlay_capture_configure_history(0, nullptr, nullptr);
    }
    void TearDown() override {
        overlay_capture_reset();
        overlay_capture_files_reset();
        g_psx_ram_size = ram_size_;
        g_overlay_region_floor = floor_;
    }
    std::string store() const { return (dir_.path / "overlay_captures.json").string(); }
    fs::path history() const { return dir_.path / "overlay_captures.json.d"; }
    std::string addendum() const {
        return exec_test::read_file((dir_.path / "overlay_captures.addendum.jsonl").string());
    }
    // Both folders are searched, because the store and the history copy are each written in their
    // own place and either could leave a temporary behind.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> t;
        for (const fs::path& d : {dir_.path, history()})
            for (const std::string& n : files_in(d))
                if (n.find(".tmp") != std::string::npos) t.push_back(n);
        return t;
    }
    test_util::ScratchDir dir_{"ovl_capture"};
    uint32_t ram_size_ = 0, floor_ = 0;
};

TEST_F(CaptureFiles, TwoMarkedPagesAtSixtyFourKiB) {
    Bitmaps b(2u << 20);
    b.page(16);
    b.page(17);
    b.exec(0x10000);
    b.exec(0x10004);
    b.exec(0x12000);  // the guard word belongs to the entry
    b.entry(0x10000, 2);
    // Leaving kseg0 out shows that the plane lists are kept apart: this offset must appear as
    // 0x00011800 and 0xA0011800, and not in the kseg0 list.
    b.entry(0x11800, 1 | 4);
    const uint64_t hash = b.write("autocap", 1);
    const std::string text = exec_test::read_file(store());
    EXPECT_EQ(text, model_store({model_entry(0x10000, 2, b.ram.data(), 2u << 20, b.ev)}));
    // These numbers are written out by hand so that a mistake shared by the model and the code
    // cannot hide: 2 * 4096 + 4 is 8196.
    EXPECT_NE(text.find("\"load_addr\": \"0x80010000\",\n    \"size\": 8196,\n    \"guard_bytes\": 4,"),
              std::string::npos);
    EXPECT_EQ(hash, model_fnv(text));
    EXPECT_EQ(files_in(history()), std::vector<std::string>{hex16(hash) + ".json"});
    EXPECT_EQ(exec_test::read_file((history() / (hex16(hash) + ".json")).string()), text);
}

TEST_F(CaptureFiles, RunsAndWindows) {
    struct Case {
        const char* name;
        std::vector<uint32_t> pages;                         // marked
        std::vector<uint32_t> executed;                      // offsets
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // expected (start, pages)
    };
    const uint32_t last = (2u << 20) / 4096 - 1;
    // When a run is split, the first instruction of the second part is also the guard word of the
    // first part. The expected entry at 0xF000 therefore lists 0x80010000 too, and so does the one
    // at 0x10000. The last page of a 2 MiB RAM is 511, so the run without a guard starts at
    // 0x1FE000.
    const Case cases[] = {
        {"no marked pages", {}, {}, {}},
        {"marked pages without evidence", {40, 41}, {}, {}},
        {"a run ending at the last page has no guard", {last - 1, last}, {(last - 1) * 4096}, {{(last - 1) * 4096, 2}}},
        {"a run across the overlay floor splits", {0x97, 0x98}, {0x97000, 0x98000}, {{0x97000, 1}, {0x98000, 1}}},
        {"a run across 64 KiB splits", {15, 16}, {0xF000, 0x10000}, {{0xF000, 1}, {0x10000, 1}}},
        {"evidence only in the guard word", {20}, {0x15000}, {{0x14000, 1}}},
        {"two separate runs", {30, 32}, {0x1E000, 0x20000}, {{0x1E000, 1}, {0x20000, 1}}},
    };
    // The file state is not reset between cases. A sequence that did not grow would leave the
    // previous case's store in place.
    uint64_t seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmaps b(2u << 20);
        for (uint32_t p : c.pages) b.page(p);
        for (uint32_t e : c.executed) b.exec(e);
        b.write(nullptr, seq++);
        std::vector<std::string> want;
        for (auto [start, pages] : c.entries) want.push_back(model_entry(start, pages, b.ram.data(), 2u << 20, b.ev));
        EXPECT_EQ(exec_test::read_file(store()), model_store(want));
    }
    // Pins the empty store as literal text, the form that the first two cases expect.
    EXPECT_EQ(model_store({}), "[\n\n]\n");
}

TEST_F(CaptureFiles, HistoryKeepsEachContentOnceAndDurableRecordsEachChange) {
    overlay_capture_configure_history(1, nullptr, "A B:C");
    // The two share RAM contents and page and differ in one executed offset, which is enough to
    // give them different hashes.
    Bitmaps a(2u << 20), b(2u << 20);
    a.page(0x100);
    a.exec(0x100000);
    b.page(0x100);
    b.exec(0x100004);
    const uint64_t ha = a.write(nullptr, 1);
    EXPECT_EQ(a.write(nullptr, 2), ha);  // same content: no new history file, no new record
    const uint64_t hb = b.write("autocap", 3);
    // Returning to earlier content finds its history file already there, yet it still adds a
    // record, because it differs from what the store held just before.
    EXPECT_EQ(a.write("preserve-outgoing", 4), ha);
    EXPECT_EQ(exec_test::read_file(store()), exec_test::read_file((history() / (hex16(ha) + ".json")).string()));
    EXPECT_EQ(files_in(history()),
              (std::vector<std::string>{hex16(std::min(ha, hb)) + ".json", hex16(std::max(ha, hb)) + ".json"}));
    const std::vector<std::string> lines = lines_of(addendum());
    ASSERT_EQ(lines.size(), 3u);
    // A null reason is recorded as "snapshot".
    const char* reasons[] = {"snapshot", "autocap", "preserve-outgoing"};
    const uint64_t hashes[] = {ha, hb, ha};
    // The record's sequence counts records and is independent of the number passed to write(): the
    // third record says 3 although its snapshot was written with 4. The session value lies between
    // the two checked parts and is left unchecked.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string& l = lines[i];
        EXPECT_EQ(l.rfind("{\"schema\":\"morvex overlay capture addendum v1\",\"game\":\"A_B_C\",\"session\":\"", 0),
                  0u);
        EXPECT_NE(l.find("\",\"sequence\":" + std::to_string(i + 1) + ",\"reason\":\"" + reasons[i] +
                         "\",\"fnv64\":\"" + hex16(hashes[i]) + "\",\"captures\":[{\"schema\":"),
                  std::string::npos);
        EXPECT_NE(l.find("\"captures\":[{\"schema\":\"morvex overlay capture v3\",\"load_addr\":\"0x80100000\","),
                  std::string::npos);
        EXPECT_EQ(l.substr(l.size() - 3), "}]}");
    }
}

TEST_F(CaptureFiles, DurableCopiesInThePersistentFolder) {
    const fs::path keep = dir_.path / "keep";
    fs::create_directories(keep);
    overlay_capture_configure_history(1, keep.string().c_str(), "");
    Bitmaps a(2u << 20);
    a.page(0x100);
    a.exec(0x100000);
    const uint64_t h = a.write("autocap", 1);
    const std::vector<std::string> copies = files_in(keep);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].rfind("UNKNOWN_", 0), 0u);
    // The suffix is 27 characters: 6 for "_0001_", 16 for the hash and 5 for ".json". What stands
    // between the game name and this suffix is not checked.
    EXPECT_EQ(copies[0].substr(copies[0].size() - 27), "_0001_" + hex16(h) + ".json");
    EXPECT_EQ(exec_test::read_file((keep / copies[0]).string()), exec_test::read_file(store()));
    const std::string line = addendum();
    // With a persistent folder the record uses schema v2 and ends with the path of the copy. The
    // addendum itself stays beside the store.
    EXPECT_NE(line.find("\"schema\":\"morvex overlay capture addendum v2\""), std::string::npos);
    EXPECT_NE(line.find(",\"snapshot\":\"" + (keep / copies[0]).string() + "\"}\n"), std::string::npos);
}

TEST_F(CaptureFiles, OlderSnapshotFinishingLateWritesOnlyItsHistory) {
    Bitmaps older(2u << 20), newer(2u << 20);
    older.page(0x100);
    older.exec(0x100000);
    newer.page(0x100);
    newer.exec(0x100008);
    // Sequence 7 is committed before sequence 5, as happens when two writers overtake each other.
    // The late one still returns its own hash and keeps its history file, but must not replace the
    // newer store.
    const uint64_t h7 = newer.write(nullptr, 7);
    const uint64_t h5 = older.write(nullptr, 5);
    EXPECT_NE(h5, 0u);
    EXPECT_EQ(model_fnv(exec_test::read_file(store())), h7);
    EXPECT_TRUE(fs::exists(history() / (hex16(h5) + ".json")));
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(CaptureFiles, FailedCommitAnswersZeroAndLeavesNoTemporary) {
    // A file cannot replace a folder of the same name, so this write fails at the commit rather
    // than at opening the temporary. That is the path on which a leftover temporary would be
    // possible.
    fs::create_directories(store());  // the store's name is taken by a folder
    Bitmaps a(2u << 20);
    a.page(0x100);
    a.exec(0x100000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.write(nullptr, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "morvex: ERROR: latest capture write failed: " + store() + "\n");
    EXPECT_TRUE(temporaries().empty());
    // A first write that cannot even open its temporary leaves nothing either.
    ASSERT_EQ(overlay_capture_set_path((dir_.path / "missing" / "s.json").string().c_str()), 1);
    EXPECT_EQ(a.write(nullptr, 2), 0u);
    EXPECT_FALSE(fs::exists(dir_.path / "missing"));
}

TEST_F(CaptureFiles, PathLength) {
    // 767 characters is the longest path accepted. A longer one is refused with 0 and leaves the
    // previous path in force, while a null pointer is a valid request for the default name.
    const std::string ok(767, 'a');
    EXPECT_EQ(overlay_capture_set_path(ok.c_str()), 1);
    EXPECT_EQ(overlay_capture_path(), ok);
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "morvex: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(overlay_capture_path(), ok);
    EXPECT_EQ(overlay_capture_set_path(nullptr), 1);
    EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
}

TEST_F(CaptureFiles, HistoryFolderIsPrivate) {
    Bitmaps a(2u << 20);
    a.page(0x100);
    a.exec(0x100000);
    ASSERT_NE(a.write(nullptr, 1), 0u);
    // Masking with perms::all keeps just the nine rwx bits, so a set-group-ID bit inherited from
    // the parent folder does not affect the result. The expected mode is 0700.
    EXPECT_EQ(fs::status(history()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// ---- Evidence across disc loads, on the live machine ----

void mark_exec(uint32_t off) {
    // Sets the same four kinds of evidence that page_has_evidence looks at. For 0x100010 the
    // instruction bit is word 0x2000, bit 4.
    g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    g_dirty_ram_dispatch_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
    // Plane 1 is kseg0, so code marked here is expected in the model with planes value 2.
    g_dirty_ram_dispatch_seg_bitmap[1][off >> 7] |= 1u << ((off >> 2) & 31);
    // One bit stands for a 4 KiB page and one word for 128 KiB, hence the shifts by 12 and 17:
    // 0x100010 gives word 8, bit 0.
    g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
}

bool page_has_evidence(uint32_t page) {
    // A page spans 32 bitmap words (4096 / 128). A leftover bit of any kind makes the answer true,
    // so a false result means the page was cleared in all the bitmaps that mark_exec writes.
    for (uint32_t w = page * 32; w < page * 32 + 32; ++w)
        if (g_dirty_ram_exec_pc_bitmap[w] || g_dirty_ram_dispatch_pc_bitmap[w] || g_dirty_ram_dispatch_seg_bitmap[1][w])
            return true;
    return (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u;
}

class CodeCapture : public exec_test::Exec {
protected:
    void SetUp() override {
        exec_test::Exec::SetUp();
        overlay_capture_reset();
        overlay_capture_files_reset();
        dirty_ram_exec_bitmaps_clear();
        ASSERT_EQ(overlay_capture_set_path(store().c_str()), 1);
        overlay_capture_configure_history(0, nullptr, nullptr);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override {
        overlay_capture_reset();
        overlay_capture_files_reset();
        dirty_ram_exec_bitmaps_clear();
        exec_test::Exec::TearDown();
    }
    // Enabling capture is not sufficient; the game must be marked as started and a load must then
    // arrive. That load may take a slot in the load table, so tests measure counts relative to
    // overlay_capture_count() taken afterwards.
    void start_game() {
        fntrace_restore_game_started(1);
        const uint8_t byte = 0;
        overlay_capture_on_dma(0x1FF000, 1, &byte);  // the load that makes capture active
        ASSERT_TRUE(overlay_capture_active());
    }
    std::string store() const { return (dir_.path / "overlay_captures.json").string(); }
    test_util::ScratchDir dir_{"ovl_code_capture"};
};

TEST_F(CodeCapture, NothingBeforeTheGameStarts) {
    mark_exec(0x100000);
    std::vector<uint8_t> bytes(2048, 1);
    overlay_capture_before_dma(0x100000, 2048);
    overlay_capture_on_dma(0x100000, 2048, bytes.data());
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_FALSE(overlay_capture_active());
    EXPECT_TRUE(page_has_evidence(0x100));
    // Waiting first ensures that a wrongly queued write would have reached the disk before the
    // file's absence is checked.
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(CodeCapture, DmaIntoAnExecutedPagePreservesAndClearsTheWholePage) {
    start_game();
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 0x3000; ++i) ram[0xFF000 + i] = static_cast<uint8_t>(i * 13);
    mark_exec(0x100010);  // the page the transfer lands in
    // The transfer covers 0x100400 to 0x100BFF, so this mark and the one at 0x100010 both lie
    // outside it. They must be cleared anyway, since clearing works on whole pages.
    mark_exec(0x100FFC);
    mark_exec(0xFF100);  // neighbours: in the snapshot through widening, kept live
    mark_exec(0x101200);
    // The address is given in kseg0 form here and as a plain offset in other tests; both have to
    // reach the same page.
    overlay_capture_before_dma(0x80100400, 2048);  // the middle of page 0x100
    EXPECT_FALSE(page_has_evidence(0x100));
    EXPECT_TRUE(page_has_evidence(0xFF));
    EXPECT_TRUE(page_has_evidence(0x101));
    overlay_capture_wait_pending();

    Evidence ev;
    ev.executed = {0xFF100, 0x100010, 0x100FFC, 0x101200};
    ev.entries = {{0xFF100, 2}, {0x100010, 2}, {0x100FFC, 2}, {0x101200, 2}};
    // The neighbours widen the snapshot to one entry of three pages, 0xFF to 0x101, although just
    // the middle one lost its live evidence.
    EXPECT_EQ(exec_test::read_file(store()), model_store({model_entry(0xFF000, 3, ram, g_psx_ram_size, ev)}));
}

TEST_F(CodeCapture, DmaIntoPagesWithoutCodePreservesNothing) {
    start_game();
    mark_exec(0x100000);
    overlay_capture_before_dma(0x102000, 0x1000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store()));
    EXPECT_TRUE(page_has_evidence(0x100));
}

TEST_F(CodeCapture, DmaPastTheEndOfRamIsCut) {
    start_game();
    const uint32_t last = g_psx_ram_size - 4096;
    mark_exec(last + 8);
    // The request runs far past the end of RAM, and what remains is the second half of the last
    // page. The mark at +8 lies before the transfer but in the same page, so it is preserved. The
    // expected entry has no guard word.
    overlay_capture_before_dma(last + 0x800, 0x10000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(page_has_evidence(last / 4096));
    Evidence ev;
    ev.executed = {last + 8};
    ev.entries = {{last + 8, 2}};
    EXPECT_EQ(exec_test::read_file(store()),
              model_store({model_entry(last, 1, memory_get_ram_ptr(), g_psx_ram_size, ev)}));
}

TEST_F(CodeCapture, LoadTableKeepsOneCopyPerOffset) {
    start_game();
    const uint32_t base = overlay_capture_count();
    std::vector<uint8_t> a(64, 0x11), b(64, 0x22);
    auto crc_of = [](const std::vector<uint8_t>& region) {
        return static_cast<uint32_t>(crc32(0L, region.data(), static_cast<uInt>(region.size())));
    };
    // Mirrors the range starting at 0x20000 as the CRC should see it. Bytes that no load has
    // covered count as zero.
    std::vector<uint8_t> region(256, 0);
    overlay_capture_on_dma(0x20040, 64, a.data());
    overlay_capture_on_dma(0x20040, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), base + 1);
    std::copy(a.begin(), a.end(), region.begin() + 0x40);
    EXPECT_EQ(overlay_capture_get_region_crc(0x20000, 256), crc_of(region));
    // The same offset with different bytes replaces the held copy, so the count stays put while
    // the CRC changes.
    overlay_capture_on_dma(0x20040, 64, b.data());
    EXPECT_EQ(overlay_capture_count(), base + 1);
    std::copy(b.begin(), b.end(), region.begin() + 0x40);
    EXPECT_EQ(overlay_capture_get_region_crc(0x20000, 256), crc_of(region));
    // A load starting before the range is ignored; one running past its end is cut.
    overlay_capture_on_dma(0x1FFF0, 64, a.data());
    // This load ends at 0x20120, 32 bytes past the range, so its first 32 bytes count. The one
    // before it reaches 0x2002F, inside the range, and still adds nothing because it starts below.
    overlay_capture_on_dma(0x200E0, 64, a.data());
    std::copy(a.begin(), a.begin() + 32, region.begin() + 0xE0);
    EXPECT_EQ(overlay_capture_get_region_crc(0x20000, 256), crc_of(region));
}

TEST_F(CodeCapture, LoadTableIsBounded) {
    start_game();
    std::vector<uint8_t> big(CAPTURE_LOAD_TABLE_BYTES_MAX + 1, 3), small(4, 1);
    const uint32_t base = overlay_capture_count();
    overlay_capture_on_dma(0x30000, static_cast<uint32_t>(big.size()), big.data());
    EXPECT_EQ(overlay_capture_count(), base);
    // Distinct offsets are needed because a repeated one would reuse its slot. Starting at base,
    // the table fills up and the surplus loads must be dropped without disturbing the count.
    for (uint32_t i = base; i < CAPTURE_LOAD_TABLE_MAX + 10; ++i) overlay_capture_on_dma(i * 4, 4, small.data());
    EXPECT_EQ(overlay_capture_count(), CAPTURE_LOAD_TABLE_MAX);
}

TEST_F(CodeCapture, PreserveQueueIsBoundedAndAFullQueueWritesAtOnce) {
    start_game();
    // The writer is held inside its first write: that item's temporary is a FIFO, whose opening
    // for writing waits until this test opens it for reading.
    CaptureSnapshot* held = capture_snapshot_create(0, 0);
    ASSERT_NE(held, nullptr);
    // The name has to match the temporary that the writer will open: store path, process id,
    // snapshot sequence. It is built before the push, after which the snapshot belongs to the
    // queue and must not be touched.
    const std::string fifo = store() + "." + std::to_string(psx_process_id()) + "." +
                             std::to_string(held->sequence) + ".tmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(preserve_queue_push(held), 1);
    while (overlay_capture_preserve_queued() != 0) psx_host_sleep_ms(1);

    // Pages 64 KiB apart, so that widening never reaches a neighbour's evidence.
    uint32_t queued[CAPTURE_PRESERVE_QUEUE_MAX + 1] = {};
    // Runs one time more than the queue has room for. The counts are stored and compared after the
    // writer is released, so that a mismatch is never reported while the writer thread is still
    // blocked.
    for (uint32_t i = 0; i <= CAPTURE_PRESERVE_QUEUE_MAX; ++i) {
        const uint32_t page = 0x100000 + i * 0x10000;
        mark_exec(page + 0x10);
        overlay_capture_before_dma(page, 2048);
        queued[i] = overlay_capture_preserve_queued();
    }
    // The queue's writer is still stuck at this point, so a store that exists now can only have
    // been written by the calling thread.
    const bool store_written_while_held = fs::exists(store());
    std::string store_text = store_written_while_held ? exec_test::read_file(store()) : "";

    std::FILE* reader = std::fopen(fifo.c_str(), "rb");  // releases the writer
    if (reader) {
        // The pipe is drained to its end. Closing it earlier could break the writer's output, and
        // not reading could block the writer once the pipe is full.
        char sink[4096];
        while (std::fread(sink, 1, sizeof sink, reader) > 0) {
        }
        std::fclose(reader);
    }
    overlay_capture_wait_pending();

    for (uint32_t i = 0; i < CAPTURE_PRESERVE_QUEUE_MAX; ++i) EXPECT_EQ(queued[i], i + 1) << i;
    EXPECT_EQ(queued[CAPTURE_PRESERVE_QUEUE_MAX], CAPTURE_PRESERVE_QUEUE_MAX);
    // The snapshot the queue could not take was written at once, and the queued ones, older,
    // left the store as it was when they finished later.
    const uint32_t last = 0x100000 + CAPTURE_PRESERVE_QUEUE_MAX * 0x10000;
    Evidence ev;
    ev.executed = {last + 0x10};
    ev.entries = {{last + 0x10, 2}};
    const std::string expected = model_store({model_entry(last, 1, memory_get_ram_ptr(), g_psx_ram_size, ev)});
    EXPECT_TRUE(store_written_while_held);
    EXPECT_EQ(store_text, expected);
    // The queued snapshots have lower sequence numbers than the one written directly, so finishing
    // after it must not change the store.
    EXPECT_EQ(exec_test::read_file(store()), expected);
    EXPECT_EQ(overlay_capture_preserve_queued(), 0u);
    for (const std::string& n : files_in(dir_.path)) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(CodeCapture, ShutdownWriteHoldsAllLiveEvidence) {
    EXPECT_EQ(overlay_capture_write_json(), 0u);  // not active yet
    start_game();
    mark_exec(0x120000);
    // The write is complete when this returns, so the store is read straight away without waiting
    // for the preserve queue.
    const uint64_t h = overlay_capture_write_json();
    ASSERT_NE(h, 0u);
    const std::string text = exec_test::read_file(store());
    EXPECT_EQ(h, model_fnv(text));
    Evidence ev;
    ev.executed = {0x120000};
    ev.entries = {{0x120000, 2}};
    EXPECT_EQ(text, model_store({model_entry(0x120000, 1, memory_get_ram_ptr(), g_psx_ram_size, ev)}));
}

// ---- Autocapture ----

uint64_t s_now_ms = 0;
uint64_t fake_clock(void) { return s_now_ms; }

int s_requests = 0, s_accept = 1, s_busy = 0;
int fake_configured(void) { return 1; }
// Refused requests are counted too, which lets the retry test see each attempt.
int fake_request(void) {
    ++s_requests;
    return s_accept;
}
int fake_busy(void) { return s_busy; }
const CodeProvider kProvider = {"fake", fake_configured, fake_request, fake_busy, nullptr};

class Autocapture : public CodeCapture {
protected:
    void SetUp() override {
        CodeCapture::SetUp();
        s_now_ms = 1000000;
        s_requests = 0;
        s_accept = 1;
        s_busy = 0;
        // The first call of frame() therefore runs as frame 1001, the origin of all frame numbers
        // expected below.
        s_frame_count = 1000;
        overlay_autocapture_reset(fake_clock, &kProvider);
        overlay_autocapture_set_enabled(1);
        start_game();
    }
    void TearDown() override {
        overlay_autocapture_reset(nullptr, nullptr);
        CodeCapture::TearDown();
    }
    // One frame later (and `ms` later), with this much interpreter work since the last frame.
    void frame(uint64_t dispatches, uint64_t insns, uint64_t ms = 16) {
        // The work counters are running totals, and the tick derives the work done from their
        // growth. Frame, clock and counters must all be advanced before the tick.
        ++s_frame_count;
        s_now_ms += ms;
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
        overlay_autocapture_tick();
    }
    int writer_state() {
        int state = -1;
        // The states as used here are 0 for idle, 1 for a running writer and 2 for a finished one
        // that waits to be joined.
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state;
    }
    // Waits for the writer thread, then runs the one frame that joins it.
    void settle() {
        while (writer_state() == 1) psx_host_sleep_ms(1);
        // Joining costs a frame and 16 ms, which shifts the later arithmetic: a snapshot started
        // at frame 1361 is joined at 1362.
        if (writer_state() == 2) frame(0, 0);
    }
};

TEST_F(Autocapture, NotConfiguredEndsAtTheDisabledGate) {
    overlay_autocapture_set_enabled(0);
    mark_exec(0x100000);
    // 200 frames cover more than one sampling interval with work far above both thresholds, so the
    // switch alone must be what holds the snapshot back.
    for (int i = 0; i < 200; ++i) frame(1000, 1000000);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
    EXPECT_EQ(writer_state(), 0);
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(Autocapture, ThresholdsOfASnapshot) {
    mark_exec(0x100000);
    frame(0, 0);  // frame 1001: the first sample
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    // Samples come every 120 frames; 127 dispatches and 99,999 instructions are not enough.
    for (int i = 0; i < 119; ++i) frame(0, 0);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    // This is frame 1121, 120 after the first sample, with both counts one below their thresholds.
    frame(127, 99999);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    uint64_t delta = 0;
    overlay_autocapture_get_status(nullptr, nullptr, &delta);
    EXPECT_EQ(delta, 127u);
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    EXPECT_EQ(writer_state(), 0);
    EXPECT_TRUE(page_has_evidence(0x100));
    // 128 dispatches take a snapshot and start a new epoch.
    for (int i = 0; i < 119; ++i) frame(0, 0);
    frame(128, 0);
    // The writer may already have finished, so the state is compared with idle and not with
    // running.
    EXPECT_NE(writer_state(), 0);
    EXPECT_FALSE(page_has_evidence(0x100));
    settle();
    EXPECT_EQ(s_requests, 1);
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u);
    EXPECT_TRUE(fs::exists(store()));
    // 100,000 instructions alone suffice as well, once the rate limit has passed.
    for (int i = 0; i < 300; ++i) frame(0, 0);
    mark_exec(0x100004);
    // The 2,000 ms step makes a sample due even though this frame, 1543, is off the 120-frame
    // schedule (1481, 1601).
    frame(0, 100000, 2000);
    EXPECT_NE(writer_state(), 0);
    settle();
    EXPECT_EQ(s_requests, 2);
}

TEST_F(Autocapture, SnapshotsAreRateLimitedAndFutileRequestsBackOff) {
    // Frame at which the next snapshot starts (0: none within `frames`); then its write is joined.
    auto next_snapshot = [&](uint64_t frames, uint64_t ms_per_frame) -> uint64_t {
        // The previous snapshot cleared the live evidence, so it must be marked again each time.
        mark_exec(0x100000);  // the same evidence each time: the same store content
        for (uint64_t n = 0; n < frames; ++n) {
            frame(200, 0, ms_per_frame);
            if (writer_state() != 0) {
                // Taken before settle(), which runs one more frame.
                const uint64_t at = s_frame_count;
                settle();
                return at;
            }
        }
        return 0;
    };
    EXPECT_EQ(next_snapshot(1, 2000), 1001u);
    ASSERT_EQ(s_requests, 1);
    // At least 300 frames later; samples come every 120 frames from 1001.
    EXPECT_EQ(next_snapshot(400, 1), 1361u);
    uint32_t mult = 0, futile = 0;
    overlay_autocapture_get_futility(&mult, &futile);
    EXPECT_EQ(mult, 2u);  // same content, no new native function: futile
    EXPECT_EQ(futile, 1u);
    // After a futile request 600 frames from its frame (1362): the sample at 1961 is too early.
    EXPECT_EQ(next_snapshot(800, 1), 2081u);
    // Slow frames: 5,000 ms times the multiplier (4 now) end the limit first, 10 frames later.
    EXPECT_EQ(next_snapshot(100, 2000), 2092u);
    for (int i = 0; i < 10; ++i) {
        // The jump exceeds even the largest wait, 5,000 ms times 128, so a single frame is enough
        // for each round.
        s_now_ms += 10000000;
        EXPECT_NE(next_snapshot(1, 2000), 0u);
    }
    overlay_autocapture_get_futility(&mult, &futile);
    // The multiplier doubles with each futile round, from 2 through 4 and 8, and stops at 128. The
    // count goes on: three rounds above and ten in the loop make 13. No further provider request
    // is made for unchanged content.
    EXPECT_EQ(mult, 128u);
    EXPECT_EQ(futile, 13u);
    EXPECT_EQ(s_requests, 1);
}

TEST_F(Autocapture, RefusedRequestsAndFailedWritesRetryOnSchedule) {
    s_accept = 0;
    mark_exec(0x100000);
    frame(200, 0, 2000);
    settle();
    const uint64_t joined = s_frame_count;
    EXPECT_EQ(s_requests, 1);
    std::vector<uint64_t> at;
    for (int i = 0; i < 200 && at.size() < 3; ++i) {
        const int before = s_requests;
        frame(0, 0);
        if (s_requests != before) at.push_back(s_frame_count);
    }
    ASSERT_EQ(at.size(), 3u);
    // The waits grow by 6 frames after each refusal. With the join at frame 1002 the attempts fall
    // on 1008, 1020 and 1038.
    EXPECT_EQ(at[0] - joined, 6u);
    EXPECT_EQ(at[1] - at[0], 12u);
    EXPECT_EQ(at[2] - at[1], 18u);
    s_accept = 1;
    // Long enough to reach the next attempt, which is now accepted. One trigger is counted for the
    // whole series, since refused attempts do not count.
    for (int i = 0; i < 30; ++i) frame(0, 0);
    int pending = -1;
    uint32_t triggers = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, nullptr);
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(triggers, 1u);

    // A store that cannot be written: retried 6, 12 and 18 frames after each failure.
    ASSERT_EQ(overlay_capture_set_path((dir_.path / "no" / "such" / "s.json").string().c_str()), 1);
    mark_exec(0x100004);
    // Moves the clock beyond the rate limit so that the very next frame may take a snapshot.
    s_now_ms += 100000;
    frame(200, 0);
    ASSERT_NE(writer_state(), 0);
    std::vector<uint64_t> waits;
    uint64_t failed_at = 0;
    for (int i = 0; i < 200 && waits.size() < 3; ++i) {
        while (writer_state() == 1) psx_host_sleep_ms(1);
        frame(0, 0);
        const std::string gate = overlay_autocapture_gate_name();
        // The wait is measured from the frame that joins the failed write, not from the one that
        // started it. The loop lets the writer finish before each frame, so thread timing cannot
        // change the counts.
        if (gate == "write-join") failed_at = s_frame_count;
        if (gate == "write-retry" && writer_state() != 0) waits.push_back(s_frame_count - failed_at);
    }
    EXPECT_EQ(waits, (std::vector<uint64_t>{6, 12, 18}));
    // Shutdown hands the held job to the preserve writer, which gives up after its retries.
    while (writer_state() == 1) psx_host_sleep_ms(1);
    // Joins the fourth failure. The job is kept for another retry, which is the state that
    // shutdown must find.
    frame(0, 0);
    int held = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &held, nullptr, nullptr, nullptr);
    ASSERT_EQ(held, 1);
    overlay_autocapture_shutdown();
    testing::internal::CaptureStderr();
    overlay_capture_wait_pending();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "morvex: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
}

}  // namespace
