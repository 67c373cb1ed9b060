// Services of the mod runtime (mod packages, plugins, their hooks into the machine) that the
// layers above it call; the layers below reach it through runtime/links/mod_links.h, which
// mod_runtime_install_links fills. The mod runtime starts on the mods folder, commits the plan of
// a launch (derived disc included), applies its guarded writes in guest memory, serves its disc
// data to the drive and activates the plan's plugins; mods/placeholders/ answers for what is not
// built yet: the plugins' hooks and the rest of their interface into the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_netplay.h"  // netplay plans, title profiles, the game's netplay hooks
#include "mods/plugin_registry.h"
#include "mods/resident_pack.h"  // the resident packs' JSON the debug server serves
#include "runtime/exec/cpu_state.h"
#include "runtime/links/mod_links.h"  // the hook counts, the entry context, the clamp sites

extern "C" {

// Fills the mod runtime's links table (runtime/links/mod_links.h); the start-up calls it once.
void mod_runtime_install_links(void);

// --- Execution hooks ---
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t target);
void mod_runtime_on_dispatch(uint32_t target);
int psx_mod_function_entry_active(void);
void mod_runtime_function_entry_context_save(PsxModEntryContext* out);
void mod_runtime_function_entry_context_restore(const PsxModEntryContext* in);
int psx_mod_function_entry(CPUState* ctx, uint32_t target);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word);

// --- Draw-distance clamp sites ---
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);
// Installs the project's sites (first 256, 29-bit addresses, sorted); the clamp is live only
// while the plugins' switch is on. Answers how many were kept.
int32_t psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, uint32_t count);
// The plugins' switch; start-up clears it before each launch.
void psx_mod_set_draw_distance_clamp(int on);
// Test-only: installs clamp sites with the switch on.
void psx_draw_distance_test_install(const PSXDrawDistanceClampSite* sites, int32_t count);

// --- Guest memory as the mod runtime offers it ---
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
uint32_t psx_mod_read_byte(uint32_t address);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);

// --- Devices: a mod's host-side output scope (the guest cycle scale ignores gates inside it) ---
int psx_mod_host_output_scope(void);

// --- Files of the effective disc (the derived disc, with the plan's disc data applied) ---
// 1 with the file's first sector and byte length; 0 with both zero.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

// --- GPU: mod texture packets and the per-vblank plugin callback ---
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t address, float weights[3], float xy[6]);
void mod_runtime_on_vblank(void);

// --- Disc: what the disc reader asks of the plan (inert until disc patches are enabled) ---
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t length);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t length);
uint32_t mod_runtime_disc_sector_count(uint32_t stock_count);
uint32_t mod_runtime_disc_extent_start(void);
int mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(int index);
// 1: copied from memory; 2: read the image's raw sector at *source_lba; 0: not an appended track.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buf, uint32_t length, uint32_t* source_lba);

// --- The plugin interface: plan values and resources, counters, HD textures ---
// 1 on success, 0 on failure; a text never truncates (a value that does not fit is refused).
int psx_mod_game_started(void);
int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t length);
int psx_mod_current_option_value(const char* option, char* out, int length);
int psx_mod_current_resource_path(const char* resource, char* out, uint32_t length);
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** bytes, uint64_t* size);
int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump);
// Named counters (names copied, matched by text); at most 128, then the overflow sum grows. The
// snapshot is declared with the diagnostics below.
void psx_mod_counter_add(const char* name, uint32_t delta);
// Internal resolution a plugin asks for, in output lines: 0 (none) or 120..8192.
int psx_mod_set_internal_resolution(uint32_t lines);

// --- Diagnostics ---
// Up to `max` registered mod counters in registration order (name, count, the vertical-blank
// stamp of the last change), the counters that could not be registered; answers the number
// registered.
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow);

}  // extern "C"

// --- Host: resolution requests ---
int psx_mod_internal_resolution_request(void);

// --- Host: mods folder, plan, derived disc and plugins ---
namespace MorvexV4 {
// Which registered plugin ids the manifests below some folders never declare.
struct ModPluginAudit {
    std::vector<std::string> undeclared;  // in registry order
    std::vector<std::string> declared;    // sorted, unique
    std::vector<std::string> errors;
    size_t manifests = 0;
};
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots);

// Start-up on the mods folder; false (mods off for the run) with `*error` when its catalog or
// choices cannot be read.
bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t apply_address,
                            const std::filesystem::path& main_exe, std::string* error);
// Commits the selections for the disc about to be mounted: fingerprint, preparation, resolution,
// installation. `offline` saves the choices; off, the netplay checks run instead.
bool mod_runtime_commit(const std::filesystem::path& disc_path, std::string* error, bool offline);
bool mod_runtime_prepare_resources(const std::filesystem::path& disc_path, std::string* error);
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc_path, std::string* error);
bool mod_runtime_try_prepare_cached(const std::filesystem::path& disc_path);
void mod_runtime_set_session_plan_fp(const std::string& fp);
const std::string& mod_runtime_session_plan_fp();
const std::string& mod_runtime_fingerprint();
const std::filesystem::path& mod_runtime_root();
// The derived disc to mount in place of the stock one, or empty.
const std::filesystem::path& mod_runtime_effective_disc_path();
// The plan's fingerprint without the disc digest, or empty when a resource is not verified media.
std::string mod_runtime_plan_fingerprint_portable();
void mod_runtime_activate_plugins();
void mod_runtime_on_savestate_loaded();
void mod_runtime_enable_disc_patches();
// The file's whole sectors as the effective disc presents them, its first sector and length; false
// with `out` empty and "<path>: <reason>" in `*error`.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);
}  // namespace MorvexV4
