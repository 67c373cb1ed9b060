// Frame latency ring. Stamps are single stores into a preallocated slot; no lock, so a summary
// may see a frame that is being stamped.
#include "diag/latency_ring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/host_clock.h"
#include "runtime/bus/json_out.h"

namespace {

struct LatencyFrame {
    uint64_t input, paced, swap_begin, swap_end;  // counter stamps, 0 when not stamped
    uint64_t frame;
};

struct LatencyRing {
    LatencyFrame ring[LATENCY_RING_FRAMES];
    // Never wraps to the ring size; the slot is taken modulo when it is used.
    uint64_t head;  // frames begun; the current one is head - 1
    char backend[16];
    int present_mode;
    uint64_t (*counter)(void);
    uint64_t frequency;
};

// Positional, so the values must follow the order of the fields. The clock counts nanoseconds,
// hence the frequency of 1,000,000,000.
LatencyRing s_lat = {{}, 0, "?", 1, psx_host_mono_ns, 1000000000ull};

uint64_t now() { return s_lat.counter(); }

// Null before the first frame begins, so early marks are dropped instead of indexing with head - 1
// wrapped.
LatencyFrame* current() {
    if (s_lat.head == 0) return nullptr;
    return &s_lat.ring[(s_lat.head - 1) % LATENCY_RING_FRAMES];
}

// Frames i and i + LATENCY_RING_FRAMES share a slot, so the stored number tells whether frame i is
// still there or was overwritten. Callers ask only for frames below head.
const LatencyFrame* holding(uint64_t i) {
    const LatencyFrame& f = s_lat.ring[i % LATENCY_RING_FRAMES];
    return f.frame == i ? &f : nullptr;
}

// At the default frequency 1,500 ticks give 1.5 microseconds. A frequency of 0 passes raw ticks
// through and avoids dividing by zero.
double to_us(uint64_t ticks) {
    if (s_lat.frequency == 0) return (double)ticks;
    return (double)ticks * 1000000.0 / (double)s_lat.frequency;
}

// One statistics object over the frames [from, head): `diff` gives a frame's sample in ticks
// (false when it has none).
template <typename Diff>
void stat(JsonOut* o, const char* name, uint64_t from, Diff diff) {
    // Static to keep a ring-sized array off the stack. Every call shares it, so summaries must not
    // run on two threads at once.
    static double samples[LATENCY_RING_FRAMES];
    int n = 0;
    for (uint64_t i = from; i < s_lat.head && n < LATENCY_RING_FRAMES; ++i) {
        const LatencyFrame* f = holding(i);
        uint64_t ticks = 0;
        if (f && diff(i, *f, &ticks)) samples[n++] = to_us(ticks);
    }
    std::sort(samples, samples + n);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += samples[k];
    const double mean = n ? sum / n : 0.0, lo = n ? samples[0] : 0.0, hi = n ? samples[n - 1] : 0.0;
    // The index is the fraction of n cut to a whole number, so it stays below n. With 10 samples
    // p50 is samples[5] and p95 is samples[9], the largest. This relies on the sort above.
    const double p50 = n ? samples[(int)(0.5 * n)] : 0.0, p95 = n ? samples[(int)(0.95 * n)] : 0.0;
    o->add("\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}", name,
           mean, lo, hi, p50, p95, n);
}

// A later stamp minus an earlier one, both set and in order.
bool span(uint64_t a, uint64_t b, uint64_t* out) {
    // Rejecting b < a matters because the unsigned difference would otherwise wrap to a huge
    // sample.
    if (!a || !b || b < a) return false;
    *out = b - a;
    return true;
}

}  // namespace

void latency_ring_frame_begin(void) {
    LatencyFrame& f = s_lat.ring[s_lat.head % LATENCY_RING_FRAMES];
    // Clearing the slot drops the stamps of the frame that held it before, so a stage this frame
    // never reaches reads as 0.
    f = LatencyFrame{};
    f.frame = s_lat.head;
    f.input = now();
    ++s_lat.head;
}

// Stamps the frame begun last; a stage outside 1 to 3 changes nothing.
void latency_ring_mark(int stage) {
    LatencyFrame* f = current();
    if (!f) return;
    if (stage == 1)
        f->paced = now();
    else if (stage == 2)
        f->swap_begin = now();
    else if (stage == 3)
        f->swap_end = now();
}

// Replaces the stamp taken at frame begin. This shifts the frame periods too, since they are
// measured between input stamps.
void latency_ring_restamp_input(void) {
    if (LatencyFrame* f = current()) f->input = now();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    // Copies the name, cutting it to 15 characters and the terminator. It goes into the JSON
    // unescaped, so it must hold no quotes or backslashes.
    std::snprintf(s_lat.backend, sizeof s_lat.backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_lat.present_mode = mode; }

int latency_ring_summary_json(char* buf, int size, int n) {
    if (n <= 0) n = 240;
    JsonOut o = json_out(buf, size > 0 ? (uint32_t)size : 0);
    // With 1,000 frames begun and n = 240 this starts at 760. A larger n than the ring holds is
    // harmless: overwritten frames fail holding().
    const uint64_t from = s_lat.head > (uint64_t)n ? s_lat.head - (uint64_t)n : 0;
    o.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat.backend, s_lat.present_mode,
          (unsigned long long)s_lat.head);
    stat(&o, "frame_period", from, [](uint64_t i, const LatencyFrame& f, uint64_t* t) {
        // The previous frame may lie before the window, so the window's first frame still gets a
        // period while its predecessor is held. Frame 0 has none.
        const LatencyFrame* prev = i >= 1 ? holding(i - 1) : nullptr;
        return prev && span(prev->input, f.input, t);
    });
    o.add(",");
    stat(&o, "input_to_swap", from,
         [](uint64_t, const LatencyFrame& f, uint64_t* t) { return span(f.input, f.swap_begin, t); });
    o.add(",");
    stat(&o, "swap_block", from,
         [](uint64_t, const LatencyFrame& f, uint64_t* t) { return span(f.swap_begin, f.swap_end, t); });
    o.add(",");
    stat(&o, "input_to_paced", from,
         [](uint64_t, const LatencyFrame& f, uint64_t* t) { return span(f.input, f.paced, t); });
    o.add("}");
    return (int)o.len;
}

int latency_ring_dump_json(char* buf, int size, int n) {
    if (n <= 0) n = 120;
    JsonOut o = json_out(buf, size > 0 ? (uint32_t)size : 0);
    o.add("[");
    const uint64_t from = s_lat.head > (uint64_t)n ? s_lat.head - (uint64_t)n : 0;
    bool first = true;
    uint64_t base = 0;
    for (uint64_t i = from; i < s_lat.head; ++i) {
        // Stops before the buffer is full. Rows run from oldest to newest, so the newest frames
        // are the ones left out.
        if (o.room() < 128) break;
        const LatencyFrame* f = holding(i);
        if (!f) continue;
        // The first frame written sets the zero point, so its own input prints as 0.0 unless it
        // was never stamped.
        if (first) base = f->input;
        auto rel = [base](uint64_t stamp) {
            // A missing stamp prints as -1.0. A stamp earlier than the base is subtracted the
            // other way round and negated, since the unsigned difference would wrap.
            if (!stamp) return -1.0;
            return stamp >= base ? to_us(stamp - base) : -to_us(base - stamp);
        };
        o.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              (unsigned long long)f->frame, rel(f->input), rel(f->paced), rel(f->swap_begin), rel(f->swap_end));
        first = false;
    }
    o.add("]");
    return (int)o.len;
}

void latency_ring_set_clock(uint64_t (*counter)(void), uint64_t frequency) {
    // Without a counter the given frequency is ignored, so clock and unit stay matched. Stamps
    // already in the ring are not converted; reset after a change of clock.
    s_lat.counter = counter ? counter : psx_host_mono_ns;
    s_lat.frequency = counter ? frequency : 1000000000ull;
}

// Leaves the clock as it was set; only latency_ring_set_clock with null restores the host clock.
void latency_ring_reset(void) {
    std::memset(s_lat.ring, 0, sizeof s_lat.ring);
    s_lat.head = 0;
    std::snprintf(s_lat.backend, sizeof s_lat.backend, "?");
    s_lat.present_mode = 1;
}
