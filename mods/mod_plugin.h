// What native plugin code may call: every psx_mod_ function and record a plugin sees. Plugins
// register from static constructors under an id that a manifest's [[plugin]] names; the plan
// then runs their callbacks and hooks on the emulation thread. Results are 1 for success or yes
// and 0 for failure or no unless a line says otherwise; output texts are always terminated and a
// value that does not fit is refused, never cut.
#pragma once

#include <cstdint>

#include "mods/mod_netplay.h"
#include "mods/mod_render_pass.h"
#include "mods/resident_pack.h"
#include "render/effects/render_pass.h"
#include "render/effects/render_pass_views.h"
#include "runtime/bus/cpu_state.h"

extern "C" {

typedef void (*PsxModCallback)(void);
typedef void (*PsxModHook)(CPUState* cpu, uint32_t address);
typedef int (*PsxModFilter)(CPUState* cpu, uint32_t address);  // nonzero: skip the guest function
// Defines the bank of `key` (its low 16 bits) with psx_mod_define_texture_bank, or leaves it.
typedef void (*PsxModTextureBankResolver)(uint64_t key, int* width, int* height);

// --- Registration (before the program's entry or at activation; active from the next activation) ---
int psx_mod_register_activation_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_vblank_plugin(const char* id, PsxModCallback callback);
int psx_mod_register_savestate_plugin(const char* id, PsxModCallback callback);
// Runs before the guest function at `address` (any mirror); the hook may finish the function.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address, PsxModHook hook);
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address, PsxModFilter filter);
// Replaces a guest function in 0x0F000000..0x0FFFFFFF (29-bit); it returns to ra.
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address, PsxModHook replacement);
// Runs before `instruction` executes at `address`, while memory there still holds it; the hook
// must not change pc.
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t instruction, PsxModHook callback);
// From a function-entry hook, with the hook's own CPU: the guest function is skipped (pc = ra).
int psx_mod_finish_function(CPUState* cpu);

// --- Plan values and resources (for the calling plugin's package and feature) ---
int psx_mod_game_started(void);
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t length);
int psx_mod_current_option_value(const char* option, char* out, int length);
int psx_mod_current_resource_path(const char* resource, char* out, uint32_t length);
// The bytes belong to the plan and stay valid until the next commit.
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** bytes, uint64_t* size);

// --- HD textures ---
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump);
int psx_mod_set_hd_texture_dump(int enabled);
int psx_mod_reload_hd_texture_pack(void);

// --- Guest memory ---
uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// Rewrites an instruction: the word then runs from RAM, not from its compiled translation.
void psx_mod_write_code_word(uint32_t address, uint32_t word);
// Nonzero while a host-output plugin's hook runs in the sandbox of this player's own view.
int psx_mod_host_output_scope(void);
// Zeroed guest memory: 0x9F000000 + offset in the 1 MB mod arena, or KSEG0 in the GPU-DMA arena.
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

// --- Counters (names copied, matched by text; at most 128, then the overflow sum grows) ---
void psx_mod_counter_add(const char* name, uint32_t delta);
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* stamps, int capacity, uint64_t* overflow);

// --- Widescreen and display ---
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_tag_hud_primitive(uint32_t packet, int side);
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float value);
void psx_mod_tag_world_primitive(uint32_t packet, int flag);
void psx_mod_set_adaptive_backdrop_preload(int on);
int psx_mod_display_width(void);
int psx_mod_display_height(void);
// Internal resolution in output lines: 0 (none) or 120..8192.
int psx_mod_set_internal_resolution(uint32_t lines);

// --- Guest calls: every register, pc, hi and lo as before; answers the callee's v0 ---
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// Inside an uncharged cycle window of `budget` cycles when one can open: `*charged` 1 when the
// window was abandoned and the cycles stay charged; `*counted` the cycles counted inside it.
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged,
                                              uint64_t* counted);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged);

// --- Memory blocks ---
// Whole words as a CD-ROM DMA writes them; a tag of 0 or more is recorded as their source.
int psx_mod_dma_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length, int tag);
int psx_mod_host_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length);

// --- Sound: sample banks 1..31, private voices 0..23 ---
int psx_mod_spu_sample_bank(int bank, const uint8_t* bytes, uint32_t length);
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t params[8], int mode);
int psx_mod_spu_private_voice_stop(uint32_t voice_mask);
int psx_mod_spu_private_voice_volume(int voice, int left, int right);
uint32_t psx_mod_spu_private_voice_active(void);
// A block of guest RAM into SPU RAM at `spu_address` by DMA writes; `finish` ends the transfer mode.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int finish);

// --- Video memory and texture banks ---
// Pixels at a guest address into video memory through the GPU's command ports.
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
// Banks of 16-bit texels, up to 1024 x 512, 256 MiB in all; a defined bank never changes.
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int on);
// Guest memory for texture packets (a 0x34..0x37 packet whose colour bytes name a bank, then
// the tag 0x48545031, three weights and six positions); at most 16 arenas.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

// --- Disc: appended data and CD-DA tracks, files of the disc as the game sees them ---

// One CD-DA track asked of psx_mod_append_cdda_tracks: sectors of a resource of the calling
// plugin's feature (disc_track 0), or an audio track of the disc (resource null, offset and
// sectors 0).
struct PsxModCddaTrackSpec {
    const char* resource;
    uint64_t offset;  // of the track's first 2,352-byte sector inside the resource
    uint32_t sectors;
    uint32_t disc_track;
};

// Only inside activation callbacks. Appends `count` stored sectors of 2,336 bytes (subheader
// twice, then the rest of a Mode 2 sector) from the resource at `offset` after the disc's last
// sector; 1 with the first LBA in *start, 0 (and *start 0) on any failure.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* start);
// Only inside activation callbacks. Replaces the disc's CD audio by these tracks, after those
// appended before; 1 with each track's start and length, 0 with both arrays zeroed and none of
// this call's tracks kept.
int psx_mod_append_cdda_tracks(const PsxModCddaTrackSpec* specs, uint32_t count, uint32_t* starts,
                               uint32_t* sector_counts);

// A file of the effective disc by its ISO 9660 path ("/" or "\", any case, no version suffix),
// with the plan's disc writes and overlays applied. 1 with its size in *length and, when
// `buffer` is given, its bytes; a null buffer with length 0 asks for the size only. 0 (and
// *length 0) when it is missing, a directory, unreadable, Form 2 or longer than `buffer_length`.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t buffer_length, uint32_t* length);
// Where that file starts and how long it is; 0 with both zeroed on failure.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

// --- Draw-distance clamp ---
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

// --- Render passes, stereo pairs, local views, render views and the headset ---
// Declared by the headers included above: the transaction's entries and the view offset and pose
// (render/effects/render_pass_views.h), their statuses, statistics, dump arms and the headset
// entries (render/effects/render_pass.h), the per-frame plan-and-run entry and the rate
// activation (mods/mod_render_pass.h).

}  // extern "C"
