// Netplay and the mods: the lobby's record of the host's plan, the title netplay profile a
// title's native code registers, the commits that keep every player of a session on one plan (or
// on none, or on each player's own-view mods) and the game's own netplay hooks on guest function
// entries. The lobby record and the session flag come through ModNetplayLinks: the shell fills it
// from the netplay layer, tests fake it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"

extern "C" {

struct PsxLobbyModEntry {
    char id[96];
    char version[96];     // empty: this machine's selected version stays
    char features[392];   // a netplay feature list
};

// The lobby's record of the current match; texts are NUL-terminated inside their fields.
struct PsxLobbyMatchCaps {
    uint32_t present;  // non-zero while a lobby match is in effect
    uint32_t aspect_width, aspect_height;
    char plan_fingerprint[72];
    int32_t mod_count;  // 0 to 12
    PsxLobbyModEntry mods[12];
};

// A title's netplay profile. Kept by pointer: the record and its texts must not change afterwards.
struct PSXModNetplayProfile {
    const char* plugin;   // the simulation plugin
    const char* version;  // 1 to 63 characters
    int32_t rollback_supported;
    int32_t savestates_supported;
    int32_t boot_skip;  // the launcher boots the session with the BIOS skipped
    uint32_t aspects;   // bit 0 4:3, bit 1 16:9, bit 2 21:9; 0 the title does not fix it
    const char* renderer_plugin;
    uint32_t (*state_digest)(void);
    int32_t requires_texture_banks;
    const char* settings_package;
    const char* settings_feature;
    const char* renderer_option;
    const char* renderer_value;
};

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile);
const PSXModNetplayProfile* psx_mod_netplay_profile(void);
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
int psx_mod_netplay_set_options_identity(const char* identity);
// Writes 64 lowercase hex digits and a NUL into `out` (at least 65 bytes).
int psx_mod_netplay_content_identity(const char* content_id, char* out);
int psx_mod_netplay_set_aspect(uint32_t index);
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
// `renderer`: 0 software, 1 OpenGL, 2 Vulkan.
int psx_mod_netplay_renderer_allowed(int renderer);

// The game's own hooks on guest function entries; they run only during a session (or with
// PSX_GAME_FILTER_OFFLINE_PROBE=1). A filter that answers non-zero skips the guest function.
typedef void (*PsxGameNetplayHook)(CPUState* cpu, uint32_t address);
typedef int (*PsxGameNetplayFilter)(CPUState* cpu, uint32_t address);
int psx_game_register_netplay_function_entry(uint32_t address, PsxGameNetplayHook hook);
int psx_game_register_netplay_function_filter(uint32_t address, PsxGameNetplayFilter filter);

}  // extern "C"

struct ModNetplayLinks {
    const PsxLobbyMatchCaps* (*lobby_match_caps)(void);  // never null
    int (*netplay_active)(void);
};
extern ModNetplayLinks g_mod_netplay_links;
// Installs a copy of *links whose empty slots take the defaults (an all-zero record, no session);
// null restores every default.
void mod_netplay_set_links(const ModNetplayLinks* links);

namespace MorvexV4 {

class ModPackageManager;
struct ModResolution;

// The netplay feature list: "," between tokens; a token is a feature id, optionally "=" and
// options "id~value" joined by "+".
void feat_token_split(const std::string& token, std::string& name, std::string& value);
bool feat_csv_wants(const char* list, const std::string& feature);
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* list, std::string* error);

void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// Every commit below fails with `*error` (may be null) and reports success with true.
bool mod_runtime_clear_for_netplay(std::string* error);
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error);
void mod_runtime_end_netplay();

bool mod_runtime_commit_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string& fingerprint,
                                              std::string* error);

// "<package>/<feature>" keys of the features whose plugins all declare a netplay role and that
// change nothing else, in byte order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string* error);
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();

}  // namespace MorvexV4
