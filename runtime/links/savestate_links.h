// What the layers below the savestates ask of them: whether the determinism self-check runs (a
// flag, which the safe point tests at every check), the boot-state capture at game start and the
// disc a state file is named for. Their safe-point work (saves, loads, the self-check, rewind) is
// registered in the safe point's poll list (runtime/exec/safe_point.h). The defaults answer as if
// there were no savestates: the self-check is off, nothing is captured. savestate_install_links
// (savestate/) fills the table at start-up.
#pragma once

// The CPU record is the bus's, a layer up (runtime/bus/cpu_state.h); these slots only pass it on.
struct CPUState;

// Non-zero while the self-check runs; the self-check writes it whenever its phase changes.
extern int g_psx_selfcheck_active;  // shared: a stamp on the machine's floor read on its hot paths

struct SavestateLinks {
    void (*boot_state_trigger_capture)(CPUState* ctx);
    // Savestate file names per disc (0: none).
    void (*savestate_set_disc_scope)(int disc);
};

// Shared: a table of the layer above, filled once by its owner and called through on hot paths.
extern SavestateLinks g_savestate_links;
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void savestate_set_links(const SavestateLinks* links);
