// The host services the input side's menus and hotkeys reach through one table, so tests can
// watch them and so a message box (which blocks) can be replaced: message boxes, on-screen
// display posts, the millisecond clock, and the quit path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HostUiLinks {
    // Shows a blocking box; the chosen button's index, -1 when closed or not shown.
    int (*message_box)(const char* title, const char* text, const std::vector<std::string>& buttons);
    void (*osd_push)(const char* text, int duration_ms);
    uint64_t (*ticks_ms)(void);  // SDL's millisecond clock
    void (*exit_process)(int status);
    // Waits for the next host event while a menu loop blocks; 1 with an event, 0 on timeout.
    int (*wait_event)(struct PsxHostEvent* ev, int timeout_ms);
    void (*idle_sleep)(uint32_t ms);  // a menu loop's pause between idle steps
    // Savestate requests of the save-state menu (non-zero when taken) and its slot query.
    int (*request_save)(int slot);
    int (*request_load)(int slot);
    int (*slot_exists)(int slot);
};

// Null restores the host's services; empty slots get them too.
void host_ui_set_links(const HostUiLinks* links);
extern HostUiLinks g_host_ui;

int brindle_dialog(const char* title, const char* text, const std::vector<std::string>& buttons);
void brindle_notice(const char* text);
// Saves brindle_port; announces success only when `announce`, always reports a failure.
void brindle_saved(bool announce);
// Quiet save: reports only a failure.
void brindle_quiet_save(void);

// The one way out of the program from play, the menus and the pause loops: the shell's orderly
// shutdown (g_shell_links), then exit status 0. Does not return (unless a test's exit slot does).
void host_quit_exit(const char* origin);
