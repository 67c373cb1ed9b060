// The plugin interface's plan values and resources, its HD-texture pack call, the named counters
// and the internal-resolution request. Plain functions for native plugin code; all run on the
// emulation thread (or at start-up), without locks.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/gpu_hd_textures.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/exec/fntrace.h"

using MorvexV4::mod_state;
using MorvexV4::ModResolution;
using MorvexV4::RuntimeMods;

// Read in this file only as the time stamp of a counter's latest addition.
uint64_t g_mod_vblanks = 0;

namespace {

constexpr int kCounterCap = 128;

struct ModCounter {
    std::string name;  // a copy: the caller's text may not outlive the call
    uint64_t total = 0;
    uint64_t stamp = 0;
};

// A fixed array rather than a vector: records never move and names never change once set, so the
// name pointers handed out by the snapshot stay good as more counters are added.
struct Counters {
    ModCounter records[kCounterCap];
    int count = 0;
    uint64_t overflow = 0;
};

Counters& counters() {
    static Counters c;
    return c;
}

uint32_t s_requested_lines = 0;

// Copies a value with its NUL when it fits; never truncates.
int copy_out(const std::string& value, char* out, uint64_t length) {
    // The NUL counts towards the length: "abc" needs 4 bytes and gives 0 with a length of 3. An
    // empty value also gives 0, so callers cannot tell it from one that did not fit.
    if (value.empty() || value.size() + 1 > length) return 0;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

bool plan_ready(const RuntimeMods& s) { return s.initialized && s.plan.ok; }

// Finds a resource of the plugin now running. Package, feature and id must all match, because
// other features may use the same id. With no current plugin or no valid plan the answer is null.
// The pointer refers into the plan.
const ModResolution::Resource* current_resource(const char* id) {
    RuntimeMods& s = mod_state();
    if (!id || !*id || !s.current_plugin || !plan_ready(s)) return nullptr;
    for (const ModResolution::Resource& r : s.plan.resources)
        if (r.package == s.current_plugin->package && r.feature == s.current_plugin->feature && r.id == id) return &r;
    return nullptr;
}

}  // namespace

extern "C" {

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, uint32_t length) {
    if (!out || length == 0) return 0;
    // Cleared before the other checks, so a failure leaves an empty string and not the buffer's
    // old text.
    out[0] = '\0';
    RuntimeMods& s = mod_state();
    if (!package || !feature || !option || !plan_ready(s)) return 0;
    return copy_out(s.manager.feature_option_value(s.plan, package, feature, option), out, length);
}

int psx_mod_current_option_value(const char* option, char* out, int length) {
    // Rules out negative lengths before the cast below, which would turn -1 into 4294967295.
    if (!out || length <= 0) return 0;
    out[0] = '\0';
    const ModResolution::Plugin* p = mod_state().current_plugin;
    if (!p) return 0;
    return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option, out, (uint32_t)length);
}

int psx_mod_current_resource_path(const char* resource, char* out, uint32_t length) {
    if (!out || length == 0) return 0;
    out[0] = '\0';
    const ModResolution::Resource* r = current_resource(resource);
    return r ? copy_out(r->path.string(), out, length) : 0;
}

// Lends the resource's bytes without copying; the caller must not free them. A resource that has
// no bytes object gives 0, while one with an empty buffer gives 1 and a size of 0.
int psx_mod_current_resource_bytes(const char* resource, const uint8_t** bytes, uint64_t* size) {
    if (!bytes || !size) return 0;
    *bytes = nullptr;
    *size = 0;
    const ModResolution::Resource* r = current_resource(resource);
    if (!r || !r->bytes) return 0;
    *bytes = r->bytes->data();
    *size = r->bytes->size();
    return 1;
}

int psx_mod_set_hd_texture_pack(const char* resource, int replacements, int dump) {
    char path[4096];
    // Any failed lookup ends here, including a path longer than 4095 characters, which does not
    // fit with its NUL.
    if (!psx_mod_current_resource_path(resource, path, sizeof path)) {
        std::fprintf(stderr, "morvex: HD textures require a selected pack folder\n");
        return 0;
    }
    char error[512] = {};
    if (!gpu_hd_textures_configure(path, replacements, dump, error, sizeof error)) {
        std::fprintf(stderr, "morvex: HD textures: %s\n", error);
        return 0;
    }
    std::printf("morvex: HD textures: %s (replacements %s, dumping %s)\n", path, replacements ? "on" : "off",
                dump ? "on" : "off");
    return 1;
}

void psx_mod_counter_add(const char* name, uint32_t delta) {
    if (!name || !*name) return;
    Counters& c = counters();
    // Names are compared by their text, so equal names from different plugins add to one counter.
    for (int i = 0; i < c.count; ++i)
        if (c.records[i].name == name) {
            c.records[i].total += delta;
            c.records[i].stamp = g_mod_vblanks;
            return;
        }
    if (c.count < kCounterCap) {
        c.records[c.count++] = {name, delta, g_mod_vblanks};
        return;
    }
    // With all 128 records taken, a new name is not stored and its delta goes into the shared
    // overflow: a 129th name adding 5 raises it by 5. Names already stored keep counting as usual.
    c.overflow += delta;
}

// Null arrays are skipped. The result is the number of stored counters, not of copied ones: with
// 10 counters and a capacity of 4 it fills 4 and returns 10, so a call with capacity 0 asks for
// the size needed.
int psx_mod_counters_snapshot(const char** names, uint64_t* totals, uint64_t* stamps, int capacity,
                              uint64_t* overflow) {
    Counters& c = counters();
    const int n = capacity > 0 ? (capacity < c.count ? capacity : c.count) : 0;
    for (int i = 0; i < n; ++i) {
        if (names) names[i] = c.records[i].name.c_str();
        if (totals) totals[i] = c.records[i].total;
        if (stamps) stamps[i] = c.records[i].stamp;
    }
    if (overflow) *overflow = c.overflow;
    return c.count;
}

int psx_mod_set_internal_resolution(uint32_t lines) {
    // Accepts 0 or 120 to 8192; a refused value leaves the earlier request in force.
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_requested_lines = lines;
    return 1;
}

}  // extern "C"

int psx_mod_internal_resolution_request(void) { return (int)s_requested_lines; }
