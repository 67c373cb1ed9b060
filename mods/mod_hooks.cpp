// The plan plugins' hooks into running guest code: the three sorted tables built at activation,
// the VBlank callbacks, function entry (with the host-output sandbox of this player's own view),
// guest-function replacement and instruction hooks, and the hook context that tells the plugin
// interface who is calling. Every plugin call saves the context before and restores it after;
// an exception escaping plugin code is caught here, before it can unwind through guest code or a
// fiber, and ends the run naming the plugin.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config/launch_timing.h"
#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "render/effects/render_pass_views.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/crash_report.h"

using MorvexV4::mod_state;
using MorvexV4::ModResolution;
using MorvexV4::RuntimeMods;

namespace {

// One row of the entry-hook or guest-function table; guest rows have a null filter. The plugin
// pointer points into the plan's plugin list, so the tables must be cleared or rebuilt whenever
// that list changes.
struct ActiveFunctionEntryHook {
    uint32_t address;
    MorvexV4::ModHookCallback hook;
    MorvexV4::ModFilterCallback filter;
    const ModResolution::Plugin* plugin;
};

// The callback runs only where the guest code holds exactly this instruction word.
struct ActiveInstructionHook {
    uint32_t address;
    uint32_t instruction;
    MorvexV4::ModHookCallback callback;
    const ModResolution::Plugin* plugin;
};

// These tables are function-local statics, constructed on first use, and are filled only by
// mod_runtime_build_hook_tables.
std::vector<ActiveFunctionEntryHook>& active_function_entry_hooks() {
    static std::vector<ActiveFunctionEntryHook> t;
    return t;
}
std::vector<ActiveFunctionEntryHook>& active_guest_functions() {
    static std::vector<ActiveFunctionEntryHook> t;
    return t;
}
std::vector<ActiveInstructionHook>& active_instruction_hooks() {
    static std::vector<ActiveInstructionHook> t;
    return t;
}

// Raised around entry hooks and filters, and part of the saved context. The host-output depth is
// separate: it is raised only around sandboxed hooks and is not saved.
int function_entry_depth = 0;
int s_host_output_depth = 0;

// Drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000 and one hook covers
// both views of the address.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Pairs with restore_context around each plugin call, which lets calls nest: an inner hook puts
// back the outer plugin, CPU and finished flag.
ModFunctionEntryContext save_context() {
    const RuntimeMods& s = mod_state();
    return {(uint32_t)function_entry_depth, s.current_plugin, s.hook_cpu, s.hook_finished ? 1u : 0u};
}

void restore_context(const ModFunctionEntryContext& c) {
    RuntimeMods& s = mod_state();
    function_entry_depth = (int)c.depth;
    s.current_plugin = static_cast<const ModResolution::Plugin*>(c.plugin);
    s.hook_cpu = c.cpu;
    s.hook_finished = c.finished != 0;
}

// Clears the finished flag so that a request made by an outer or earlier hook is not taken for
// this one's. Call it after save_context, or the caller's values are lost.
void enter(const ModResolution::Plugin* plugin, CPUState* cpu) {
    RuntimeMods& s = mod_state();
    s.current_plugin = plugin;
    s.hook_cpu = cpu;
    s.hook_finished = false;
}

// The report keeps the reason; the console gets it too.
[[noreturn]] void halt(const char* reason) {
    // Printed and flushed before the halt, since control does not come back from there.
    std::fprintf(stderr, "morvex: %s\n", reason);
    std::fflush(stderr);
    psx_fatal_halt(reason);
}

// Runs inside the catch handler, so the text behind `what` is still alive while the reason is
// formatted. Overlong reasons are truncated to the buffer.
[[noreturn]] void plugin_threw(const ModFunctionEntryContext& saved, const ModResolution::Plugin* plugin,
                               const char* where, const char* what) {
    restore_context(saved);
    char reason[512];
    std::snprintf(reason, sizeof reason, "mod plugin %s: %s escaped its %s", plugin ? plugin->id.c_str() : "(none)",
                  what, where);
    halt(reason);
}

// Runs one plugin call with the context set for it; an escaping exception ends the run here.
template <typename Call>
auto guarded(const ModFunctionEntryContext& saved, const ModResolution::Plugin* plugin, const char* where, Call call)
    -> decltype(call()) {
    // Passes the call's result through. It restores the context only on the exception path; after
    // a normal return the caller must do that itself.
    try {
        return call();
    } catch (const std::exception& e) {
        plugin_threw(saved, plugin, where, e.what());
    } catch (...) {
        plugin_threw(saved, plugin, where, "an exception");
    }
}

// Without a local-view scope while only this player's own-view plan runs, plugins see the
// machine only through the sandbox.
bool outside_local_view() { return mod_state().local_view_active && !psx_mod_local_view_scope(); }

// Finds the first row at or after `a`, so callers must still compare the address. With rows at
// 0x10, 0x20, 0x20 and 0x30, both 0x18 and 0x20 give the second row. The table must be sorted by
// address.
template <typename T>
typename std::vector<T>::const_iterator first_at(const std::vector<T>& table, uint32_t a) {
    return std::lower_bound(table.begin(), table.end(), a, [](const T& r, uint32_t x) { return r.address < x; });
}

// The sandbox's memory: reads see RAM, scratchpad and BIOS without device side effects; stores
// are lost.
uint32_t ho_peek_word(uint32_t address) {
    // Reads the aligned word around the address; an address that cannot be peeked reads as 0.
    uint32_t w = 0;
    return psx_peek_word(address & ~3u, &w) ? w : 0;
}
// Narrow reads are cut from the little-endian word: if it is 0x44332211, the half at offset 2 is
// 0x4433 and the byte at offset 3 is 0x44.
uint32_t ho_peek_half(uint32_t address) { return (ho_peek_word(address) >> ((address & 2u) * 8)) & 0xFFFFu; }
uint32_t ho_peek_byte(uint32_t address) { return (ho_peek_word(address) >> ((address & 3u) * 8)) & 0xFFu; }
void ho_drop(uint32_t, uint32_t) {}

// Runs only the hooks of plugins whose host_output is 1, and none of their filters. No hook can
// skip the guest function here; the result comes from the netplay entry alone, which gets the real
// CPU state.
int sandbox_entry(CPUState* ctx, uint32_t address) {
    const auto& table = active_function_entry_hooks();
    const uint32_t a = address & kPhysMask;
    for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
        if (!it->plugin || it->plugin->host_output != 1 || !it->hook) continue;
        // A fresh copy for each hook: register changes are lost, and one hook does not see those
        // of another.
        CPUState shadow = *ctx;
        shadow.read_word = ho_peek_word;
        shadow.read_half = ho_peek_half;
        shadow.read_byte = ho_peek_byte;
        shadow.write_word = ho_drop;
        shadow.write_half = ho_drop;
        shadow.write_byte = ho_drop;
        const ModFunctionEntryContext saved = save_context();
        enter(it->plugin, &shadow);
        // While this is raised, psx_mod_finish_function refuses, even though the shadow is the
        // current hook CPU.
        ++s_host_output_depth;
        guarded(saved, it->plugin, "function-entry hook", [&] { it->hook(&shadow, address); });
        --s_host_output_depth;
        restore_context(saved);
    }
    return MorvexV4::game_netplay_function_entry(ctx, address);
}

}  // namespace

namespace MorvexV4 {

int mod_host_output_depth() { return s_host_output_depth; }

// A count of 0 lets psx_mod_function_entry return at once, so it has to be refreshed whenever the
// table changes; otherwise new hooks would be ignored. Netplay's own hooks are included because
// they share that entry point.
void update_function_entry_count() {
    g_psx_mod_function_entry_hooks = (int32_t)(active_function_entry_hooks().size() + game_netplay_entry_hook_count());
}

void clear_function_entry_hooks() {
    active_function_entry_hooks().clear();
    active_guest_functions().clear();
    active_instruction_hooks().clear();
    g_psx_mod_guest_functions = 0;
    g_psx_mod_instruction_hooks = 0;
    update_function_entry_count();
}

// For calls made outside guest code. With no hook CPU set, psx_mod_finish_function returns 0
// during the callback.
void mod_runtime_call_plugin(const ModResolution::Plugin& plugin, const char* where,
                             void (*invoke)(const std::string& id)) {
    const ModFunctionEntryContext saved = save_context();
    enter(&plugin, nullptr);
    guarded(saved, &plugin, where, [&] { invoke(plugin.id); });
    restore_context(saved);
}

void mod_runtime_run_activation_callbacks() {
    for (const ModResolution::Plugin& p : mod_state().plan.plugins) {
        HostLaunchTimingScope callback(HOST_LAUNCH_PLUGIN_CALLBACK, p.package.c_str(), p.feature.c_str());
        mod_runtime_call_plugin(p, "activation callback", mod_invoke_activation_plugin);
        // Reached only when the callback returned normally; an escaping exception has ended the
        // run by then.
        callback.set_ok(true);
    }
}

// Copies the registrations of the plan's plugins into the tables; a plugin registered but absent
// from the plan gets no rows. The plan's list must stay in place afterwards, because each row
// keeps a pointer into it.
void mod_runtime_build_hook_tables() {
    clear_function_entry_hooks();
    const RuntimeMods& s = mod_state();
    auto& entries = active_function_entry_hooks();
    auto& guests = active_guest_functions();
    auto& instructions = active_instruction_hooks();
    for (const ModResolution::Plugin& p : s.plan.plugins) {
        for (const ModFunctionEntryHook& h : mod_function_entry_hooks(p.id))
            entries.push_back({h.address & kPhysMask, h.hook, h.filter, &p});
        for (const ModFunctionEntryHook& h : mod_guest_functions(p.id))
            guests.push_back({h.address & kPhysMask, h.hook, nullptr, &p});
        for (const ModInstructionHook& h : mod_instruction_hooks(p.id))
            instructions.push_back({h.address, h.instruction, h.callback, &p});
    }
    const auto by_address = [](const auto& x, const auto& y) { return x.address < y.address; };
    // A stable sort keeps hooks at one address in plan order, and within a plugin in the order its
    // registrations are listed. That is the order in which they run.
    std::stable_sort(entries.begin(), entries.end(), by_address);
    std::sort(guests.begin(), guests.end(), by_address);
    std::stable_sort(instructions.begin(), instructions.end(), by_address);
    update_function_entry_count();
    g_psx_mod_guest_functions = (int32_t)guests.size();
    g_psx_mod_instruction_hooks = (int32_t)instructions.size();
}

}  // namespace MorvexV4

extern "C" {

// The counter advances on every VBlank, even when the callbacks are held back because there is no
// valid plan or a local view is active.
void mod_runtime_on_vblank(void) {
    ++g_mod_vblanks;
    RuntimeMods& s = mod_state();
    if (!s.initialized || !s.plan.ok || s.local_view_active) return;
    for (const ModResolution::Plugin& p : s.plan.plugins)
        MorvexV4::mod_runtime_call_plugin(p, "vblank callback", MorvexV4::mod_invoke_vblank_plugin);
}

// Returns 1 when a hook or filter has completed the guest function, with pc already at the return
// address. That ends the walk: later rows and the netplay entry are not called. Otherwise the
// netplay entry decides the result.
int psx_mod_function_entry(CPUState* ctx, uint32_t address) {
    if (!ctx || g_psx_mod_function_entry_hooks == 0) return 0;
    if (outside_local_view()) return sandbox_entry(ctx, address);
    const auto& table = active_function_entry_hooks();
    const uint32_t a = address & kPhysMask;
    RuntimeMods& s = mod_state();
    for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
        const ModFunctionEntryContext saved = save_context();
        enter(it->plugin, ctx);
        ++function_entry_depth;
        if (it->hook) {
            guarded(saved, it->plugin, "function-entry hook", [&] { it->hook(ctx, address); });
            // Set by psx_mod_finish_function during the hook. It must be read before
            // restore_context, which puts the outer call's flag back.
            if (s.hook_finished) {
                --function_entry_depth;
                // Register 31 is the MIPS return address, so the guest continues as if the
                // function had run and returned.
                ctx->pc = ctx->gpr[31];
                restore_context(saved);
                return 1;
            }
        }
        // The filter comes after the hook of the same row and sees any registers the hook changed;
        // a nonzero result skips the guest function.
        if (it->filter) {
            const int skip = guarded(saved, it->plugin, "function filter", [&] { return it->filter(ctx, address); });
            --function_entry_depth;
            if (skip) {
                ctx->pc = ctx->gpr[31];
                restore_context(saved);
                return 1;
            }
        } else {
            --function_entry_depth;
        }
        restore_context(saved);
    }
    return MorvexV4::game_netplay_function_entry(ctx, address);
}

// Runs the plugin's replacement in place of the guest function. A result of 0 means nothing was
// run, which is also the answer outside the local view.
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t address) {
    // Higher addresses are refused before masking, since 0xC0010000 would otherwise fold onto
    // 0x00010000 and match a hook there.
    if (address > 0xBFFFFFFFu || !ctx || g_psx_mod_guest_functions == 0) return 0;
    if (outside_local_view()) return 0;
    const auto& table = active_guest_functions();
    const uint32_t a = address & kPhysMask;
    const auto it = first_at(table, a);
    if (it == table.end() || it->address != a) return 0;
    const ModFunctionEntryContext saved = save_context();
    enter(it->plugin, ctx);
    guarded(saved, it->plugin, "guest function", [&] { it->hook(ctx, address); });
    // Set after the call, so any pc the replacement leaves behind is overwritten with the return
    // address.
    ctx->pc = ctx->gpr[31];
    restore_context(saved);
    return 1;
}

void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word) {
    if (pc > 0xBFFFFFFFu || !ctx || g_psx_mod_instruction_hooks == 0) return;
    if (outside_local_view()) return;
    const auto& table = active_instruction_hooks();
    const uint32_t a = pc & kPhysMask;
    for (auto it = first_at(table, a); it != table.end() && it->address == a; ++it) {
        // Both the word being executed and the word now in memory must match, so other code loaded
        // at the same address does not trigger the hook. Memory is read again for each row, in
        // case an earlier callback changed it.
        if (word != it->instruction || psx_mod_read_word(pc) != it->instruction) continue;
        const ModFunctionEntryContext saved = save_context();
        // The callback still receives ctx, but without a hook CPU it cannot finish the function.
        enter(it->plugin, nullptr);
        const uint32_t before = ctx->pc;
        guarded(saved, it->plugin, "instruction hook", [&] { it->callback(ctx, pc); });
        restore_context(saved);
        // Instruction hooks may change registers and memory but not the flow of control; a moved
        // pc ends the run and names the plugin.
        if (ctx->pc != before) {
            char reason[256];
            std::snprintf(reason, sizeof reason, "mod plugin %s: instruction hook at 0x%08X changed pc to 0x%08X",
                          it->plugin->id.c_str(), pc, ctx->pc);
            halt(reason);
        }
        // Register 0 is hardwired to zero on MIPS, so a value the callback stored there must not
        // survive.
        ctx->gpr[0] = 0;
    }
}

// Tells whether a row exists, not whether a hook will run: the local-view sandbox is not
// considered here.
int psx_mod_function_entry_hooked(uint32_t address) {
    if (g_psx_mod_function_entry_hooks == 0) return 0;
    const auto& table = active_function_entry_hooks();
    const uint32_t a = address & kPhysMask;
    const auto it = first_at(table, a);
    if (it != table.end() && it->address == a) return 1;
    return MorvexV4::game_netplay_entry_hooked(a) ? 1 : 0;
}

int psx_mod_instruction_hooked(uint32_t lo, uint32_t hi) {
    if (g_psx_mod_instruction_hooks == 0 || hi <= lo) return 0;
    const auto& table = active_instruction_hooks();
    const auto it = first_at(table, lo & kPhysMask);
    return it != table.end() && it->address < hi ? 1 : 0;
}

// Sandboxed hooks do not count, because sandbox_entry leaves this depth alone.
int psx_mod_function_entry_active(void) { return function_entry_depth != 0 ? 1 : 0; }

// The saved context holds a raw plugin pointer, so restore it only while the same plan is in
// place.
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = save_context();
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in) {
    if (in) restore_context(*in);
}

// Only records the request; psx_mod_function_entry acts on it once the hook returns. The cpu must
// be the one given to the running hook. A request made from a filter or a guest-function
// replacement has no effect, as the flag is not read after those.
int psx_mod_finish_function(CPUState* cpu) {
    RuntimeMods& s = mod_state();
    if (s_host_output_depth > 0 || !cpu || cpu != s.hook_cpu || !s.current_plugin) return 0;
    s.hook_finished = true;
    return 1;
}

// Registering does not touch the active tables; a hook takes effect when they are next built.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModHook hook) {
    if (address == 0 || !id || !hook) return 0;
    return MorvexV4::mod_register_function_entry_plugin(std::string(id), address, hook) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilter filter) {
    if (address == 0 || !id || !filter) return 0;
    return MorvexV4::mod_register_function_filter_plugin(std::string(id), address, filter) ? 1 : 0;
}

// The id is checked here because a std::string cannot be built from null; the other arguments are
// passed on as they are.
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModHook replacement) {
    if (!id) return 0;
    return MorvexV4::mod_register_guest_function_plugin(std::string(id), address, replacement) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t instruction, PsxModHook callback) {
    if (!id) return 0;
    return MorvexV4::mod_register_instruction_plugin(std::string(id), address, instruction, callback) ? 1 : 0;
}

}  // extern "C"
