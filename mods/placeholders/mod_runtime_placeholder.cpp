// Stand-in for the mod runtime: start-up reads the mods folder's catalog and choices and reports
// the manifests it ignored and the selections kept inactive; the commit resolves the plan (without
// the disc's fingerprint) and refuses the launch when it does not resolve, but applies nothing of
// it: no derived disc is mounted, no plugin or hook runs (the layers below see the defaults of
// runtime/links/mod_links.h), no mod restricts savestates or adds to the digests. The project's
// draw-distance clamp sites are kept, but only a plugin switches the clamp on, so it is never
// live; tests switch it on through psx_draw_distance_test_install. No launch stage is timed, no
// mod counter registered, no resident pack prepared and no resident event recorded. Delete when
// the mod runtime lands.
#include <algorithm>
#include <cstdio>

#include "mods/mod_package.h"
#include "mods/mod_runtime.h"

namespace {
constexpr int32_t kClampCap = 256;
PSXDrawDistanceClampSite s_clamp_sites[kClampCap];
int32_t s_clamp_count = 0;
int32_t s_clamp_switch = 0;

void clamp_refresh_live() { g_psx_draw_distance_clamp_live = s_clamp_switch && s_clamp_count > 0; }

MorvexV4::ModPackageManager& mods_manager() {
    static MorvexV4::ModPackageManager manager;
    return manager;
}
bool s_mods_initialized = false;
std::string s_game_id;
}  // namespace

extern "C" {

int psx_mod_function_entry_active(void) { return 0; }
const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t word) {
    pc &= 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_clamp_count; ++i)
        if (s_clamp_sites[i].address == pc) return s_clamp_sites[i].instruction == word ? &s_clamp_sites[i] : nullptr;
    return nullptr;
}

int32_t psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, uint32_t count) {
    s_clamp_count = 0;
    if (sites && (int32_t)count > 0) {
        if (count > (uint32_t)kClampCap)
            std::fprintf(stderr, "morvex: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", (int)count,
                         kClampCap);
        const int32_t n = count > (uint32_t)kClampCap ? kClampCap : (int32_t)count;
        for (int32_t i = 0; i < n; ++i) {
            s_clamp_sites[i] = sites[i];
            s_clamp_sites[i].address &= 0x1FFFFFFFu;
        }
        std::stable_sort(
            s_clamp_sites, s_clamp_sites + n,
            [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) { return a.address < b.address; });
        s_clamp_count = n;
    }
    clamp_refresh_live();
    return s_clamp_count;
}

void psx_mod_set_draw_distance_clamp(int on) {
    s_clamp_switch = on != 0;
    clamp_refresh_live();
}

void psx_draw_distance_test_install(const PSXDrawDistanceClampSite* sites, int32_t count) {
    s_clamp_switch = 1;
    psx_draw_distance_set_clamp_sites(sites, count > 0 ? (uint32_t)count : 0u);
}

int psx_mod_netplay_savestates_supported(void) { return 1; }
int psx_mod_netplay_has_state_digest(void) { return 0; }
uint32_t psx_mod_netplay_state_digest(void) { return 0; }
int psx_mod_netplay_requires_texture_banks(void) { return 0; }

}  // extern "C"

int psx_mod_internal_resolution_request(void) { return 0; }
bool psx_mod_netplay_rollback_supported(void) { return false; }
const PsxModNetplayProfile* psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_renderer_allowed(int) { return 1; }
int psx_mod_netplay_set_aspect(int) { return 1; }
int psx_mod_netplay_aspect(void) { return 0; }

namespace MorvexV4 {

bool mod_runtime_initialize(const std::string& mods_dir, const std::string& game_id, uint32_t, const std::string&,
                            std::string* error) {
    ModPackageManager& manager = mods_manager();
    s_mods_initialized = false;
    s_game_id = game_id;
    manager.set_root({});
    manager.set_root(mods_dir);
    std::string why;
    if (!manager.scan(&why) || !manager.load_state(&why)) {
        if (error) *error = why;
        return false;
    }
    for (const std::string& text : manager.manifest_errors)
        std::fprintf(stderr, "morvex: mod manifest ignored: %s\n", text.c_str());
    for (const std::string& id : manager.dormant_selections())
        std::printf("morvex: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    s_mods_initialized = true;
    return true;
}
bool mod_runtime_commit(const std::string&, std::string* error) {
    if (!s_mods_initialized) return true;  // mods are off for this run
    const ModResolution plan = mods_manager().resolve(s_game_id, "", "");
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("morvex: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (plan.ok) return true;
    if (error) {
        error->clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) *error += (i ? "\n" : "") + plan.errors[i];
    }
    return false;
}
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

extern "C" {

uint32_t host_launch_timing_snapshot(HostLaunchTiming*, uint32_t, uint64_t* total, uint64_t* overwritten) {
    if (total) *total = 0;
    if (overwritten) *overwritten = 0;
    return 0;
}

int psx_mod_counters_snapshot(const char**, uint64_t*, uint64_t*, int, uint64_t* overflow) {
    if (overflow) *overflow = 0;
    return 0;
}

int psx_resident_status_json(char* buf, int size) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "[]") < size ? 1 : 0;
}

int psx_resident_events_json(char* buf, int size, uint64_t, uint64_t, uint32_t) {
    return std::snprintf(buf, size > 0 ? (size_t)size : 0, "{\"total\":0,\"capacity\":8192,\"entries\":[]}") < size ? 1 : 0;
}

}  // extern "C"
