// The service table, the cycle charge, interrupt safe points, switches and the fingerprint file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/gte/gte_precision.h"
#include "runtime/links/mod_links.h"
#include "runtime/overlay/overlay_abi.h"
#include "runtime/overlay/overlay_internal.h"
#include "runtime/overlay/overlay_loader.h"
#include "tests/unit/exec/exec_fixture.h"
#include "tests/unit/overlay/overlay_test_util.h"

namespace {

// Checks the services that native overlay code reaches through the callback table, along with the
// loader's switches, counters and dumps. Much of the state behind them is global to the process,
// such as the cycle scale, i_stat and the suppression switches. Tests therefore set what they
// depend on first, put switches back at the end, and mostly read running counters as a difference
// between two readings. The scratch folder serves the tests that need a path.
class OverlayServices : public exec_test::Exec {
protected:
    test_util::ScratchDir dir_{"ovl_services"};
};

TEST_F(OverlayServices, TableSlots) {
    overlay_callbacks* t = overlay_loader_callbacks();
    EXPECT_EQ(t->slot[OVL_SLOT_RESERVED], nullptr);
    EXPECT_EQ(t->slot[OVL_SLOT_CPU_CHARGE], reinterpret_cast<void*>(&overlay_cpu_charge));
    EXPECT_EQ(t->slot[OVL_SLOT_DISPATCH_CALL], reinterpret_cast<void*>(&overlay_dispatch_call_probed));
    EXPECT_EQ(t->slot[OVL_SLOT_BAD_ENTRY], reinterpret_cast<void*>(&psx_native_bad_entry));
    // This slot holds the address of a variable, not of a function, hence the different cast.
    EXPECT_EQ(t->slot[OVL_SLOT_LAST_STORE_PC], static_cast<void*>(&g_debug_last_store_pc));
    // Asking again gives the same table, so a pointer to it can be kept.
    EXPECT_EQ(overlay_loader_callbacks(), t);
}

// Every slot but the reserved one holds its service; the widescreen hooks by name.
TEST_F(OverlayServices, EverySlotButSevenIsFilled) {
    overlay_callbacks* t = overlay_loader_callbacks();
    for (int i = 0; i < OVERLAY_CALLBACK_SLOTS; ++i) {
        if (i == OVL_SLOT_RESERVED) continue;
        EXPECT_NE(t->slot[i], nullptr) << "slot " << i;
    }
    struct Case {
        int slot;
        void* fn;
    };
    // Slots are given by number here, not by constant, so moving a service to another index fails
    // even when the constant moves with it.
    const Case cases[] = {
        {12, reinterpret_cast<void*>(&psx_ws_backdrop_x)},
        {13, reinterpret_cast<void*>(&psx_ws_x_margin)},
        {14, reinterpret_cast<void*>(&psx_ws_sprite_tag)},
        {15, reinterpret_cast<void*>(&psx_ws_backdrop_value)},
        {34, reinterpret_cast<void*>(&psx_ws_player_x_bound)},
        {36, reinterpret_cast<void*>(&psx_ws_depth_bound)},
        {37, reinterpret_cast<void*>(&psx_ws_plane_nx)},
        {38, reinterpret_cast<void*>(&psx_ws_xclip_bound)},
        {39, reinterpret_cast<void*>(&psx_ws_cull_keep_result)},
        {40, reinterpret_cast<void*>(&psx_ws_aspect_cone_result)},
        {41, reinterpret_cast<void*>(&psx_ws_angle_widen)},
        {44, reinterpret_cast<void*>(&psx_ws_screen_x_bound)},
        {45, reinterpret_cast<void*>(&mod_links_function_entry)},
        {47, reinterpret_cast<void*>(&psx_ws_masked_reject)},
        {48, reinterpret_cast<void*>(&psx_ws_nclip_branch)},
        {49, reinterpret_cast<void*>(&psx_ws_cull_scale)},
        {50, reinterpret_cast<void*>(&gte_nclip_exact_sign)},
        {51, reinterpret_cast<void*>(&mod_links_instruction)},
    };
    for (const Case& c : cases) EXPECT_EQ(t->slot[c.slot], c.fn) << "slot " << c.slot;
}

TEST_F(OverlayServices, ChargeAtHalfScaleCarriesTheFraction) {
    // Settles cycles still waiting in the batch before the start value is read, so they cannot
    // slip into the measured difference.
    psx_cyc_batch_flush();
    // The scale is a 16.16 fraction, so 0x8000 is one half. Charging 3 gives 0x18000: one whole
    // cycle, with 0x8000 carried. The next 3 give 0x18000 + 0x8000 = 0x20000: two cycles and
    // nothing left, 3 in total for the 6 charged.
    g_psx_gcs_recip_q16 = 0x8000u;
    g_psx_gcs_frac = 0;
    const uint64_t start = psx_cycle_count;
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - start, 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
    overlay_cpu_charge(3);
    EXPECT_EQ(psx_cycle_count - start, 3u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
    // Back to a scale of 1.0, since the variable outlives this test.
    g_psx_gcs_recip_q16 = 0x10000u;
}

TEST_F(OverlayServices, RateLimitLetsEveryThirdCheckThrough) {
    overlay_loader_set_irq_suppress(1, 3);
    i_stat = 0;
    uint64_t none_before = 0;
    // Outputs that are not wanted may be null. This counter is read first because earlier checks
    // may already have raised it.
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none_before, nullptr, nullptr, nullptr);
    // With a rate of 3, nine checks split into six suppressed and three let through.
    for (int i = 0; i < 9; ++i) overlay_ci_wrapper(&cpu);
    uint64_t suppressed = 0, none = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    overlay_loader_get_ci_skip_diag(nullptr, nullptr, &none, nullptr, nullptr, nullptr);
    EXPECT_EQ(suppressed, 6u);
    EXPECT_EQ(none - none_before, 3u);  // the checks let through find nothing pending
    overlay_loader_set_irq_suppress(0, 0);
}

TEST_F(OverlayServices, CdromOnlySuppressionNeedsCdromAlone) {
    g_ovli.suppress_cdrom_only = 1;
    // Bits 0 and 2 are VBlank and CD-ROM. With both unmasked, status 0x4 is CD-ROM alone and is
    // suppressed, while 0x5 has VBlank pending as well and must get through.
    i_mask = 0x5u;
    cpu.cop0[PSX_COP0_SR] = 0;  // interrupts off: a check let through stops at the SR test
    const struct {
        uint32_t stat;
        bool suppressed;
    } cases[] = {{0x4u, true}, {0x5u, false}};
    for (const auto& c : cases) {
        uint64_t before = 0, after = 0;
        overlay_loader_get_irq_suppress(nullptr, nullptr, &before);
        i_stat = c.stat;
        overlay_ci_wrapper(&cpu);
        overlay_loader_get_irq_suppress(nullptr, nullptr, &after);
        EXPECT_EQ(after - before, c.suppressed ? 1u : 0u) << c.stat;
    }
    g_ovli.suppress_cdrom_only = 0;
    i_stat = 0;
}

TEST_F(OverlayServices, NativeBlockSeedFromTheEnvironment) {
    // Three addresses with mixed separators, one of them repeated. The repeat is dropped and the
    // segment bits are removed, so 0x80012340 is listed as 0x00012340.
    const char* value = "0x80012340,0x80012340 0x00012344";
    setenv("PSX_NATIVE_BLOCK", value, 1);
    // The variable is read during init, so it is set just before and removed right after, to keep
    // it out of later tests.
    overlay_loader_init((dir_ / "none").c_str(), "G", 0);
    unsetenv("PSX_NATIVE_BLOCK");
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_NATIVE_BLOCK seeded 2 native-block entries from '0x80012340,0x80012340 0x00012344'");
    uint32_t list[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 4), 2);
    EXPECT_EQ(list[0], 0x00012340u);
    EXPECT_EQ(list[1], 0x00012344u);
}

TEST_F(OverlayServices, FingerprintFileKeepsTheNewestRecords) {
    const std::string path = (dir_ / "fp.json").string();
    EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 0);
    EXPECT_EQ(exec_test::read_file(path), "[]\n");
    OverlayRegsSnap in{};
    // The log keeps 65536 records. After 70000 the oldest 70000 - 65536 = 4464 are gone, so the
    // file starts at seq 4464 and ends at 69999.
    for (uint32_t i = 0; i < 70000; ++i) {
        cpu.gpr[2] = i;
        overlay_fp_log(0x80100000u, &in, &cpu, 1);
    }
    EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
    const std::string text = exec_test::read_file(path);
    EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "]}]\n");
    // Missing folders are not created; the write reports -1.
    EXPECT_EQ(overlay_loader_write_fp_file((dir_ / "no" / "such" / "f.json").c_str()), -1);
}

TEST_F(OverlayServices, NativeRingDumpStaysInsideSmallBuffers) {
    char buf[100];
    // Filled with a non-zero byte so that a missing terminator shows. The result counts the
    // characters stored, not the length the full dump would need, and so stays below the buffer
    // size.
    std::memset(buf, 'x', sizeof buf);
    const int n = overlay_loader_dump_native_ring(buf, sizeof buf);
    EXPECT_LT(n, 100);
    EXPECT_EQ(buf[n], '\0');
}

}  // namespace
