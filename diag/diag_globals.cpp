// The shared diagnostic globals that have no other owner, and their readers. Each is one aligned
// word written by the emulation thread and read by any thread without a lock. The frame counter
// and the CPU record live on the machine's floor (runtime/links/diag_links.cpp).
#include "diag/diag_globals.h"

#include "diag/diag.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

extern "C" {

uint32_t g_psx_last_block = 0;
uint64_t s_tcp_send_stall_ms = 0;

uint32_t debug_guest_ra(void) {
    const CPUState* cpu = lv.debug_cpu_ptr;
    return cpu ? cpu->gpr[31] : 0;
}

uint32_t debug_guest_sp(void) {
    const CPUState* cpu = lv.debug_cpu_ptr;
    return cpu ? cpu->gpr[29] : 0;
}

uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms; }
uint32_t debug_server_get_tcp_drops(void) { return 0; }

}  // extern "C"
