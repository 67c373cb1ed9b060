/*
 * Puts blocking message boxes, on-screen posts, the clock, savestate requests and process exit
 * behind one replaceable table of function pointers, g_host_ui, which starts out holding the SDL
 * and savestate implementations. Notices are one-button dialogs, and dialogs go through the
 * table's message_box slot, so a replaced slot also catches the save reports. Quitting runs in a
 * fixed order: record the origin, shut the shell down, then call the exit slot.
 */
#include "main/frontend/host_ui.h"

#include <cstdlib>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_links.h"
#include "platform/host_clock.h"
#include "platform/sdl_compat.h"
#include "runtime/exec/crash_report.h"
#include "runtime/links/links_table.h"
#include "savestate/savestate.h"

namespace {

int host_message_box(const char* title, const char* text, const std::vector<std::string>& buttons) {
    // These pointers borrow the strings' own buffers, so `buttons` must stay unchanged until the
    // box returns.
    std::vector<const char*> labels;
    for (const std::string& b : buttons) labels.push_back(b.c_str());
    return psx_sdl_message_box(sdl_window, title, text, labels.data(), (int)labels.size());
}

uint64_t host_ticks(void) { return psx_sdl_ticks_ms(); }
void host_exit(int status) { std::exit(status); }
int host_wait_event(PsxHostEvent* ev, int timeout_ms) { return psx_sdl_wait_event(ev, timeout_ms); }
void host_idle_sleep(uint32_t ms) { psx_host_sleep_ms(ms); }
int host_slot_exists(int slot) { return savestate_slot_exists(slot) ? 1 : 0; }

constexpr HostUiLinks kHostLinks = {
    .message_box = host_message_box,
    .osd_push = host_osd_push,
    .ticks_ms = host_ticks,
    .exit_process = host_exit,
    .wait_event = host_wait_event,
    .idle_sleep = host_idle_sleep,
    .request_save = savestate_request_save,
    .request_load = savestate_request_load,
    .slot_exists = host_slot_exists,
};

constexpr const char* kSaveFailed = "Could not save settings. Check that this game folder is writable.";

}  // namespace

HostUiLinks g_host_ui = kHostLinks;

// Gaps in `links` are filled from kHostLinks, not from the current table, so replacements made by
// an earlier call do not carry over.
void host_ui_set_links(const HostUiLinks* links) { g_host_ui = links_complete(links, kHostLinks); }

int brindle_dialog(const char* title, const char* text, const std::vector<std::string>& buttons) {
    return g_host_ui.message_box(title, text, buttons);
}

void brindle_notice(const char* text) { brindle_dialog("Corvale", text, {"OK"}); }

void brindle_saved(bool announce) {
    if (!brindle_port_settings().save())
        brindle_notice(kSaveFailed);
    else if (announce)
        brindle_notice(
            "Saved. Resolution, refresh rate and filtering apply next time you launch this game.\nYour "
            "current game will keep running.");
}

void brindle_quiet_save(void) {
    if (!brindle_port_settings().save()) brindle_notice(kSaveFailed);
}

// The exit slot must come last: the default one calls std::exit, so nothing placed after it would
// run.
void host_quit_exit(const char* origin) {
    psx_crash_trace_set_exit_origin(origin);
    g_shell_links.shutdown();
    g_host_ui.exit_process(0);
}
