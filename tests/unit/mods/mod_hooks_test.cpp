// The plugins' hooks on a booted memory map: activation builds the tables from the plan, entry
// hooks and filters in plan order, the 29-bit match, finishing a function, guest-function
// replacements, instruction hooks and the memory word they check, the host-output sandbox, and
// the run ending when a hook moves pc or lets an exception escape.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

using namespace MorvexV4;

// Each test starts with pc at kFn and kRa in the return register. After a dispatch pc therefore
// tells what happened: kFn means the function still has to run, kRa means it was finished or
// skipped.
constexpr uint32_t kFn = 0x80012340u;
constexpr uint32_t kRa = 0x80011000u;

// Hooks are plain function pointers without user data, so they report through globals that SetUp
// clears.
std::vector<std::string> g_calls;
// The value -1 means that no hook has asked yet; 0 is a refused finish and 1 an accepted one.
int g_finish_result = -1;
CPUState* g_other_cpu = nullptr;

void hook_a(CPUState* cpu, uint32_t) { g_calls.push_back("A"); }
void hook_a_finishes(CPUState* cpu, uint32_t) {
    g_calls.push_back("A");
    g_finish_result = psx_mod_finish_function(cpu);
}
// The address is written in decimal, so a hook on kFn leaves "B@2147558208".
void hook_b(CPUState* cpu, uint32_t address) { g_calls.push_back("B@" + std::to_string(address)); }
// A filter's return value decides: 0 lets the later hooks and the function go on, and 1 from
// filter_skip ends the dispatch and returns to the caller.
int filter_pass(CPUState*, uint32_t) {
    g_calls.push_back("pass");
    return 0;
}
int filter_skip(CPUState*, uint32_t) {
    g_calls.push_back("skip");
    return 1;
}
// It passes the CPU a test chose and not the one it was called with, so that the answer to a
// foreign CPU can be checked.
void finish_other_cpu(CPUState*, uint32_t) { g_finish_result = psx_mod_finish_function(g_other_cpu); }
void vblank_finishes() { g_finish_result = psx_mod_finish_function(g_other_cpu); }

class ModHooks : public bus_test::Machine {
protected:
    void SetUp() override {
        bus_test::Machine::SetUp();
        // Registrations live outside the fixture, so without this a plugin id from an earlier test
        // would still be there.
        mod_clear_plugins_for_tests();
        g_calls.clear();
        g_finish_result = -1;
        RuntimeMods& s = mod_state();
        s.initialized = true;
        s.plan = ModResolution{};
        s.plan.ok = true;
        s.local_view_active = false;
        cpu.gpr[31] = kRa;
        cpu.pc = kFn;
    }
    // The plan is emptied and the entry hooks cleared before the machine goes, so the next test
    // starts without this one's hooks.
    void TearDown() override {
        mod_state().plan = ModResolution{};
        mod_state().local_view_active = false;
        clear_function_entry_hooks();
        bus_test::Machine::TearDown();
    }
    // The ids are appended to the plan and the tables rebuilt from it. Plugins have to be
    // registered before this call, and calling it twice would list them twice. The order of the
    // ids is the order in which hooks run.
    void plan(std::vector<std::string> ids) {
        for (const std::string& id : ids) mod_state().plan.plugins.push_back({id, "pkg." + id, "f"});
        mod_runtime_build_hook_tables();
    }
};

TEST_F(ModHooks, EntryHooksRunInPlanOrderAndAFinishedFunctionIsSkipped) {
    // Registered as b, a but planned as a, b: the calls must follow the plan.
    ASSERT_EQ(psx_mod_register_function_entry_plugin("b", kFn, hook_b), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("a", kFn, hook_a), 1);
    plan({"a", "b"});
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"A", "B@" + std::to_string(kFn)}));
    EXPECT_EQ(cpu.pc, kFn);

    mod_clear_plugins_for_tests();
    g_calls.clear();
    psx_mod_register_function_entry_plugin("a", kFn, hook_a_finishes);
    psx_mod_register_function_entry_plugin("b", kFn, hook_b);
    // The plan still lists a and b, so only the tables are rebuilt. Going through plan() would add
    // both a second time.
    mod_runtime_build_hook_tables();
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    EXPECT_EQ(g_finish_result, 1);
    // Once a hook has finished the function, the hooks behind it are not called, so B is missing
    // here.
    EXPECT_EQ(g_calls, std::vector<std::string>{"A"});
    EXPECT_EQ(cpu.pc, kRa);
    // The context is empty again once the hook has returned.
    EXPECT_EQ(mod_state().current_plugin, nullptr);
    EXPECT_EQ(mod_state().hook_cpu, nullptr);
    EXPECT_FALSE(mod_state().hook_finished);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

TEST_F(ModHooks, FiltersPassOrSkipAndTheMirrorMatches) {
    // Registered through the uncached mirror; dispatched through KSEG0 and KUSEG.
    psx_mod_register_function_filter_plugin("a", kFn | 0x20000000u, filter_pass);
    psx_mod_register_function_entry_plugin("b", kFn, hook_b);
    psx_mod_register_function_filter_plugin("c", kFn, filter_skip);
    psx_mod_register_function_entry_plugin("d", kFn, hook_b);
    plan({"a", "b", "c", "d"});
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 1);
    // The fourth plugin would add a second B, but the filter in third place ends the dispatch.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"pass", "B@" + std::to_string(kFn), "skip"}));
    EXPECT_EQ(cpu.pc, kRa);
    g_calls.clear();
    // Clearing the top three bits turns 0x80012340 into 0x00012340, the same memory seen through
    // KUSEG.
    cpu.pc = kFn & 0x1FFFFFFFu;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn & 0x1FFFFFFFu), 1);
    EXPECT_EQ(g_calls.size(), 3u);
    g_calls.clear();
    // The match is on the exact address; the next instruction is not an entry.
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn + 4), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(psx_mod_function_entry(nullptr, kFn), 0);
}

TEST_F(ModHooks, FinishingAnswersOnlyInsideAnEntryHookWithItsOwnCpu) {
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0);  // no hook runs
    // A copy holds the same register values, so a refusal shows that the CPU is told apart by its
    // address and not by its contents.
    CPUState other = cpu;
    g_other_cpu = &other;
    psx_mod_register_function_entry_plugin("a", kFn, finish_other_cpu);
    psx_mod_register_vblank_plugin("v", vblank_finishes);
    plan({"a", "v"});
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);
    EXPECT_EQ(g_finish_result, 0);
    g_finish_result = -1;
    g_other_cpu = &cpu;
    const uint64_t before = g_mod_vblanks;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, before + 1);
    EXPECT_EQ(g_finish_result, 0);  // no hook CPU in a vblank callback
    // Only the own view's plugins run while it is committed; the count still goes on.
    g_finish_result = -1;
    mod_state().local_view_active = true;
    mod_runtime_on_vblank();
    // The result is still -1, so the callback did not run at all; a refused finish would have left
    // 0.
    EXPECT_EQ(g_finish_result, -1);
    EXPECT_EQ(g_mod_vblanks, before + 2);
}

uint32_t g_seen_pc = 0;
// It gets the address as dispatched. Register changes such as v0 = 77 stay, while the pc it sets
// is overwritten with the return address.
void replacement(CPUState* cpu, uint32_t address) {
    g_seen_pc = address;
    cpu->gpr[2] = 77;
    cpu->pc = 0x80055550u;  // a replacement's pc is not where execution goes
}

TEST_F(ModHooks, AGuestFunctionReplacementReturnsToRa) {
    ASSERT_EQ(psx_mod_register_guest_function_plugin("g", 0x8F000100u, replacement), 1);
    plan({"g"});
    EXPECT_EQ(g_psx_mod_guest_functions, 1);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000100u), 1);
    EXPECT_EQ(g_seen_pc, 0x8F000100u);
    EXPECT_EQ(cpu.gpr[2], 77u);
    EXPECT_EQ(cpu.pc, kRa);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x8F000104u), 0);
    // This address has the same low 29 bits as the registered one, 0x0F000100, so masking alone
    // would match it. The segment has to be checked too.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xCF000100u), 0);  // above KSEG1
}

constexpr uint32_t kInsn = 0x80020000u;
constexpr uint32_t kAddiu = 0x2442000Au;  // addiu v0, v0, 10
int g_insn_runs = 0;
void count_insn(CPUState* cpu, uint32_t) {
    ++g_insn_runs;
    cpu->gpr[0] = 5;  // register 0 reads as zero again afterwards
}

TEST_F(ModHooks, AnInstructionHookNeedsTheWordFetchedAndInMemory) {
    psx_host_write_word(kInsn, kAddiu);
    g_insn_runs = 0;
    // The hook is tied to the address and to the instruction word expected there, so it stays
    // quiet when other code occupies the place.
    ASSERT_EQ(psx_mod_register_instruction_plugin("i", kInsn, kAddiu, count_insn), 1);
    plan({"i"});
    psx_mod_instruction(&cpu, kInsn, kAddiu);
    EXPECT_EQ(g_insn_runs, 1);
    EXPECT_EQ(cpu.gpr[0], 0u);
    // Setting bit 29 gives 0xA0020000. The fetched word is unchanged, so this counts as the same
    // instruction.
    psx_mod_instruction(&cpu, kInsn | 0x20000000u, kAddiu);  // the uncached mirror
    EXPECT_EQ(g_insn_runs, 2);
    psx_mod_instruction(&cpu, kInsn, kAddiu + 1);  // another word fetched
    EXPECT_EQ(g_insn_runs, 2);
    psx_host_write_word(kInsn, 0);  // the code was overwritten; a stale fetch does not count
    psx_mod_instruction(&cpu, kInsn, kAddiu);
    EXPECT_EQ(g_insn_runs, 2);
}

// SetUp left pc at kFn, not at the hooked instruction, so the message names 0x80012340 + 8 =
// 0x80012348.
void moves_pc(CPUState* cpu, uint32_t) { cpu->pc += 8; }
void throws_in_hook(CPUState*, uint32_t) { throw std::runtime_error("table overflow"); }

TEST_F(ModHooks, AHookThatMovesPcOrThrowsEndsTheRun) {
    psx_host_write_word(kInsn, kAddiu);
    psx_mod_register_instruction_plugin("mover", kInsn, kAddiu, moves_pc);
    psx_mod_register_function_entry_plugin("thrower", kFn, throws_in_hook);
    plan({"mover", "thrower"});
    // EXPECT_EXIT runs the call in a child process. The exit ends only the child, so the plan is
    // still there for the second case.
    EXPECT_EXIT(psx_mod_instruction(&cpu, kInsn, kAddiu), ::testing::ExitedWithCode(1),
                "morvex: mod plugin mover: instruction hook at 0x80020000 changed pc to 0x80012348");
    EXPECT_EXIT(psx_mod_function_entry(&cpu, kFn), ::testing::ExitedWithCode(1),
                "morvex: mod plugin thrower: table overflow escaped its function-entry hook");
}

constexpr uint32_t kData = 0x80030000u;
constexpr uint32_t kIStat = 0x1F801070u;  // a device register: the sandbox reads it as 0
uint32_t g_sandbox_reads[4];
int g_sandbox_runs = 0;
// Memory is reached both through the CPU's own accessors and through the plugin calls, because a
// sandbox that covered one path would leave the other open. The loads come before the stores, so
// they see what the test wrote.
void sandboxed(CPUState* cpu, uint32_t) {
    ++g_sandbox_runs;
    g_sandbox_reads[0] = cpu->read_word(kData);
    g_sandbox_reads[1] = cpu->read_byte(kData + 1);
    g_sandbox_reads[2] = cpu->read_word(kIStat);
    g_sandbox_reads[3] = psx_mod_read_half(kData + 2);
    cpu->write_word(kData, 0x11111111u);
    cpu->write_byte(kData + 4, 0x22u);
    psx_mod_write_word(kData + 8, 0x33333333u);
    cpu->gpr[6] = 99;
    g_finish_result = psx_mod_finish_function(cpu);
}

TEST_F(ModHooks, TheSandboxDropsStoresAndReadsDevicesAsZero) {
    psx_host_write_word(kData, 0xA1B2C3D4u);
    psx_host_write_word(kData + 4, 0);
    psx_host_write_word(kData + 8, 0);
    g_sandbox_runs = 0;
    psx_mod_register_function_entry_plugin("out", kFn, sandboxed);
    psx_mod_register_function_filter_plugin("filt", kFn, filter_skip);
    psx_mod_register_function_entry_plugin("plain", kFn, hook_b);
    plan({"out", "filt", "plain"});
    // The flag is set after plan() has built the tables and still takes effect, so it is read from
    // the plan when a hook is dispatched. Index 0 is the plugin "out".
    mod_state().plan.plugins[0].host_output = 1;
    mod_state().local_view_active = true;  // this player's own view only, no local-view pass
    cpu.gpr[6] = 1;
    EXPECT_EQ(psx_mod_function_entry(&cpu, kFn), 0);  // never skipped; the filter never runs
    EXPECT_EQ(g_sandbox_runs, 1);
    // The other two plugins lack the flag, so neither the filter nor the plain hook runs while the
    // local view is active.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_sandbox_reads[0], 0xA1B2C3D4u);
    // Memory is little-endian: from 0xA1B2C3D4, byte 1 is 0xC3 and the halfword at offset 2 is
    // 0xA1B2.
    EXPECT_EQ(g_sandbox_reads[1], 0xC3u);
    EXPECT_EQ(g_sandbox_reads[2], 0u);
    EXPECT_EQ(g_sandbox_reads[3], 0xA1B2u);
    // Finishing is refused inside the sandbox, and the 99 written to register 6 is taken back, so
    // the guest goes on as if no hook had run.
    EXPECT_EQ(g_finish_result, 0);
    EXPECT_EQ(cpu.gpr[6], 1u);
    EXPECT_EQ(cpu.pc, kFn);
    uint32_t w = 0;
    ASSERT_TRUE(psx_peek_word(kData, &w));
    EXPECT_EQ(w, 0xA1B2C3D4u);
    ASSERT_TRUE(psx_peek_word(kData + 4, &w));
    EXPECT_EQ(w, 0u);
    ASSERT_TRUE(psx_peek_word(kData + 8, &w));
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);
    // Outside netplay the same calls reach the bus.
    mod_state().local_view_active = false;
    psx_mod_write_word(kData + 8, 0x33333333u);
    ASSERT_TRUE(psx_peek_word(kData + 8, &w));
    EXPECT_EQ(w, 0x33333333u);
}

TEST_F(ModHooks, ContextSurvivesASaveAndRestoreAcrossALongJump) {
    ModFunctionEntryContext saved{};
    RuntimeMods& s = mod_state();
    plan({"a"});
    // The three fields are set by hand to stand for a hook that is still running when a long jump
    // leaves it.
    s.current_plugin = &s.plan.plugins[0];
    s.hook_cpu = &cpu;
    s.hook_finished = true;
    mod_runtime_function_entry_context_save(&saved);
    const ModFunctionEntryContext zero{};
    // Restoring an all-zero context means that no hook runs, which is why finishing is refused
    // just below.
    mod_runtime_function_entry_context_restore(&zero);
    EXPECT_EQ(s.current_plugin, nullptr);
    EXPECT_EQ(s.hook_cpu, nullptr);
    EXPECT_EQ(psx_mod_finish_function(&cpu), 0);
    mod_runtime_function_entry_context_restore(&saved);
    EXPECT_EQ(s.current_plugin, &s.plan.plugins[0]);
    EXPECT_EQ(psx_mod_finish_function(&cpu), 1);
    // The restored context points into the plan that TearDown replaces, so it is cleared before
    // the test ends.
    mod_runtime_function_entry_context_restore(&zero);
}

}  // namespace
