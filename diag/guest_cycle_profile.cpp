// The guest cycle profile. A sample is one slot write on the emulation thread inside the device
// service; the ring has no lock.
#include "diag/guest_cycle_profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cycles.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/env_table.h"
#include "runtime/exec/safe_point.h"
#include "runtime/links/links_view.h"
#include "runtime/overlay/overlay_loader.h"

namespace {
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

struct GuestCycleProfile {
    // At 40 bytes a sample on common 64-bit targets the ring takes 20 MiB, hence static storage
    // rather than the stack.
    GuestCycleSample ring[GUEST_CYCLE_PROFILE_RECORDS];
    // Samples ever recorded, which is also the next sequence number; the slot is this modulo the
    // ring size.
    uint64_t total;
    uint32_t period;
    // A flag of its own, because a period of 0 is a valid setting and cannot mean "not read yet".
    int period_read;
};

GuestCycleProfile s_gcp;

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal: 0x1000 gives 4096, 010 gives 8.
// Text that is no number gives 0, which means no sampling.
uint32_t read_period() {
    const char* v = env_get("PSX_GCP_PERIOD");
    if (!v || !v[0]) return 4096;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}

}  // namespace

extern "C" {

uint32_t guest_cycle_profile_install(void) {
    if (!s_gcp.period_read) {
        s_gcp.period = read_period();
        s_gcp.period_read = 1;
    }
    // Set on every call, not just the first, so a repeated install puts the hook back with the
    // remembered period.
    bus_set_cycle_sample_hook(gcp_record, s_gcp.period);
    return s_gcp.period;
}

// Overwrites the oldest sample once the ring is full. The total grows last, after the fields are
// filled in.
void gcp_record(uint64_t cycle, uint32_t weight) {
    GuestCycleSample& r = s_gcp.ring[s_gcp.total % GUEST_CYCLE_PROFILE_RECORDS];
    r.cycle = cycle;
    r.frame = static_cast<uint32_t>(lv.frame_count);
    r.block = g_psx_last_block;
    r.fn = bv.psx_last_fn_entry;
    r.ra = debug_guest_ra();
    r.native = overlay_loader_native_inprogress();
    r.disp = bv.debug_current_func_addr;
    r.weight = weight;
    r.phase = static_cast<uint8_t>(psx_exec_phase());
    r.flags = psx_get_in_exception() ? 1 : 0;
    s_gcp.total += 1;
}

// Answers 0 while another hook, or none, is set, even if a period was read.
uint32_t guest_cycle_profile_period(void) { return bv.psx_cycle_sample_hook == gcp_record ? bv.psx_cycle_sample_period : 0; }
uint64_t guest_cycle_profile_total(void) { return s_gcp.total; }
uint32_t guest_cycle_profile_capacity(void) { return GUEST_CYCLE_PROFILE_RECORDS; }

uint64_t guest_cycle_profile_oldest(void) {
    return s_gcp.total > GUEST_CYCLE_PROFILE_RECORDS ? s_gcp.total - GUEST_CYCLE_PROFILE_RECORDS : 0;
}

int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out) {
    // The test against the total comes first, so the subtraction cannot wrap. With 524,290 samples
    // taken, 2 is the oldest accepted and 1 is refused.
    if (!out || seq >= s_gcp.total || s_gcp.total - seq > GUEST_CYCLE_PROFILE_RECORDS) return 0;
    *out = s_gcp.ring[seq % GUEST_CYCLE_PROFILE_RECORDS];
    return 1;
}

int guest_cycle_profile_write_csv(const char* path, uint32_t lo_frame, uint32_t hi_frame, uint64_t* rows,
                                  uint64_t* weight_sum) {
    std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t n = 0, sum = 0;
    // The total is read again after each row, so samples added meanwhile are written too.
    for (uint64_t seq = guest_cycle_profile_oldest(); seq < s_gcp.total; ++seq) {
        const GuestCycleSample& r = s_gcp.ring[seq % GUEST_CYCLE_PROFILE_RECORDS];
        // Skipped rows keep their numbers, so the seq column can have gaps.
        if (r.frame < lo_frame || r.frame > hi_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)seq,
                     (unsigned long long)r.cycle, r.frame, r.weight, (unsigned)r.phase, (unsigned)r.flags, r.block,
                     r.fn, r.ra, r.native, r.disp);
        ++n;
        // The sum times the period is the guest time covered: weights 1 and 3 at 4,096 make 16,384
        // cycles.
        sum += r.weight;
    }
    const bool bad = std::ferror(f) != 0;
    // Closing flushes buffered rows and can itself fail, so both results count. The outputs are
    // set only on success.
    if (std::fclose(f) != 0 || bad) return 0;
    if (rows) *rows = n;
    if (weight_sum) *weight_sum = sum;
    return 1;
}

void guest_cycle_profile_reset(void) {
    std::memset(s_gcp.ring, 0, sizeof s_gcp.ring);
    s_gcp.total = 0;
    s_gcp.period = 0;
    s_gcp.period_read = 0;
    // Removes the hook only if it is this recorder, leaving another profiler's in place.
    if (bv.psx_cycle_sample_hook == gcp_record) {
        bus_set_cycle_sample_hook(nullptr, 0);
    }
}

}  // extern "C"
