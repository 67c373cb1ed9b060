/*
 * Holds the live table through which compiled game code reaches the slice test and the geometry
 * hooks, and completes any replacement table with stubs.
 */
#include "runtime/exec/code_links.h"

#include "runtime/exec/precise_slice.h"
#include "runtime/gte/pgxp.h"

namespace {

constexpr PsxCodeLinks kMachineLinks = {
    .slice_block = psx_slice_block_impl,
    .pgxp_load = psx_pgxp_load,
    .pgxp_store = psx_pgxp_store,
    .pgxp_alu = psx_pgxp_alu,
    .pgxp_muldiv = psx_pgxp_muldiv,
    .pgxp_cop2 = psx_pgxp_cop2,
};

int no_slice(CPUState*, uint32_t, uint32_t, int) { return 0; }
void no_memory_hook(CPUState*, uint32_t, uint32_t, uint32_t) {}
void no_alu_hook(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void no_muldiv_hook(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace

extern "C" {
// Constant-initialised, so the slots can be called even from other files' static constructors.
PsxCodeLinks g_psx_code_links = kMachineLinks;
}

void psx_code_set_links(const PsxCodeLinks* links) {
    g_psx_code_links = links ? *links : kMachineLinks;
    // Gaps are filled in the live copy; the caller's table is not changed.
    PsxCodeLinks& l = g_psx_code_links;
    if (!l.slice_block) l.slice_block = no_slice;
    if (!l.pgxp_load) l.pgxp_load = no_memory_hook;
    if (!l.pgxp_store) l.pgxp_store = no_memory_hook;
    if (!l.pgxp_alu) l.pgxp_alu = no_alu_hook;
    if (!l.pgxp_muldiv) l.pgxp_muldiv = no_muldiv_hook;
    if (!l.pgxp_cop2) l.pgxp_cop2 = no_memory_hook;
}
