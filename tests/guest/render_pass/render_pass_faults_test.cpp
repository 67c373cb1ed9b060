// Refusals and faults of the transaction, stereo pairs and the small mod entries, over the scene
// program: arguments, nesting, the watchdog and its switch, the fault limit, a rollback that does
// not verify, pair pacing and a refused eye.
#include <gtest/gtest.h>

#include "tests/guest/render_pass/render_pass_fixture.h"

namespace pass_test {
namespace {

// A callback's return value decides the picture's fate: nonzero keeps it, zero discards it without
// counting a fault.
int keep(CPUState*, void*, uint32_t) { return 1; }
int discard(CPUState*, void*, uint32_t) { return 0; }

// Taken inside the callback, because the outer transaction goes on to set its own outcome after
// the nested call returns.
uint32_t g_nested_status;
// Returns 1 whatever the inner call did, so the outer pass can still succeed and only the inner
// one is refused.
int nested(CPUState* cpu, void*, uint32_t) {
    const RenderPassRequest r{16, 100, 0, 0, 8, 8};
    render_transaction(cpu, &r, keep, nullptr, RENDER_PASS_KIND_PASS);
    g_nested_status = transaction_status(RENDER_PASS_STATUS_PASS);
    return 1;
}

// Runs guest code from kCaller until kCallerEnd. The test points that caller at spin_forever,
// which never returns, so only the watchdog can end the span. The changed stack pointer (register
// 29) also gives the rollback something to undo.
int spin(CPUState* cpu, void*, uint32_t) {
    cpu->gpr[29] = 0x801FF000u;
    return psx_mod_run_guest_span(cpu, kCaller, kCallerEnd);
}

// The callback itself reports success, so a failed transaction can only come from the read of the
// CD controller's register.
int read_cd(CPUState* cpu, void*, uint32_t) {
    cpu->read_byte(0x1F801800u);
    return 1;
}

// Accepts eye 0 and refuses eye 1, so the pair fails after its first half has already been drawn.
int right_eye_refuses(CPUState*, void*, uint32_t eye) { return eye == 0; }

class Faults : public Pass {};

// The short request has to stay last in the table: the checks after the loop read the failure
// record that the final case leaves behind.
TEST_F(Faults, BadArgumentsAreRefusedBeforeAnythingRuns) {
    struct Case {
        RenderPassRequest r;
        const char* why;
    } cases[] = {
        {{16, 0, 0, 0, 320, 240}, "alpha 0"},
        {{16, 65536, 0, 0, 320, 240}, "alpha 65,536"},
        {{16, 100, 0, 0, 0, 240}, "no width"},
        {{15, 100, 1, 2, 3, 4}, "a short request"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_transaction(&cpu, &c.r, keep, nullptr, RENDER_PASS_KIND_PASS), 0u) << c.why;
        const RenderPassStats s = stats();
        ASSERT_NE(s.failure.reason, nullptr) << c.why;
        EXPECT_STREQ(s.failure.reason, "arguments") << c.why;
    }
    const RenderPassStats s = stats();
    EXPECT_EQ(s.argument_refused, 4u);
    EXPECT_EQ(s.failure.struct_size, 15u);  // kept, while the short request's fields are not
    // The short request carried alpha 100 and width 3, and the case before it also had alpha 100,
    // so a zero here shows that neither request's fields were taken over.
    EXPECT_EQ(s.failure.alpha_q16, 0u);
    EXPECT_EQ(s.failure.rect[2], 0u);
    EXPECT_EQ(g_gl.begins, 0);
}

TEST_F(Faults, ARequestFromInsideACallbackFindsTheTransactionBusy) {
    const RenderPassRequest r = request(1000);
    EXPECT_EQ(render_transaction(&cpu, &r, nested, nullptr, RENDER_PASS_KIND_PASS), 1u);
    EXPECT_EQ(g_nested_status, RENDER_PASS_BUSY);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.status_refused, 1u);
    EXPECT_EQ(s.passes, 1u);
    // A second transaction that gets as far as its callback shows that the busy state ended with
    // the first one.
    EXPECT_EQ(render_transaction(&cpu, &r, discard, nullptr, RENDER_PASS_KIND_PASS), 0u);
    EXPECT_EQ(stats().discarded, 1u);
    EXPECT_EQ(stats().aborted, 0u);  // a discard is not a fault
}

TEST_F(Faults, ALoopingCallbackIsCutOffByTheLoweredWatchdog) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "5000", 1);
    caller_of(syms["spin_forever"]);
    call_setup(0);
    // The whole CPU record and the cycle counter are saved so that the aborted passes can be shown
    // to leave no trace in either.
    const CPUState before = cpu;
    const uint64_t clock = psx_cycle_count;
    const RenderPassRequest r = request(1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, spin, nullptr, RENDER_PASS_KIND_PASS), 0u);
    EXPECT_EQ(render_transaction(&cpu, &r, spin, nullptr, RENDER_PASS_KIND_PASS), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string lowered =
        "morvex: render pass watchdog lowered to 5000 guest cycles (PSX_RENDER_PASS_WATCHDOG)\n";
    // Equal first and last positions mean at most one occurrence, but they are also equal when the
    // text is absent, so the next check is needed to prove it was printed.
    EXPECT_EQ(err.find(lowered), err.rfind(lowered));  // once
    EXPECT_NE(err.find(lowered), std::string::npos);
    EXPECT_NE(err.find("morvex: render pass rolled back (guest-cycle watchdog"), std::string::npos);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.watchdog, 2u);
    EXPECT_EQ(s.aborted, 2u);
    // The cut-off is not exact to the cycle. The bound allows an overshoot of two steps of 16,384,
    // so the last pass must stay below 5,000 + 32,768 = 37,768 cycles.
    EXPECT_LT(s.guest_cycles_last, 5000u + 2 * 16384u);
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
    EXPECT_EQ(psx_cycle_count, clock);
    EXPECT_EQ(g_gl.commits, 0);
}

TEST_F(Faults, AWatchdogOfNineMillionKeepsTheDefaultSilently) {
    setenv("PSX_RENDER_PASS_WATCHDOG", "9000000", 1);
    const RenderPassRequest r = request(1000);
    // A limit that takes effect is announced on stderr, as the 5,000 of the previous test is, so
    // empty output shows that this value was not applied.
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, keep, nullptr, RENDER_PASS_KIND_PASS), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Faults, EightRefusedReadsDisableRenderPassesOnce) {
    const RenderPassRequest r = request(1000);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(render_transaction(&cpu, &r, read_cd, nullptr, RENDER_PASS_KIND_PASS), 0u);
    // This callback would normally succeed, so its refusal comes from the disabled state. The
    // read_cd call after it must not reach the device either, which is why device_reads stays at 8
    // after nine such calls.
    EXPECT_EQ(render_transaction(&cpu, &r, keep, nullptr, RENDER_PASS_KIND_PASS), 0u);
    EXPECT_EQ(render_transaction(&cpu, &r, read_cd, nullptr, RENDER_PASS_KIND_PASS), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "morvex: render passes disabled for this session after 8 faults\n";
    EXPECT_NE(err.find(line), std::string::npos);
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_NE(err.find("morvex: render pass rolled back (read from an uncheckpointed device)"), std::string::npos);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 8u);
    EXPECT_EQ(s.last_device_read, 0x1F801800u);
    EXPECT_EQ(s.last_device_read_width, 1u);
    EXPECT_EQ(s.disabled, 1);
    EXPECT_EQ(s.failure.status, RENDER_PASS_DISABLED);
    EXPECT_EQ(psx_mod_render_pass_status(), RENDER_PASS_DISABLED);
}

TEST_F(Faults, ARollbackThatDoesNotVerifyCountsAsAFaultAndDropsThePicture) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    g_gl.verify_ok = 0;  // the renderer's surfaces came back different
    const RenderPassRequest r = request(1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(render_transaction(&cpu, &r, keep, nullptr, RENDER_PASS_KIND_PASS), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("morvex: RENDER PASS VERIFY mismatch (state "), std::string::npos);
    EXPECT_NE(err.find("morvex: render pass rolled back (state not restored after the pass)"), std::string::npos);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.verify_mismatch, 1u);
    EXPECT_EQ(s.aborted, 1u);
    EXPECT_EQ(s.passes, 0u);
    EXPECT_EQ(g_gl.withdrawn, 1);
    // The fault above plus these seven make eight, the limit. verify_ok is still 0, so each of
    // them fails verification again.
    for (int i = 0; i < 7; ++i) render_transaction(&cpu, &r, keep, nullptr, RENDER_PASS_KIND_PASS);
    EXPECT_EQ(stats().disabled, 1);  // counted towards the limit
}

TEST_F(Faults, StereoPairsAreCheckedPacedAndKeepTheOldPairWhenAnEyeFails) {
    // The pointer refers to the live record: the test reads fresh values through it after each
    // call and also writes the average that drives the pacing.
    RenderStereoStats* st = render_pass_stereo_record();
    const RenderPassRequest nine{16, 9, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &nine, keep, nullptr), 0u);
    EXPECT_STREQ(st->last_failure, "arguments");
    const RenderPassRequest two{16, 2, 0, 0, 320, 240};
    ASSERT_EQ(psx_mod_render_stereo(&cpu, &two, keep, nullptr), 1u);
    const uint64_t shown = st->last_pair_id;
    EXPECT_EQ(g_gl.published, 1);
    // 80 % of two NTSC frames is 26.7 ms.
    st->avg_pair_ms = 27.0;
    // The 27.0 ms average exceeds the 26.7 ms budget, so these calls are shed.
    for (int i = 0; i < 29; ++i) EXPECT_EQ(psx_mod_render_stereo(&cpu, &two, keep, nullptr), 0u) << i;
    EXPECT_EQ(st->shed, 29u);
    // A shed call and a failed pair both return 0. The unchanged shed count and the recorded
    // failure reason tell them apart.
    EXPECT_EQ(psx_mod_render_stereo(&cpu, &two, right_eye_refuses, nullptr), 0u);  // the thirtieth runs
    EXPECT_EQ(st->shed, 29u);
    EXPECT_STREQ(st->last_failed_reason, "eye_refused_or_discarded");
    EXPECT_EQ(st->last_failed_eye, 1);
    // The pair shown earlier stays current: its id is retained and nothing further is published.
    EXPECT_EQ(st->retained_pair_id, shown);
    EXPECT_EQ(st->last_pair_id, shown);
    EXPECT_EQ(g_gl.published, 1);
}

TEST_F(Faults, SmallEntriesCheckTheirArgumentsAndThePass) {
    EXPECT_EQ(psx_mod_run_guest_span(&cpu, syms["draw_scene"], kReturn), 0);  // no pass runs
    EXPECT_EQ(stats().span_failures + stats().spans, 0u);
    EXPECT_EQ(psx_mod_set_render_pass_flip(2), 0);
    EXPECT_EQ(psx_mod_set_render_pass_flip(1), 1);
    EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
    GteRenderPose pose{};
    pose.size = 76;
    EXPECT_EQ(psx_mod_render_view(&pose), 0);  // outside a pass
    // Alpha 0 is reported as bad arguments for an ordinary pass, whereas here the recorded status
    // is BLOCKED, and the attempt is still counted.
    const RenderPassRequest local{16, 0, 0, 0, 320, 240};
    EXPECT_EQ(psx_mod_render_local_view(&cpu, &local, keep, nullptr), 0u);
    EXPECT_EQ(stats().failure.status, RENDER_PASS_BLOCKED);  // local views need netplay
    EXPECT_EQ(stats().local_attempts, 1u);
}

// Each outcome goes into the caller's array through the user pointer, and the test checks them
// once the transaction has ended.
int check_poses(CPUState*, void* user, uint32_t) {
    int* results = static_cast<int*>(user);
    GteRenderPose pose{};
    pose.size = 76;
    // 4096 is 1.0 in the GTE's fixed-point format, so these three diagonal entries form the
    // identity rotation.
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;
    results[0] = psx_mod_render_view(&pose);
    // One step above 1.0 must be refused. The entry is set back to 0 afterwards so that the
    // projection mode is the only thing wrong with the next pose.
    pose.rotation[1] = 4097;
    results[1] = psx_mod_render_view(&pose);
    pose.rotation[1] = 0;
    pose.projection_mode = 1;
    results[2] = psx_mod_render_view(&pose);  // mode 1 without scales
    results[3] = psx_mod_render_view_offset(32, 0, 0);
    return 1;
}

TEST_F(Faults, RenderViewsAreCheckedInsideAPassAndUndoneByTheRestore) {
    int results[4] = {};
    GteRenderView view0{};
    gte_render_view_get(&view0);
    const RenderPassRequest r = request(1000);
    EXPECT_EQ(render_transaction(&cpu, &r, check_poses, results, RENDER_PASS_KIND_PASS), 1u);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], 1);
    GteRenderView view{};
    gte_render_view_get(&view);
    // The callback had a pose and an offset of 32 accepted, so an unchanged x shows that the view
    // is put back even when the pass is kept.
    EXPECT_EQ(view.x, view0.x);
}

}  // namespace
}  // namespace pass_test
