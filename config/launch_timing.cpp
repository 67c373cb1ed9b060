/*
 * Times nested steps with scope objects and keeps the finished ones in a mutex-guarded ring. A
 * scope's constructor draws an id from its ring and becomes the thread's current parent; its
 * destructor puts the earlier parent back and stores the entry. Entries are therefore ordered by
 * when scopes end, and a nested scope comes before the one around it. The snapshot copies under
 * the same mutex, so it sees no half-written entry.
 */
#include "config/launch_timing.h"

#include <chrono>
#include <cstring>

namespace MorvexV4 {

HostLaunchTimingRing host_launch_timing_ring;

namespace {

thread_local HostLaunchTimingParent host_launch_timing_parent = {nullptr, 0};

uint64_t steady_us() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return (uint64_t)ns.count() / 1000;
}

// Copies at most 63 characters; true when the label was longer.
bool copy_label(char (&dst)[64], const char* src) {
    if (!src) return false;
    size_t n = std::strlen(src);
    bool cut = n > 63;
    if (cut) n = 63;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return cut;
}

}  // namespace

HostLaunchTimingScope::HostLaunchTimingScope(uint32_t stage, const char* package, const char* feature,
                                             HostLaunchTimingRing* ring)
    : ring_(ring ? ring : &host_launch_timing_ring) {
    // Zeroing makes ok start at 0, so a scope that ends without set_ok(true), for instance through
    // an exception, is recorded as not ok.
    std::memset(&entry_, 0, sizeof(entry_));
    saved_parent_ = host_launch_timing_parent;
    {
        std::lock_guard<std::mutex> lock(ring_->mutex);
        entry_.scope_id = ++ring_->next_scope_id;
    }
    // Ids are unique only within one ring, so an enclosing scope that writes to another ring is
    // recorded as no parent.
    entry_.parent_id = saved_parent_.ring == ring_ ? saved_parent_.scope_id : 0;
    entry_.stage = stage;
    entry_.start_us = steady_us();
    host_launch_timing_parent = {ring_, entry_.scope_id};
    bool cut = copy_label(entry_.package, package);
    cut |= copy_label(entry_.feature, feature);
    entry_.labels_truncated = cut ? 1 : 0;
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
    entry_.duration_us = steady_us() - entry_.start_us;
    host_launch_timing_parent = saved_parent_;
    std::lock_guard<std::mutex> lock(ring_->mutex);
    // With total at 256 the slot is 0: sequence number 257 replaces number 1.
    HostLaunchTimingEntry& slot = ring_->entries[ring_->total % HOST_LAUNCH_RING_SIZE];
    slot = entry_;
    slot.seq = ring_->total + 1;
    ++ring_->total;
}

}  // namespace MorvexV4

const char* host_launch_timing_stage_name(uint32_t stage) {
    static const char* const kNames[16] = {
        "provider_commit",   "runtime_commit",    "commit",           "disc_hash",
        "prepare_resources", "media_provider",    "resolve",          "overlay_verify",
        "derived_disc",      "save_state",        "build_disc_index", "overlay_worker",
        "overlay_join",      "plugin_activation", "plugin_callback",  "provider_netplay_commit",
    };
    return stage < 16 ? kNames[stage] : "unknown";
}

uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten) {
    MorvexV4::HostLaunchTimingRing& ring = MorvexV4::host_launch_timing_ring;
    std::lock_guard<std::mutex> lock(ring.mutex);
    if (total) *total = ring.total;
    if (overwritten) *overwritten = ring.total >= HOST_LAUNCH_RING_SIZE ? ring.total - HOST_LAUNCH_RING_SIZE : 0;
    if (!out) return 0;
    uint64_t n = capacity;
    if (n > HOST_LAUNCH_RING_SIZE) n = HOST_LAUNCH_RING_SIZE;
    if (n > ring.total) n = ring.total;
    for (uint64_t i = 0; i < n; ++i) {
        // With 300 written and n = 10 the records are 291 to 300, and the first lies in slot 290 %
        // 256 = 34.
        uint64_t record = ring.total - n + i + 1;
        out[i] = ring.entries[(record - 1) % HOST_LAUNCH_RING_SIZE];
    }
    return (uint32_t)n;
}
