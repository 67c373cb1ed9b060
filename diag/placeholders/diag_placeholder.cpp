// Stand-in for the debug command server: it never runs (poll returns at once, the status says
// not listening) and setting the CPU record registers it and installs the guest cycle profile,
// as the server's own entry will. Delete when the debug command server lands.
#include "diag/diag.h"
#include "diag/guest_cycle_profile.h"

extern "C" {

void debug_server_set_cpu(CPUState* cpu) {
    debug_cpu_ptr = cpu;
    guest_cycle_profile_install();
}

void debug_server_poll(void) {}

void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error) {
    if (running) *running = 0;
    if (port) *port = 4370;
    if (listen_error) *listen_error = 0;
}

void debug_server_shutdown(void) {}

}  // extern "C"
