// Configuration shared by the slot files and the request handling of the savestate module.
#pragma once

#include <cstdint>

struct SavestateConfig {
    uint8_t configured;
    char root[512];
    char bios_token[32];
    char dir[512];
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t openbios_wordsum;
    char disc_token[16];
};

extern SavestateConfig g_ss;

// The frontend's reaction to a raw snapshot load (the self-check's), when one is linked.
void savestate_frontend_rb_snap_loaded(void);

void savestate_write_hd_residency(int slot);
