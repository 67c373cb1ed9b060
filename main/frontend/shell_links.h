// What the frontend asks of the host shell above it: the program's orderly end. The shell fills
// the table at start-up (shell_install_links); with no shell installed the end does nothing, so
// a test of the frontend sees only the exit that follows it.
#pragma once

struct ShellLinks {
    // The orderly shutdown of the runtime, then the renderer, the window and SDL.
    void (*shutdown)(void);
};

extern ShellLinks g_shell_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void shell_set_links(const ShellLinks* links);
