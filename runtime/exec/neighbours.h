// Services that the execution core calls outside its own folder. Those of the layers above the
// runtime (diagnostics, mods, content, savestates) are reached through their links tables in
// runtime/links/, included here; the owners' headers of the rest are included too, so that
// generated code sees every service through this one header.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/idle_skip.h"
#include "runtime/exec/netplay_inactive.h"
#include "runtime/exec/overlay_links.h"
#include "runtime/exec/scheduler.h"
#include "runtime/links/content_links.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/effects_links.h"
#include "runtime/links/mod_links.h"
#include "runtime/links/savestate_links.h"

extern "C" {

// --- Disc drive (runtime/cdrom) ---
void cdrom_notify_game_started(void);

}  // extern "C"

// Precise-geometry CPU hooks (runtime/gte/pgxp.h): recompiled code tests g_pgxp_active before
// calling a hook; the hooks do nothing while it is 0.
#include "runtime/gte/pgxp.h"

// The VSync query shortcut.
#include "runtime/exec/vsync_query.h"
