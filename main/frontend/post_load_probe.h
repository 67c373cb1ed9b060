// A diagnostic for the first seconds after a savestate load: every probed host frame ends with
// one line of state on standard error, and vertical blanks without GPU commands are collected as
// a stall whose guest program counters are printed when it ends. Main thread only.
#pragma once

#include <cstdint>

// Where the probe reads the GPU's command count; tests install their own. Null restores it.
struct PostLoadProbeLinks {
    uint64_t (*gp0_count)(void);
};
void post_load_probe_set_links(const PostLoadProbeLinks* links);

// Arms the probe for this many vertical blanks (the savestate code's 300).
void post_load_probe_arm(int vblanks);
int post_load_probe_left(void);
// The per-vertical-blank step at the end of the host frame.
void post_load_probe_end(int turbo, int reached);
void post_load_probe_stall_pc_dump(const char* reason);
void post_load_probe_live_pc_dump(const char* reason);
