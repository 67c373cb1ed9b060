// Services of the mod runtime (mod packages, plugins, their hooks into the machine) that the
// layers above it call; the layers below reach it through runtime/links/mod_links.h, which
// mod_runtime_install_links fills; plugin code sees mods/mod_plugin.h. The mod runtime starts on
// the mods folder, commits the plan of a launch (derived disc included), applies its guarded
// writes in guest memory, serves its disc data to the drive, activates the plan's plugins and
// runs their hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_netplay.h"  // netplay plans, title profiles, the game's netplay hooks
#include "mods/mod_plugin.h"
#include "mods/plugin_registry.h"
#include "mods/resident_pack.h"  // the resident packs' JSON the debug server serves
#include "runtime/bus/cpu_state.h"
#include "runtime/links/mod_links.h"  // the hook counts, the entry context, the clamp sites

extern "C" {

// Fills the mod runtime's links table (runtime/links/mod_links.h); the start-up calls it once.
void mod_runtime_install_links(void);

// --- Execution hooks ---
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t target);
void mod_runtime_on_dispatch(uint32_t target);
int psx_mod_function_entry_active(void);
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);
int psx_mod_function_entry(CPUState* ctx, uint32_t target);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word);
// Whether a function-entry hook (a plugin's or the game's netplay hook) is at the 29-bit
// `address`, and whether an instruction hook lies at a 29-bit address in [lo, hi).
int psx_mod_function_entry_hooked(uint32_t address);
int psx_mod_instruction_hooked(uint32_t lo, uint32_t hi);

// --- Draw-distance clamp sites ---
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word);
// Installs the project's sites (first 256, 29-bit addresses, sorted); the clamp is live only
// while the plugins' switch is on. Answers how many were kept.
int32_t psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, uint32_t count);
int psx_draw_distance_clamp_site_count(void);

// --- GPU: mod texture packets and banks, the per-vblank plugin callback ---
uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count);
int mod_texture_packet_precision(uint32_t address, float weights[3], float xy[6]);
// The bank's texels (asking the resolver once when it is not defined), or null.
const uint16_t* mod_texture_bank_pixels(uint64_t key, int* width, int* height);
// Whether a primitive drawn from a bank may join a draw batch (semi mode -1: opaque).
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);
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
