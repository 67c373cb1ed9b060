// Save slots: twelve per game, BIOS and disc, each a .pst image with a .thumb picture and an
// .hdres sidecar. Saves and loads are only requested here; savestate_poll carries them out
// at the interrupt checker's safe points, where a resume address can be chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "runtime/bus/cpu_state.h"

enum : int { SAVESTATE_SLOTS = 12 };
enum : uint32_t {
    SAVESTATE_THUMB_MAGIC = 0x48545350u,  // "PSTH"
    SAVESTATE_THUMB_W = 128,
    SAVESTATE_THUMB_H = 96,
    SAVESTATE_THUMB_BYTES = 12 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H * 4,
};

// The frontend's reactions to savestate events; without links (psx-run), or for an empty entry,
// nothing is shown. The installer copies the table; null restores the silent one.
// op 0 save, 1 load; ok 0 failed, 1 done.
struct SavestateFrontendLinks {
    int (*notify)(int op, int slot, int ok);
    void (*refused)(int op, int slot, const char* text);
    void (*loaded)(void);
    void (*rb_snap_loaded)(void);
};
void savestate_set_frontend_links(const SavestateFrontendLinks* links);

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
extern "C" void savestate_set_disc_scope(int disc);
int savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);

int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* image, size_t length);
extern "C" void savestate_poll(CPUState* cpu, uint32_t hint);

// Fills the savestates' links table (runtime/links/savestate_links.h) and adds their safe-point
// polls (saves and loads, the self-check, rewind, in this order); the start-up calls it once.
void savestate_install_links(void);
int savestate_pending(void);
int savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, std::time_t* out);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len);
int savestate_write_slot(int slot, const uint8_t* image, size_t length);
int savestate_slot_compatible(int slot, char* reason, size_t size);
int savestate_read_hd_residency(int slot);

const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* checksum, uint32_t* entry_pc);

// The resume address rule shared by saving and the self-check: not 0, word-aligned, not an
// exception vector, dispatchable.
int savestate_resume_pc_usable(uint32_t pc);
