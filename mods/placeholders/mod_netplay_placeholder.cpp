// Stand-in for the netplay mod plans: the netplay commits commit nothing and succeed, no own-view
// plan is ever active, no title netplay profile exists (savestates allowed, no state digest, no
// rollback, every renderer accepted, an offered aspect taken, the fixed aspect code 0 for 4:3).
// Delete when the netplay mod plans land.
#include "mods/mod_runtime.h"

extern "C" {
int psx_mod_netplay_savestates_supported(void) { return 1; }
int psx_mod_netplay_has_state_digest(void) { return 0; }
uint32_t psx_mod_netplay_state_digest(void) { return 0; }
int psx_mod_netplay_requires_texture_banks(void) { return 0; }
}  // extern "C"

bool psx_mod_netplay_rollback_supported(void) { return false; }
const PsxModNetplayProfile* psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_renderer_allowed(int) { return 1; }
int psx_mod_netplay_set_aspect(int) { return 1; }
int psx_mod_netplay_aspect(void) { return 0; }

namespace MorvexV4 {
bool mod_runtime_commit_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_for_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_for_direct_netplay(const std::string&, std::string*) { return true; }
bool mod_runtime_commit_netplay_view(const std::string&, std::string*) { return true; }
bool mod_runtime_netplay_view_active(void) { return false; }
void mod_runtime_set_netplay_content_negotiation(bool) {}
}  // namespace MorvexV4
