// Stand-in for the mod packages and the mod runtime. Delete when the mod runtime lands.
#include "main/placeholders/mod_runtime_placeholder.h"

int psx_mod_internal_resolution_request(void) { return 0; }
bool psx_mod_netplay_rollback_supported(void) { return false; }
const PsxModNetplayProfile* psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_renderer_allowed(int) { return 1; }
int psx_mod_netplay_set_aspect(int) { return 1; }
int psx_mod_netplay_aspect(void) { return 0; }

namespace MorvexV4 {

bool mod_runtime_initialize(const std::string&, const std::string&, uint32_t, const std::string&, std::string*) {
    return true;
}
bool mod_runtime_commit(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_for_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_for_direct_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_netplay_view(const std::string&, std::string*) { return true; }
bool mod_runtime_netplay_view_active(void) { return false; }
void mod_runtime_set_netplay_content_negotiation(bool) {}
std::string mod_runtime_session_plan_fp(void) { return std::string(); }
std::string mod_runtime_effective_disc_path(void) { return std::string(); }
void mod_runtime_activate_plugins(void) {}
void mod_runtime_enable_disc_patches(void) {}
void mod_runtime_on_savestate_loaded(void) {}
std::vector<std::string> mod_registered_plugin_ids(void) { return {}; }

// Manifests are not read in this build: each one given is reported as an error, so the audit
// never passes on manifests it did not look at.
ModAuditReport mod_audit_registered_plugins(const std::vector<std::string>& manifests,
                                            const std::vector<std::string>&) {
    ModAuditReport r;
    r.manifests = manifests.size();
    for (const std::string& m : manifests) r.errors.push_back(m + ": mod manifests are not read by this build");
    return r;
}

}  // namespace MorvexV4
