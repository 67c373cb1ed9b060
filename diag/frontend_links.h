// What the diagnostics read of the frontend above them, through one table that start-up fills.
#pragma once

#include <cstdint>

struct DiagFrontendLinks {
    uint32_t (*present_slow_count)(void);    // slow presents of the software path with sync on
    int32_t (*present_vsync_disabled)(void);  // 1 once the presenter switched vertical sync off
};

// Installs the table; empty slots (and a null table) answer 0.
void diag_set_frontend_links(const DiagFrontendLinks* links);
// The installed table, every slot filled.
const DiagFrontendLinks* diag_frontend_links(void);
