// Launch-step timing: each step of launching a game (mod commit, disc hash, overlay worker,
// plugin activation, ...) is timed by a scope that, when it ends, writes one entry into a
// process-wide ring of the newest 256 entries. Scopes nest per thread; any thread may use
// them. The debug command server reads the ring through host_launch_timing_snapshot.
#pragma once

#include <cstdint>
#include <mutex>

enum HostLaunchStage : uint32_t {
    HOST_LAUNCH_PROVIDER_COMMIT = 0,
    HOST_LAUNCH_RUNTIME_COMMIT = 1,
    HOST_LAUNCH_COMMIT = 2,
    HOST_LAUNCH_DISC_HASH = 3,
    HOST_LAUNCH_PREPARE_RESOURCES = 4,
    HOST_LAUNCH_MEDIA_PROVIDER = 5,
    HOST_LAUNCH_RESOLVE = 6,
    HOST_LAUNCH_OVERLAY_VERIFY = 7,
    HOST_LAUNCH_DERIVED_DISC = 8,
    HOST_LAUNCH_SAVE_STATE = 9,
    HOST_LAUNCH_BUILD_DISC_INDEX = 10,
    HOST_LAUNCH_OVERLAY_WORKER = 11,
    HOST_LAUNCH_OVERLAY_JOIN = 12,
    HOST_LAUNCH_PLUGIN_ACTIVATION = 13,
    HOST_LAUNCH_PLUGIN_CALLBACK = 14,
    HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT = 15,
};

inline constexpr uint32_t HOST_LAUNCH_RING_SIZE = 256;

struct HostLaunchTimingEntry {
    uint64_t seq;  // 1 for the first entry ever written
    uint64_t scope_id;
    uint64_t parent_id;  // the scope open on the same thread when this one began; 0 none
    uint64_t start_us;   // steady clock
    uint64_t duration_us;
    uint32_t stage;
    uint32_t ok;
    uint32_t labels_truncated;  // a label had 64 characters or more and was cut to 63
    char package[64];
    char feature[64];
};

namespace MorvexV4 {

struct HostLaunchTimingRing {
    std::mutex mutex;
    HostLaunchTimingEntry entries[HOST_LAUNCH_RING_SIZE];
    uint64_t next_scope_id;
    uint64_t total;
};

extern HostLaunchTimingRing host_launch_timing_ring;

struct HostLaunchTimingParent {
    HostLaunchTimingRing* ring;
    uint64_t scope_id;
};

class HostLaunchTimingScope {
public:
    // A null ring is the process's (host_launch_timing_ring), resolved here so that callers in
    // other libraries need not name it.
    explicit HostLaunchTimingScope(uint32_t stage, const char* package = nullptr, const char* feature = nullptr,
                                   HostLaunchTimingRing* ring = nullptr);
    ~HostLaunchTimingScope();
    HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
    HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

    void set_ok(bool ok) { entry_.ok = ok ? 1 : 0; }
    uint64_t id() const { return entry_.scope_id; }

private:
    HostLaunchTimingRing* ring_;
    HostLaunchTimingEntry entry_;
    HostLaunchTimingParent saved_parent_;
};

}  // namespace MorvexV4

// Name of a stage id; "unknown" above 15. Never null.
const char* host_launch_timing_stage_name(uint32_t stage);
// Copies the newest min(capacity, 256, written) entries, oldest first, and returns how many.
// `total` receives the number ever written and `overwritten` those lost to the wrap; both
// are reported even when nothing is copied (null `out` or capacity 0).
uint32_t host_launch_timing_snapshot(HostLaunchTimingEntry* out, uint32_t capacity, uint64_t* total,
                                     uint64_t* overwritten);
