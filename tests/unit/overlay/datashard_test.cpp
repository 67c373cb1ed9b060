// Data shards: recording a call, replaying it, the PDS1 files and the files that are refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/overlay/overlay_datashard.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kKey = 0x80012340u;

// ---- A PDS1 file written from the layout, independently of the module ----

struct Rng {
    uint32_t start, length;
};

void put(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

std::string pds1(uint32_t key, uint64_t cycles, const uint32_t args[4], const uint32_t regs[19],
                 const std::vector<Rng>& reads, const std::string& read_bytes, const std::vector<Rng>& writes,
                 const std::string& write_bytes) {
    std::string s = "PDS1";
    put(&s, key);
    put(&s, static_cast<uint32_t>(cycles));
    put(&s, static_cast<uint32_t>(cycles >> 32));
    put(&s, static_cast<uint32_t>(reads.size()));
    put(&s, static_cast<uint32_t>(writes.size()));
    put(&s, static_cast<uint32_t>(read_bytes.size()));
    put(&s, static_cast<uint32_t>(write_bytes.size()));
    for (int i = 0; i < 4; ++i) put(&s, args[i]);
    for (int i = 0; i < 19; ++i) put(&s, regs[i]);
    for (const Rng& r : reads) {
        put(&s, r.start);
        put(&s, r.length);
    }
    s += read_bytes;
    for (const Rng& r : writes) {
        put(&s, r.start);
        put(&s, r.length);
    }
    return s + write_bytes;
}

std::string file_name(uint32_t key, const std::string& read_bytes) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(read_bytes.data()), static_cast<uInt>(read_bytes.size())));
    return ovl_test::hex8(key) + "_" + ovl_test::hex8(crc) + ".dss";
}

uint64_t stat(const char* member) {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    const std::string s(buf), key = std::string("\"") + member + "\":";
    const size_t at = s.find(key);
    return at == std::string::npos ? ~0ull : std::stoull(s.substr(at + key.size()));
}

class DataShards : public exec_test::Exec {
protected:
    void SetUp() override {
        exec_test::Exec::SetUp();
        ds_reset();
        ds_init(dir_.path.string().c_str(), "GAME");
        ds_set_enabled(1);
        cpu.gpr[4] = 1;
        cpu.gpr[5] = 2;
        cpu.gpr[6] = 3;
        cpu.gpr[7] = 4;
        cpu.gpr[29] = 0x801FFE00u;
        cpu.gpr[31] = 0x80015550u;
    }
    void TearDown() override {
        ds_reset();
        exec_test::Exec::TearDown();
    }
    fs::path shards() const { return dir_.path / "GAME" / "datashards"; }
    uint8_t* ram() { return memory_get_ram_ptr(); }
    uint8_t* scratch() { return memory_get_scratchpad_ptr(); }

    // The recorded call: reads 4 bytes at 0x10000, writes 4 bytes at 0x20000 and 2 of the
    // scratchpad at 0x10, leaves v0 and takes 5,000 cycles.
    void record_call() {
        ram()[0x10000] = 0xAA;
        ram()[0x10001] = 0xBB;
        ram()[0x10002] = 0xCC;
        ram()[0x10003] = 0xDD;
        ASSERT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        ASSERT_EQ(g_ds_recording, 1);
        ds_note_read(0x80010000u, 4);
        ds_note_write(0x80020000u, 4);
        ram()[0x20000] = 0x11;
        ram()[0x20001] = 0x22;
        ram()[0x20002] = 0x33;
        ram()[0x20003] = 0x44;
        ds_note_write(0x1F800010u, 2);
        scratch()[0x10] = 0x55;
        scratch()[0x11] = 0x66;
        psx_cyc_charge(5000);
        psx_cyc_batch_flush();
        cpu.gpr[2] = 0x12345678u;
        cpu.hi = 7;
        psx_datashard_ret(&cpu);
        ASSERT_EQ(g_ds_recording, 0);
    }
    void forget_results() {
        std::memset(ram() + 0x20000, 0, 4);
        std::memset(scratch() + 0x10, 0, 2);
        cpu.gpr[2] = 0;
        cpu.hi = 0;
        cpu.pc = 0;
    }
    test_util::ScratchDir dir_{"ovl_shards"};
};

TEST_F(DataShards, ReplayWritesRamAndScratchpadAndRegisters) {
    record_call();
    forget_results();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(cpu.pc, 0x80015550u);
    EXPECT_EQ(cpu.gpr[2], 0x12345678u);
    EXPECT_EQ(cpu.hi, 7u);
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0x20000, ram() + 0x20004), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(scratch()[0x10], 0x55);  // 0x1F800000 plus the offset
    EXPECT_EQ(scratch()[0x11], 0x66);
    EXPECT_EQ(stat("replays"), 1u);
    EXPECT_EQ(stat("bytes_replayed"), 6u);
    EXPECT_EQ(stat("cyc_credited"), 5000u);
}

TEST_F(DataShards, ReplayIsRefusedWhenArgumentsOrReadBytesDiffer) {
    record_call();
    forget_results();
    cpu.gpr[4] = 9;  // a0 differs
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_EQ(g_ds_recording, 1);
    psx_datashard_ret(&cpu);  // an empty call of its own
    EXPECT_EQ(ram()[0x20000], 0);
    cpu.gpr[4] = 1;
    ram()[0x10002] = 0xCD;  // one read byte changed
    const uint64_t fails = stat("verify_fail");
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
    EXPECT_GT(stat("verify_fail"), fails);
    EXPECT_EQ(ram()[0x20000], 0);
    EXPECT_EQ(stat("replays"), 0u);
    // Another key with the same arguments is never replayed from this key's shard.
    psx_datashard_ret(&cpu);
    ram()[0x10002] = 0xCC;
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey + 0x100), 0);
}

TEST_F(DataShards, RecordedFileFollowsTheLayout) {
    record_call();
    const uint32_t args[4] = {1, 2, 3, 4};
    uint32_t regs[19];
    for (int i = 0; i < 15; ++i) regs[i] = cpu.gpr[i + 1];
    regs[15] = cpu.gpr[24];
    regs[16] = cpu.gpr[25];
    regs[17] = 7;
    regs[18] = cpu.lo;
    const std::string reads("\xAA\xBB\xCC\xDD", 4);
    const std::string want = pds1(kKey, 5000, args, regs, {{0x10000, 4}}, reads, {{0x20000, 4}, {0x800010, 2}},
                                  std::string("\x11\x22\x33\x44\x55\x66", 6));
    EXPECT_EQ(exec_test::read_file((shards() / file_name(kKey, reads)).string()), want);
    EXPECT_EQ(fs::status(shards()).permissions() & fs::perms::all, fs::perms::owner_all);
    // A later run loads it at the key's first entry.
    ds_reset();
    ds_init(dir_.path.string().c_str(), "GAME");
    ds_set_enabled(1);
    forget_results();
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(ram()[0x20003], 0x44);
    EXPECT_EQ(stat("shards"), 1u);
}

TEST_F(DataShards, RangesFollowTheBytesAndPages) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, std::pair<uint32_t, uint32_t>>> ops;  // 'r'/'w', address, length
        std::vector<Rng> reads, writes;
    };
    const Case cases[] = {
        {"adjacent pages make one range", {{'r', {0x80010FFEu, 4}}}, {{0x10FFE, 4}}, {}},
        {"a page between makes two",
         {{'r', {0x80010FFEu, 2}}, {'r', {0x80012000u, 2}}},
         {{0x10FFE, 2}, {0x12000, 2}},
         {}},
        {"written then read is no read", {{'w', {0x80030000u, 4}}, {'r', {0x80030000u, 4}}}, {}, {{0x30000, 4}}},
        {"read then written is both",
         {{'r', {0x80030000u, 2}}, {'w', {0x80030000u, 4}}},
         {{0x30000, 2}},
         {{0x30000, 4}}},
        {"the BIOS ROM is ignored", {{'r', {0xBFC00000u, 4}}, {'r', {0x80040000u, 2}}}, {{0x40000, 2}}, {}},
    };
    uint32_t key = 0x80100000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key += 4;
        ASSERT_EQ(psx_datashard_enter(&cpu, key), 0);
        for (const auto& [op, at] : c.ops) (op == 'r' ? ds_note_read : ds_note_write)(at.first, at.second);
        psx_datashard_ret(&cpu);
        std::string reads, writes;
        for (const Rng& r : c.reads) reads.append(reinterpret_cast<const char*>(ram() + r.start), r.length);
        for (const Rng& r : c.writes) writes.append(reinterpret_cast<const char*>(ram() + r.start), r.length);
        const uint32_t args[4] = {1, 2, 3, 4};
        uint32_t regs[19];
        for (int i = 0; i < 15; ++i) regs[i] = cpu.gpr[i + 1];
        regs[15] = cpu.gpr[24];
        regs[16] = cpu.gpr[25];
        regs[17] = cpu.hi;
        regs[18] = cpu.lo;
        EXPECT_EQ(exec_test::read_file((shards() / file_name(key, reads)).string()),
                  pds1(key, 0, args, regs, c.reads, reads, c.writes, writes));
    }
}

TEST_F(DataShards, PoisonedRecordingsMakeNoShard) {
    struct Case {
        const char* name;
        void (*act)(void);
        const char* counter;
    };
    const Case cases[] = {
        {"device access", [] { ds_note_read(0x1F801070u, 4); }, "poison_mmio"},
        {"write during DMA", [] { ds_note_dma_write(); }, "poison_dma"},
        {"thread switch", [] { ds_note_thread_switch(); }, "poison_thread"},
        {"more than 4 MiB",
         [] {
             ds_note_read(0x80000000u, 2u << 20);
             ds_note_write(0x80000000u, 2u << 20);  // 4 MiB so far
             ds_note_write(0x1F800000u, 4);
         },
         "poison_budget"},
    };
    uint32_t key = 0x80200000u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key += 4;
        ASSERT_EQ(psx_datashard_enter(&cpu, key), 0);
        c.act();
        psx_datashard_ret(&cpu);
        EXPECT_EQ(stat(c.counter), 1u);
        EXPECT_EQ(stat("shards"), 0u);
    }
    // Entering the armed key again poisons it as stale.
    ASSERT_EQ(psx_datashard_enter(&cpu, key + 4), 0);
    EXPECT_EQ(psx_datashard_enter(&cpu, key + 4), 0);
    psx_datashard_ret(&cpu);
    EXPECT_EQ(stat("poison_stale"), 1u);
    EXPECT_EQ(stat("shards"), 0u);
    EXPECT_TRUE(fs::is_empty(shards()));
}

TEST_F(DataShards, FilesThatDoNotHoldTogetherAreIgnored) {
    const uint32_t args[4] = {1, 2, 3, 4};
    const uint32_t regs[19] = {0x11};
    const std::string reads("\xAA\xBB", 2), writes("\x77", 1);
    ram()[0x10000] = 0xAA;
    ram()[0x10001] = 0xBB;
    const std::string good = pds1(kKey, 0, args, regs, {{0x10000, 2}}, reads, {{0x20000, 1}}, writes);
    struct Case {
        const char* name;
        std::string bytes;
        std::string name_key;
    };
    std::string trailing = good + "x";
    std::string short_total = good;
    short_total[24] = 3;  // read total 3 where the ranges hold 2 (and the size follows)
    short_total.insert(124 + 8 + 2, "\0", 1);
    const Case cases[] = {
        {"key differs from the name", pds1(kKey + 4, 0, args, regs, {{0x10000, 2}}, reads, {{0x20000, 1}}, writes),
         ovl_test::hex8(kKey)},
        {"range past the index", pds1(kKey, 0, args, regs, {{0x10000, 2}}, reads, {{0x8003FF, 2}}, "\x77\x78"),
         ovl_test::hex8(kKey)},
        {"range wrapping around", pds1(kKey, 0, args, regs, {{0xFFFFFFFF, 2}}, reads, {{0x20000, 1}}, writes),
         ovl_test::hex8(kKey)},
        {"extra byte at the end", trailing, ovl_test::hex8(kKey)},
        {"truncated", good.substr(0, good.size() - 1), ovl_test::hex8(kKey)},
        {"total other than the summed lengths", short_total, ovl_test::hex8(kKey)},
        {"bad magic", "PDS2" + good.substr(4), ovl_test::hex8(kKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ds_reset();
        fs::remove_all(shards());
        ovl_test::write_text(shards() / (c.name_key + "_00000000.dss"), c.bytes);
        ds_init(dir_.path.string().c_str(), "GAME");
        ds_set_enabled(1);
        ram()[0x20000] = 0;
        EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 0);
        psx_datashard_ret(&cpu);
        EXPECT_EQ(ram()[0x20000], 0);
        EXPECT_EQ(stat("replays"), 0u);
    }
    // The same file when whole is replayed.
    ds_reset();
    fs::remove_all(shards());
    ovl_test::write_text(shards() / (ovl_test::hex8(kKey) + "_00000000.dss"), good);
    ds_init(dir_.path.string().c_str(), "GAME");
    ds_set_enabled(1);
    EXPECT_EQ(psx_datashard_enter(&cpu, kKey), 1);
    EXPECT_EQ(ram()[0x20000], 0x77);
}

TEST_F(DataShards, EachKeyIsLoadedOnceBeyond256Keys) {
    const uint32_t args[4] = {1, 2, 3, 4};
    const uint32_t regs[19] = {};
    ram()[0x10000] = 0xAB;
    const uint32_t late = 0x80400000u;
    ovl_test::write_text(shards() / (ovl_test::hex8(late) + "_00000001.dss"),
                         pds1(late, 0, args, regs, {{0x10000, 1}}, "\xAB", {}, ""));
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(psx_datashard_enter(&cpu, 0x80300000u + 4 * i), 0);
        psx_datashard_ret(&cpu);
    }
    const uint64_t before = stat("shards");
    cpu.gpr[4] = 99;  // no match: nothing replayed, the file is only loaded
    for (uint32_t i = 0; i < 3; ++i) {
        cpu.gpr[5] = 100 + i;
        EXPECT_EQ(psx_datashard_enter(&cpu, late), 0);
        psx_datashard_ret(&cpu);
    }
    EXPECT_EQ(stat("shards"), before + 1 + 3);  // one loaded, three recorded
}

}  // namespace
