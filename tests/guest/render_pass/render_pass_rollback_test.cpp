// A render pass that re-runs the scene's frame routine, compiled and interpreted: the guest is
// exactly where it was afterwards, the digests agree, and the program goes on as without passes.
#include <gtest/gtest.h>

#include "runtime/cdrom/digest.h"
#include "runtime/devices/dma.h"
#include "tests/guest/render_pass/render_pass_fixture.h"

namespace {

using pass_test::kCaller;
using pass_test::kCallerEnd;
using pass_test::kReturn;

// `interpreted` picks the route; the callback fills in `ran` and `changed`, which the test reads
// after the transaction returns.
struct SceneRun {
    PsxRecompiledFn fn;
    uint32_t entry;
    bool interpreted;
    bool ran, changed;
};

// Sets the argument, stack and return registers as a real call would, then enters the routine
// through the RAM caller or directly. The interpreted route needs caller_of() to have pointed
// kCaller at the routine first.
int rerun_scene(CPUState* cpu, void* user, uint32_t) {
    SceneRun* r = static_cast<SceneRun*>(user);
    const uint32_t mask = i_mask, stat = i_stat;
    cpu->gpr[4] = 7;
    cpu->gpr[29] = 0x801FF000u;
    cpu->gpr[31] = kReturn;
    if (r->interpreted) {
        r->ran = psx_mod_run_guest_span(cpu, kCaller, kCallerEnd) == 1;
    } else {
        r->ran = true;
        cpu->pc = 0;
        r->fn(cpu);
    }
    // Both registers must differ from their values on entry; if the routine left them alone,
    // finding them equal after the pass would prove nothing.
    r->changed = i_mask != mask && i_stat != stat;
    return 1;
}

// Holds full copies of RAM, DMA state and the CPU record, so later guest writes cannot alter a
// capture; the GPU is kept only as a hash.
struct Machine {
    std::vector<uint8_t> ram, dma;
    CPUState cpu;
    uint32_t i_stat, i_mask;
    uint64_t clock, gpu;
};

}  // namespace

namespace pass_test {
class Rollback : public Pass {
protected:
    Machine capture() {
        Machine m;
        m.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
        m.dma.resize(dma_snapshot_bytes());
        dma_snapshot_write(m.dma.data());
        m.cpu = cpu;
        m.i_stat = i_stat;
        m.i_mask = i_mask;
        m.clock = psx_cycle_count;
        m.gpu = gpu_pass_state_hash();
        return m;
    }
    // The machine as the scene program leaves a frame: a pending vertical blank, one line open.
    void at_a_frame() {
        call_setup(0);
        i_mask = 0x1u;
        i_stat = 0x5u;
        // Both registers were assigned directly, so the refresh has to come after them. Here 0x5 &
        // 0x1 = 1: bit 0 is pending and enabled, while bit 2 is pending but masked.
        psx_irq_refresh_cause_ip2();
    }
    // The scene's next frame run natively: RAM digest and cycles it took.
    std::pair<std::string, uint64_t> next_frame() {
        call_setup(3);
        const uint64_t c0 = psx_cycle_count;
        compiled(syms["draw_scene"])(&cpu);
        uint8_t d[32];
        psx_sha256_compute(g_psx_ram, g_psx_ram_size, d);
        // The digest is raw bytes and may contain zeros, so its length is passed explicitly.
        return {std::string(reinterpret_cast<char*>(d), 32), psx_cycle_count - c0};
    }
};

TEST_F(Rollback, ThePassLeavesTheGuestAsItWasCompiledAndInterpreted) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    for (bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "compiled");
        // Both rounds share one machine, so the counters restart here; otherwise the second round
        // would count two passes.
        render_pass_reset_for_tests();
        caller_of(syms["draw_scene"]);
        at_a_frame();
        const Machine before = capture();
        SceneRun run{compiled(syms["draw_scene"]), syms["draw_scene"], interpreted, false, false};
        const RenderPassRequest req = request(16384);
        EXPECT_EQ(render_transaction(&cpu, &req, rerun_scene, &run, RENDER_PASS_KIND_PASS), 1u);
        EXPECT_TRUE(run.ran);
        EXPECT_TRUE(run.changed);  // the routine did reach the interrupt registers
        const Machine after = capture();
        EXPECT_TRUE(after.ram == before.ram);
        EXPECT_TRUE(after.dma == before.dma);
        EXPECT_EQ(std::memcmp(&after.cpu, &before.cpu, sizeof(CPUState)), 0);
        EXPECT_EQ(after.i_stat, before.i_stat);
        EXPECT_EQ(after.i_mask, before.i_mask);
        EXPECT_EQ(after.clock, before.clock);
        EXPECT_EQ(after.gpu, before.gpu);
        const RenderPassStats s = stats();
        EXPECT_EQ(s.passes, 1u);
        EXPECT_EQ(s.verify_checks, 1u);
        EXPECT_EQ(s.verify_mismatch, 0u);
        // The compiled route calls the function directly and so opens no span.
        EXPECT_EQ(s.spans, interpreted ? 1u : 0u);
        EXPECT_GT(s.guest_cycles_last, 0u);
        EXPECT_EQ(pass_test::g_gl.last_alpha, 16384u);
    }
}

TEST_F(Rollback, TheProgramGoesOnAsARunWithoutPasses) {
    caller_of(syms["draw_scene"]);
    at_a_frame();
    const auto without = next_frame();
    // Rebuilds the fixture so both runs start from the same state; the framework's own TearDown
    // later pairs with this second SetUp.
    TearDown();
    SetUp();
    caller_of(syms["draw_scene"]);
    at_a_frame();
    SceneRun run{compiled(syms["draw_scene"]), syms["draw_scene"], true, false, false};
    const RenderPassRequest req = request(32768);
    ASSERT_EQ(render_transaction(&cpu, &req, rerun_scene, &run, RENDER_PASS_KIND_PASS), 1u);
    const auto with = next_frame();
    EXPECT_EQ(with.first, without.first);
    EXPECT_EQ(with.second, without.second);
}
}  // namespace pass_test
