// What the frontend asks of the host shell above it: the program's orderly end, and the port
// settings handed out again after a menu changed them. The shell fills the table at start-up
// (shell_install_links); with no shell installed neither does anything, so a test of the
// frontend sees only the exit that follows the end.
#pragma once

struct ShellLinks {
    // The orderly shutdown of the runtime, then the renderer, the window and SDL.
    void (*shutdown)(void);
    // brindle-port.ini's keys exported to the environment again.
    void (*port_environment)(void);
};

extern ShellLinks g_shell_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void shell_set_links(const ShellLinks* links);
