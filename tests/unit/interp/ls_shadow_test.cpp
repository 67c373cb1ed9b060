// The load/store shadow verifier: recording and replaying through the memory bus, ownership,
// the first mismatch, suppression, and the lockstep reports.
#include <cstring>
#include <memory>
#include <string>

#include "runtime/exec/ls_shadow.h"
#include "tests/unit/exec/json_check.h"
#include "tests/unit/interp/interp_fixture.h"

namespace {

using interp_test::Interp;

// The tests load from kA and store from kB up. The 16 bytes between them keep the stray load at kA
// + 8 clear of the stores.
constexpr uint32_t kA = 0x80040000u, kB = 0x80040010u;

class Shadow : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        // The verifier's state is global, so it is reset before and after each test to keep a
        // trace or an open mode from reaching the next one.
        ls_shadow_reset_for_tests();
    }
    void TearDown() override {
        ls_shadow_reset_for_tests();
        Interp::TearDown();
    }
    struct End {
        int ok;
        uint32_t index, kind, pc, address, expected, actual;
    };
    End replay_end() {
        // Zeroed first, so a field the verifier leaves unwritten compares as 0 and not as garbage.
        End e{};
        e.ok = ls_shadow_replay_end(&e.index, &e.kind, &e.pc, &e.address, &e.expected, &e.actual);
        return e;
    }
};

TEST_F(Shadow, FullTraceOverflowsAndCannotBeReplayed) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One load more than the trace holds. The count stays at the capacity, and because the trace
    // is incomplete both the end of the recording and a later replay return 0.
    for (uint32_t i = 0; i < LS_TRACE_CAPACITY + 1; ++i) psx_read_word(kA);
    uint32_t count = 0, saw = 9;
    EXPECT_EQ(ls_shadow_record_end(&count, &saw), 0);
    EXPECT_EQ(count, LS_TRACE_CAPACITY);
    EXPECT_EQ(saw, 0u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(Shadow, ReplayServesLoadsFromTheTraceAndDoesNotStore) {
    poke(kA, 7);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(psx_read_word(kA), 7u);
    psx_write_word(kB, 0x11u);
    psx_write_half(kB + 4, 0x2222u);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_trace_count(), 3u);
    EXPECT_EQ(ls_trace_entry(2)->size, 2u);
    // Memory is changed after the recording so that the two sources can be told apart: a load from
    // the trace gives 7, one from memory 9. Likewise kB would turn from 0 back to 0x11 if the
    // replay really stored.
    poke(kA, 9);
    poke(kB, 0);
    const uint64_t cycles = psx_get_cycle_count();
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    EXPECT_EQ(psx_read_word(kA), 7u) << "the recorded value, not memory";
    psx_write_word(kB, 0x11u);
    psx_write_half(kB + 4, 0x2222u);
    const End e = replay_end();
    EXPECT_EQ(e.ok, 1);
    EXPECT_EQ(e.index, 3u);
    EXPECT_EQ(peek(kB), 0u) << "a replayed store is compared, not made";
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_EQ(g_ls_replay_active, 0);
}

// The first mismatch is latched; expected is what the replay did, actual what was recorded.
TEST_F(Shadow, MismatchesAndShortReplays) {
    // Every case is replayed against the same three entries: load kA, store 1 at kB, store 2 at kB
    // + 4. index is the number of entries consumed. For a wrong stored value, expected and actual
    // are values; for a wrong load address or store width they are addresses.
    struct Case {
        const char* why;
        void (*replay)();
        int ok;
        uint32_t index, kind, address, expected, actual;
    } cases[] = {
        {"another value stored at the same address: the replay goes on",
         [] {
             // The differing store still consumes its entry, so index reaches 3 while the latched
             // mismatch keeps 5 against 1.
             psx_read_word(kA);
             psx_write_word(kB, 5);
             psx_write_word(kB + 4, 2);
         },
         0, 3, LS_MISMATCH_STORE_VALUE, kB, 5, 1},
        {"one access fewer",
         [] {
             // Each access made was right, so no mismatch is latched; the replay fails only
             // because 2 of 3 entries were consumed.
             psx_read_word(kA);
             psx_write_word(kB, 1);
         },
         0, 2, LS_MISMATCH_NONE, 0, 0, 0},
        {"a load elsewhere is not consumed; the next one is",
         [] {
             psx_read_word(kA + 8);
             psx_read_word(kA);
         },
         0, 1, LS_MISMATCH_LOAD, kA + 8, kA + 8, kA},
        {"a store of another width",
         [] {
             // The address is right and only the width is wrong, so all three address fields read
             // kB. The store consumes nothing, which leaves index at 1 for the load.
             psx_read_word(kA);
             psx_write_half(kB, 1);
         },
         0, 1, LS_MISMATCH_STORE, kB, kB, kB},
        {"one access more",
         [] {
             // The fourth access finds the trace used up. index is 3 and kind is none, just as in
             // a full match, so only the return value shows the failure.
             psx_read_word(kA);
             psx_write_word(kB, 1);
             psx_write_word(kB + 4, 2);
             psx_write_word(kB + 8, 3);
         },
         0, 3, LS_MISMATCH_NONE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ls_shadow_reset_for_tests();
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        psx_read_word(kA);
        psx_write_word(kB, 1);
        psx_write_word(kB + 4, 2);
        uint32_t count = 0;
        ASSERT_EQ(ls_shadow_record_end(&count, nullptr), 1);
        ASSERT_EQ(count, 3u);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        c.replay();
        const End e = replay_end();
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.index, c.index);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.address, c.address);
        EXPECT_EQ(e.expected, c.expected);
        EXPECT_EQ(e.actual, c.actual);
    }
}

TEST_F(Shadow, OwnershipAlternatesAndSuppressionNests) {
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0) << "nothing to end";
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // Both refusals must leave the open recording intact: it still ends successfully below, with
    // the one unsuppressed load in it.
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    ls_suppress_begin();
    psx_read_word(kA);  // not recorded while suppressed
    ls_suppress_end();
    psx_read_word(kA);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    EXPECT_EQ(ls_trace_count(), 1u);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "no recording while a replay is open";
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
    // Abort closes the replay without a verdict, so there is nothing left for replay_end to end
    // and a new recording may begin.
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();

    // An end without a begin leaves the depth at 0 and does not take it below. Two begins and one
    // end then leave 1, so suppression lasts until the outermost end.
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 1);
}

TEST_F(Shadow, UnreplayableStoreAndExceptionAreReported) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_note_exception_entry();
    ls_shadow_record_unreplayable();
    uint32_t saw = 0;
    // The end fails, yet it still reports the exception entry through saw.
    EXPECT_EQ(ls_shadow_record_end(nullptr, &saw), 0);
    EXPECT_EQ(saw, 1u);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

// 60 loads then a return, at `at`.
void loads_then_return(Interp* t, uint32_t at) {
    for (uint32_t i = 0; i < 60; ++i) psx_host_write_word(at + 4 * i, 0x8D0A0000u | (4 * i));  // lw t2, 4i(t0)
    // The return sits right after the 60th load, at 4 * 60 = 240, and the zero word after it is a
    // nop for its delay slot.
    psx_host_write_word(at + 240, interp_test::kJrRa);
    psx_host_write_word(at + 244, 0);
    (void)t;
}

// The dormant locksteps, driven as their callers would: the compiled run's accesses are made
// through the bus between the leader and the return, and its result differs in t2.
TEST_F(Shadow, LockstepReportsParseWithTheirTrace) {
    constexpr uint32_t kFn = 0x80030000u, kData = 0x80060000u;
    // Word i holds 0x1000 + i. All the loads go to t2, so the interpreter ends with the last word,
    // 0x1000 + 59 = 0x103B.
    for (uint32_t i = 0; i < 60; ++i) poke(kData + 4 * i, 0x1000u + i);
    loads_then_return(this, kFn);
    cpu.gpr[8] = kData;
    cpu.gpr[31] = 0x80012340u;

    ls_func_set_window(0, 100);
    // The order matters: enter, then the leader, which starts the recording, then the accesses,
    // then the exit, which ends it and compares registers. t2 is set to 0xBAD before the exit so
    // that register 10 is the one that differs.
    ls_func_enter(kFn, &cpu);
    ls_at_leader(kFn, &cpu);
    EXPECT_EQ(g_ls_mode, 1);
    for (uint32_t i = 0; i < 60; ++i) psx_read_word(kData + 4 * i);
    cpu.gpr[10] = 0xBADu;
    cpu.pc = cpu.gpr[31];
    ls_func_exit(kFn, &cpu, 1);
    EXPECT_EQ(g_ls_mode, 0);

    std::string text(65536, '\0');
    // Cut to the returned length, so the parser does not meet the zero padding of the buffer.
    text.resize(static_cast<size_t>(ls_get_func_json(text.data(), static_cast<uint32_t>(text.size()))));
    json_check::Reader r(text);
    ASSERT_TRUE(r.parse()) << text;
    EXPECT_EQ(r.members().at("kind"), "\"gpr\"");
    EXPECT_EQ(r.members().at("reg"), "10");
    EXPECT_EQ(r.members().at("interp_expected"), "\"0x0000103B\"");
    EXPECT_EQ(r.members().at("compiled_actual"), "\"0x00000BAD\"");
    EXPECT_EQ(r.members().at("segments_checked"), "1");
    // With 48 of 60 loads kept, the first one shown is number 12, at offset 0x30 with value
    // 0x100C. Number 59, at 0xEC, closes the list, and number 11, at 0x2C, must be absent.
    EXPECT_NE(text.find("\"R4:80060030=0000100C\""), std::string::npos) << "the 48 last of 60 loads";
    EXPECT_NE(text.find("\"R4:800600EC=0000103B\"]}"), std::string::npos);
    EXPECT_EQ(text.find("\"R4:8006002C="), std::string::npos);

    // Block level: the block from kBlk to its end leader, replayed at that leader.
    constexpr uint32_t kBlk = 0x80031000u;
    loads_then_return(this, kBlk);
    ls_set_window(0, 100);
    cpu.gpr[10] = 0;
    ls_at_leader(kBlk, &cpu);
    for (uint32_t i = 0; i < 60; ++i) psx_read_word(kData + 4 * i);
    // This store is the one access the block's code does not make. It writes the value kData
    // already holds, and t2 is set to the interpreter's result, so the extra access is all there
    // is to report.
    psx_write_word(kData, 0x1000u);
    cpu.gpr[10] = 0x103Bu;
    // The second leader is the address of the return instruction, so the block compared is the 60
    // loads alone.
    ls_at_leader(kBlk + 240, &cpu);
    text.assign(65536, '\0');
    text.resize(static_cast<size_t>(ls_get_diverge_json(text.data(), static_cast<uint32_t>(text.size()))));
    json_check::Reader b(text);
    ASSERT_TRUE(b.parse()) << text;
    EXPECT_EQ(b.members().at("kind"), "\"compiled-extra-ops\"");
    EXPECT_EQ(b.members().at("blocks_checked"), "1");
    EXPECT_NE(text.find("\"W4:80060000=00001000\""), std::string::npos);
    ls_set_window(0, 0);
}

TEST_F(Shadow, ShortBuffersGetATerminatedTextAndNothingPastTheirEnd) {
    // Size 1 has room for the terminator only, so the returned length must be below 1; the other
    // small sizes cut the text at different points.
    for (uint32_t size : {1u, 2u, 40u, 200u}) {
        for (auto writer : {ls_get_func_json, ls_get_diverge_json}) {
            std::unique_ptr<char[]> buf(new char[size]);  // exact size: ASan sees any write past it
            const int32_t n = writer(buf.get(), size);
            EXPECT_LT(n, static_cast<int32_t>(size));
            EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
            EXPECT_EQ(std::strlen(buf.get()), static_cast<size_t>(n));
        }
    }
    EXPECT_EQ(ls_get_func_json(nullptr, 0), 0);
}

}  // namespace
