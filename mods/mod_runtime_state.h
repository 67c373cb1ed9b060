// The mod runtime's one record and the steps its files share: image fingerprints, the outside
// VCDIFF decoder, plan installation. Internal to mods/ and its tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "runtime/bus/cpu_state.h"

// Guest vertical blanks seen since the process started; counters are stamped with it.
extern uint64_t g_mod_vblanks;

namespace MorvexV4 {

struct RuntimeMods {
    // Appended sectors live in the plan's resource bytes; these only point there.
    struct DiscExtent {
        uint32_t start = 0;
        uint32_t count = 0;
        const uint8_t* data = nullptr;  // count stored sectors of 2,336 bytes
    };
    struct AudioTrack {
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t source_lba = 0;        // read from the image when data is null
        const uint8_t* data = nullptr;  // count raw sectors of 2,352 bytes
    };
    std::vector<DiscExtent> disc_extents;
    std::vector<AudioTrack> audio_tracks;
    uint32_t extent_base_lba = 0;
    bool append_window_open = false;
    ModPackageManager manager;
    ModResolution plan;
    std::map<uint32_t, std::vector<uint64_t>> raw_write_index;
    std::map<uint32_t, std::vector<uint64_t>> user_write_index;
    std::map<uint32_t, std::vector<uint64_t>> raw_overlay_index;
    std::map<uint32_t, std::vector<uint64_t>> user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t apply_pc = 0;  // 29-bit
    bool initialized = false;
    bool plan_applied = false;
    bool plan_rejected = false;  // the main_exe guards failed at the apply address in this run
    bool disc_patches_enabled = false;
    bool disc_plan_rejected = false;
    bool local_view_active = false;
    const ModResolution::Plugin* current_plugin = nullptr;
    CPUState* hook_cpu = nullptr;
    bool hook_finished = false;
    // Netplay: whether the session negotiates content, and the player's own choices from before
    // the first netplay commit, put back when netplay ends.
    bool netplay_content_negotiation_enabled = false;
    std::optional<ModPackageManager> offline_manager_before_netplay;
};

// The one record, built on first use.
RuntimeMods& mod_state();

// Lowercase SHA-256 of an image (a CHD by its decoded raw sectors, a cue sheet by its data
// track's file, anything else by its bytes); an empty path gives an empty digest and true.
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error = nullptr);
// The file holding the raw data of `disc_path`: a cue sheet's first FILE, else the path itself.
// Empty with `*error` set when the sheet cannot be read or names no file.
std::filesystem::path raw_image_path(const std::filesystem::path& disc_path, std::string* error);

// The decoder installation runs: MORVEX_XDELTA3 when set and not empty, else "xdelta3" in
// `program_dir`, else /usr/bin/xdelta3. Empty with `*error` when it is missing or unsafe to run.
std::filesystem::path find_xdelta_decoder(const std::filesystem::path& program_dir, std::string* error);
// Decodes `patch` against `source` into `output`, whose size may not pass `output_limit`.
bool run_xdelta_decode(const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output, uint64_t output_limit,
                       std::string* error);
// Test-only: the decoder's time limit in milliseconds (600 s otherwise; 0 restores it).
void mod_set_xdelta_timeout_for_tests(int timeout_ms);

// The sidecar F.sha256 beside a cached derived disc F.bin: one line "<digest> <size> <mtime>",
// what was verified when the image was built. False for anything else.
struct DiscSidecar {
    std::string digest;  // 64 lowercase hex digits
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};
bool read_disc_sidecar(const std::filesystem::path& path, DiscSidecar& out);

// Checks and installs a resolved plan into the record; false with `*error` and last_error.
bool install_plan(ModResolution plan, bool persist, bool netplay_checks, std::string* error);
// Forgets the committed plan and everything installed from it (indices, appended data, hooks,
// the run's flags); the catalog, choices and fingerprints stay.
void drop_committed_plan(RuntimeMods& s);
// Empties the active hook tables and their counts.
void clear_function_entry_hooks();
// One callback of a plan plugin with the hook context set for it (no CPU); an exception that
// escapes it ends the run naming the plugin.
void mod_runtime_call_plugin(const ModResolution::Plugin& plugin, const char* where,
                             void (*invoke)(const std::string& id));
// The plan plugins' activation callbacks in plan order, each inside its launch stage.
void mod_runtime_run_activation_callbacks();
// Gathers the plan plugins' hooks into the active tables, after their activation callbacks ran.
void mod_runtime_build_hook_tables();
// Recounts the entry hooks the dispatchers test: the plugins' and the game's netplay hooks.
void update_function_entry_count();
// Above zero while a host-output plugin's hook runs in the sandbox.
int mod_host_output_depth();
// The game's own netplay function-entry hooks: how many, and their run at a function entry (1
// when a filter skipped the function).
size_t game_netplay_entry_hook_count();
int game_netplay_function_entry(CPUState* cpu, uint32_t address);
bool game_netplay_entry_hooked(uint32_t address);
// Checked against the session's agreed plan (netplay); true when the session asks nothing.
bool mod_runtime_verify_session_plan_fp(std::string* error);

// Test-only: forgets the registered title netplay profile and its session state.
void netplay_profile_reset_for_tests();
// The disc the plan's files are read from: the derived disc, else the stock one; empty without a disc.
const std::filesystem::path& effective_disc(const RuntimeMods& s);
// Applies the plan's disc writes and overlays to a sector just read (raw: 2,352 bytes, else 2,048),
// whether or not the drive's patches are enabled yet; 0 when nothing could be applied.
int patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t length);

// How many of the most recently used derived discs the cache keeps.
inline constexpr size_t kDerivedDiscsKept = 4;

}  // namespace MorvexV4
