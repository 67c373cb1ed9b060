// A render pass run from a mod's function-entry hook, with the mod runtime's real hooks and hook
// context: the pass's guest code enters a hooked function again, and a pass that ends inside
// that nested hook (a refused device read) gives the outer hook its own context back.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/guest/render_pass/render_pass_fixture.h"

namespace pass_test {
namespace {

constexpr uint32_t kOuter = 0x80003000u;  // the outer hook's function; the test dispatches it

struct Seen {
    uint32_t result = ~0u;
    int active = -1;
    const void* plugin = nullptr;
    CPUState* cpu = nullptr;
    int inner_calls = 0;
    bool inner_reads = false;
};
Seen g_seen;

int run_scene(CPUState* cpu, void*, uint32_t) {
    cpu->gpr[4] = 7;
    cpu->gpr[29] = 0x801FF000u;
    cpu->gpr[31] = kReturn;
    return psx_mod_run_guest_span(cpu, kCaller, kCallerEnd);
}

void outer(CPUState* cpu, uint32_t) {
    const RenderPassRequest r{16, 1000, 0, 0, 320, 240};
    g_seen.result = psx_mod_render_pass(cpu, &r, run_scene, nullptr);
    g_seen.active = psx_mod_function_entry_active();
    g_seen.plugin = MorvexV4::mod_state().current_plugin;
    g_seen.cpu = MorvexV4::mod_state().hook_cpu;
}

void inner(CPUState* cpu, uint32_t) {
    ++g_seen.inner_calls;
    if (g_seen.inner_reads) cpu->read_byte(0x1F801800u);
}

class ModHookPass : public Pass {
protected:
    void SetUp() override {
        Pass::SetUp();
        mod_runtime_install_links();
        MorvexV4::mod_clear_plugins_for_tests();
        MorvexV4::RuntimeMods& s = MorvexV4::mod_state();
        s.initialized = true;
        s.plan = MorvexV4::ModResolution{};
        s.plan.ok = true;
        ASSERT_EQ(psx_mod_register_function_entry_plugin("outer", kOuter, outer), 1);
        ASSERT_EQ(psx_mod_register_function_entry_plugin("inner", syms["draw_scene"], inner), 1);
        for (const char* id : {"outer", "inner"}) s.plan.plugins.push_back({id, std::string("pkg.") + id, "f"});
        MorvexV4::mod_runtime_build_hook_tables();
        caller_of(syms["draw_scene"]);
        call_setup(0);
        g_seen = Seen{};
    }
    void TearDown() override {
        MorvexV4::mod_state().plan = MorvexV4::ModResolution{};
        MorvexV4::clear_function_entry_hooks();
        MorvexV4::mod_clear_plugins_for_tests();
        mod_set_links(nullptr);
        Pass::TearDown();
    }
    const void* plan_plugin(size_t i) const { return &MorvexV4::mod_state().plan.plugins[i]; }
};

TEST_F(ModHookPass, ANestedHookThatReturnsLeavesTheContextBalanced) {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_function_entry(&cpu, kOuter), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_seen.inner_calls, 1) << "the pass's guest code enters the hooked routine";
    EXPECT_EQ(g_seen.result, 1u);
    EXPECT_EQ(g_seen.active, 1);
    EXPECT_EQ(g_seen.plugin, plan_plugin(0));
    EXPECT_EQ(g_seen.cpu, &cpu);
    const RenderPassStats s = stats();
    EXPECT_EQ(s.passes, 1u);
    EXPECT_EQ(s.verify_mismatch, 0u);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

TEST_F(ModHookPass, APassEndingInsideANestedHookGivesTheOuterHookItsContextBack) {
    g_seen.inner_reads = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_function_entry(&cpu, kOuter), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_seen.inner_calls, 1);
    EXPECT_EQ(g_seen.result, 0u);
    // Restored from the checkpoint: one entry deep, the outer plugin, its own CPU record.
    EXPECT_EQ(g_seen.active, 1);
    EXPECT_EQ(g_seen.plugin, plan_plugin(0));
    EXPECT_EQ(g_seen.cpu, &cpu);
    EXPECT_FALSE(MorvexV4::mod_state().hook_finished);
    // The nested hook's entry and owner were left behind by the jump out of it, and named.
    const RenderPassStats s = stats();
    EXPECT_EQ(s.device_reads, 1u);
    EXPECT_EQ(s.nesting_repairs, 1u);
    const std::string detail = s.abort_detail;
    EXPECT_NE(detail.find("mod entries +1"), std::string::npos) << detail;
    EXPECT_NE(detail.find("mod owner"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("mod completion context"), std::string::npos) << detail;
    EXPECT_NE(err.find("morvex: render pass rolled back (read from an uncheckpointed device; restored skipped exits: "),
              std::string::npos)
        << err;
    // After the outer hook, no hook context is left.
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(MorvexV4::mod_state().current_plugin, nullptr);
    EXPECT_EQ(MorvexV4::mod_state().hook_cpu, nullptr);
}

}  // namespace
}  // namespace pass_test
