// The game's own netplay hooks on guest function entries: one table sorted by 29-bit address,
// run at each function entry the plugin dispatcher hands on, silent without a session unless
// PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1". Registration ends before emulation starts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mods/game_netplay_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime_state.h"
#include "runtime/exec/env_table.h"

namespace {

// At least one of the two pointers is set. A hook only runs; a filter can also make the guest
// function be skipped.
struct GameHook {
    uint32_t address;  // 29-bit
    PsxGameNetplayHook hook;
    PsxGameNetplayFilter filter;
};

std::vector<GameHook>& game_hooks() {
    // Built on first use, so a registration made from another file's static initialiser finds the
    // table ready.
    static std::vector<GameHook> table;
    return table;
}

// -1 until the environment has been read, then 0 or 1 for the rest of the run.
int32_t s_offline_probe = -1;

bool offline_probe() {
    if (s_offline_probe < 0) {
        const char* v = env_get("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return s_offline_probe == 1;
}

}  // namespace

int register_game_netplay_hook(uint32_t address, PsxGameNetplayHook hook, PsxGameNetplayFilter filter) {
    if (address == 0 || (!hook && !filter)) return 0;
    const uint32_t masked = address & 0x1FFFFFFFu;
    std::vector<GameHook>& t = game_hooks();
    // Compares masked addresses, so registering one hook at 0x80010000 and again at 0x00010000
    // keeps a single entry and still reports success.
    for (const GameHook& g : t)
        if (g.address == masked && g.hook == hook && g.filter == filter) return 1;
    t.push_back({masked, hook, filter});
    // The stable sort keeps entries with one address in the order they were registered, which is
    // the order they run in.
    std::stable_sort(t.begin(), t.end(), [](const GameHook& a, const GameHook& b) { return a.address < b.address; });
    // The table's size has changed, so the entry count is refreshed here as it is after a reset.
    MorvexV4::update_function_entry_count();
    return 1;
}

namespace MorvexV4 {

size_t game_netplay_entry_hook_count() { return game_hooks().size(); }

bool game_netplay_entry_hooked(uint32_t address) {
    const std::vector<GameHook>& t = game_hooks();
    const uint32_t masked = address & 0x1FFFFFFFu;
    auto it = std::lower_bound(t.begin(), t.end(), masked,
                               [](const GameHook& g, uint32_t a) { return g.address < a; });
    return it != t.end() && it->address == masked;
}

int game_netplay_function_entry(CPUState* cpu, uint32_t address) {
    const std::vector<GameHook>& t = game_hooks();
    if (t.empty()) return 0;
    // The environment switch is consulted only when no session is active.
    if (!g_mod_netplay_links.netplay_active() && !offline_probe()) return 0;
    const uint32_t masked = address & 0x1FFFFFFFu;
    auto it = std::lower_bound(t.begin(), t.end(), masked,
                               [](const GameHook& g, uint32_t a) { return g.address < a; });
    // Walks all entries of this address. A hook must not register another one from here: growing
    // or sorting the vector would invalidate the iterator.
    for (; it != t.end() && it->address == masked; ++it) {
        if (it->hook) it->hook(cpu, address);
        if (it->filter && it->filter(cpu, address)) {
            // A nonzero filter result stands in for the function: pc takes the return address from
            // register 31, the body does not run, and later entries for this address are passed
            // over.
            cpu->pc = cpu->gpr[31];
            return 1;
        }
    }
    return 0;
}

}  // namespace MorvexV4

void game_netplay_reset_for_tests() {
    game_hooks().clear();
    s_offline_probe = -1;
    MorvexV4::update_function_entry_count();
}

extern "C" {

int psx_game_register_netplay_function_entry(uint32_t address, PsxGameNetplayHook hook) {
    return hook ? register_game_netplay_hook(address, hook, nullptr) : 0;
}

int psx_game_register_netplay_function_filter(uint32_t address, PsxGameNetplayFilter filter) {
    return filter ? register_game_netplay_hook(address, nullptr, filter) : 0;
}

}  // extern "C"
