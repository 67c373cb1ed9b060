// Stand-in for the mod packages and the mod runtime: no mod asks for an internal resolution, no
// mods folder is read, the plan commits with nothing in it, no derived disc is mounted, no plugin
// is registered and no frame hook runs. Delete when the mod runtime lands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int psx_mod_internal_resolution_request(void);
// No active mod allows rollback netplay.
bool psx_mod_netplay_rollback_supported(void);

// A mod's netplay profile; none is ever active here (null), so every renderer is accepted, an
// offered aspect is taken and the fixed aspect code is 0 (4:3).
struct PsxModNetplayProfile {
    int fast_boot;
    int fixed_aspect;
};
const PsxModNetplayProfile* psx_mod_netplay_profile(void);
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_set_aspect(int code);
int psx_mod_netplay_aspect(void);

namespace MorvexV4 {
struct ModAuditReport {
    size_t manifests = 0;
    size_t declared_ids = 0;
    std::vector<std::string> errors;
    std::vector<std::string> undeclared;
};
bool mod_runtime_initialize(const std::string& mods_dir, const std::string& game_id, uint32_t entry,
                            const std::string& program_name, std::string* error);
bool mod_runtime_commit(const std::string& disc_path, std::string* error);
// The netplay variants commit an empty plan; the plan is no local-view plan and has no fingerprint.
bool mod_runtime_commit_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_for_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::string& disc_path, std::string* error);
bool mod_runtime_commit_netplay_view(const std::string& disc_path, std::string* error);
bool mod_runtime_netplay_view_active(void);
void mod_runtime_set_netplay_content_negotiation(bool on);
std::string mod_runtime_session_plan_fp(void);
std::string mod_runtime_effective_disc_path(void);
void mod_runtime_activate_plugins(void);
void mod_runtime_enable_disc_patches(void);
void mod_runtime_on_savestate_loaded(void);
std::vector<std::string> mod_registered_plugin_ids(void);
ModAuditReport mod_audit_registered_plugins(const std::vector<std::string>& manifests,
                                            const std::vector<std::string>& registered);
}  // namespace MorvexV4
