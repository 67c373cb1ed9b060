// The GPU timeline. A note is one slot write; the only test is the frozen flag. Notes come from
// the emulation thread and from the thread that presents, with no lock.
#include "diag/gpu_timeline.h"

#include <atomic>
#include <cstring>

#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/links/links_view.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

struct GpuTimeline {
    GpuTimelineRecord ring[GPU_TIMELINE_RECORDS];
    std::atomic<uint64_t> total;
    std::atomic<uint32_t> frozen;
};

GpuTimeline s_tl;

}  // namespace

extern "C" {

void gpu_timeline_note(uint8_t kind, uint32_t a, uint32_t b) {
    if (s_tl.frozen.load(std::memory_order_relaxed)) return;
    // Two presenting threads may note at once; each takes a slot of its own.
    const uint64_t n = s_tl.total.fetch_add(1, std::memory_order_relaxed);
    GpuTimelineRecord& r = s_tl.ring[n % GPU_TIMELINE_RECORDS];
    r.cycle = bv.psx_cycle_count;
    r.frame = static_cast<uint32_t>(lv.frame_count);
    r.a = static_cast<int32_t>(a);
    r.b = static_cast<int32_t>(b);
    r.kind = kind;
}

void gpu_timeline_set_frozen(int frozen) { s_tl.frozen.store(frozen ? 1u : 0u); }
int gpu_timeline_frozen(void) { return s_tl.frozen.load() ? 1 : 0; }
uint64_t gpu_timeline_total(void) { return s_tl.total.load(); }

int gpu_timeline_get(uint64_t index, GpuTimelineRecord* out) {
    const uint64_t total = s_tl.total.load();
    if (!out || index >= total || total - index > GPU_TIMELINE_RECORDS) return 0;
    *out = s_tl.ring[index % GPU_TIMELINE_RECORDS];
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                         "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}

void gpu_timeline_reset(void) {
    std::memset(s_tl.ring, 0, sizeof s_tl.ring);
    s_tl.total.store(0);
    s_tl.frozen.store(0);
}

}  // extern "C"
