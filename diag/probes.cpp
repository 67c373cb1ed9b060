// Probes and samplers. The pc-probe table is touched only on the emulation thread; the phase
// sampler is the only writer of its counts and reads the emulation thread's state without a
// lock, so a sample may see a phase that is just changing.
#include "diag/probes.h"

#include <cstdlib>
#include <cstring>

#include "platform/host_clock.h"
#include "platform/thread.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/safe_point.h"
#include "runtime/overlay/overlay_loader.h"

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

PcProbeTable s_probe = {{}, 0, 0, 32};
PhaseSamplerState s_phase;
int s_phase_started;
HostSample s_host_ring[1];  // never filled: the host sampler is unsupported
uint64_t s_host_seq;

void probe_add(uint32_t pc) {
    pc &= 0x1FFFFFFFu;
    if (pc == 0) return;
    for (int i = 0; i < s_probe.n; ++i)
        if (s_probe.probes[i].pc == pc) return;
    if (s_probe.n >= PC_PROBE_SLOTS) return;
    s_probe.probes[s_probe.n] = PcProbe{};
    s_probe.probes[s_probe.n].pc = pc;
    s_probe.n += 1;
}

template <size_t N>
void probe_add_all(const uint32_t (&pcs)[N]) {
    for (uint32_t pc : pcs) probe_add(pc);
}

bool is_list_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" {

const PcProbeTable* pc_probe_table(void) { return &s_probe; }

void pc_probe_clear(void) {
    std::memset(s_probe.probes, 0, sizeof s_probe.probes);
    s_probe.n = 0;
    s_probe.armed = 0;
    s_probe.sample_max = 48;
}

void pc_probe_set_armed(int on) { s_probe.armed = on ? 1 : 0; }

void pc_probe_set_sample_max(uint32_t n) { s_probe.sample_max = n < 1 ? 1 : n > 64 ? 64 : n; }

void pc_probe_arm_quillon_defaults(void) {
    static const uint32_t kPcs[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
    probe_add_all(kPcs);
}
void pc_probe_arm_quillon_ot_defaults(void) {
    static const uint32_t kPcs[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
    probe_add_all(kPcs);
}
void pc_probe_arm_quillon_wood_defaults(void) {
    static const uint32_t kPcs[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
    probe_add_all(kPcs);
}
void pc_probe_arm_quillon_depth_defaults(void) {
    static const uint32_t kPcs[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
    probe_add_all(kPcs);
}
void pc_probe_arm_quillon_wood_dl_defaults(void) {
    static const uint32_t kPcs[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
    probe_add_all(kPcs);
}

void pc_probe_parse_list(const char* text) {
    if (!text || !text[0]) return;
    char buf[512];
    std::strncpy(buf, text, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    char* p = buf;
    while (*p) {
        while (*p && is_list_separator(*p)) ++p;
        if (!*p) break;
        char* tok = p;
        while (*p && !is_list_separator(*p)) ++p;
        if (*p) *p++ = '\0';
        probe_add(static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)));
    }
}

int pc_probe_arm_from(const char* preset, const char* list) {
    const bool preset_on = preset && preset[0] && preset[0] != '0';
    const bool list_on = list && list[0];
    if (!preset_on && !list_on) return 0;
    pc_probe_clear();
    if (preset_on) {
        switch (std::strtol(preset, nullptr, 0)) {
            case 2: pc_probe_arm_quillon_ot_defaults(); break;
            case 3: pc_probe_arm_quillon_wood_defaults(); break;
            case 4: pc_probe_arm_quillon_depth_defaults(); break;
            case 5: pc_probe_arm_quillon_wood_dl_defaults(); break;
            default: pc_probe_arm_quillon_defaults(); break;
        }
    }
    if (list_on) pc_probe_parse_list(list);
    if (s_probe.n <= 0) return 0;
    s_probe.armed = 1;
    return s_probe.n;
}

const PhaseSamplerState* phase_sampler_state(void) { return &s_phase; }

void phot_add_to(uint32_t* addr, uint64_t* cnt, uint64_t* drops, uint32_t address) {
    if (address == 0) return;
    const uint32_t h = (address / 4) * 2481u;
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t i = (h + k) % PHASE_HOT_SLOTS;
        if (addr[i] == address) {
            cnt[i] += 1;
            return;
        }
        if (addr[i] == 0) {
            addr[i] = address;
            cnt[i] = 1;
            return;
        }
    }
    *drops += 1;
}

void phase_sampler_sample(uint64_t ms) {
    PhaseSamplerState& p = s_phase;
    const uint64_t s = ms / 1000;
    const uint32_t slot = static_cast<uint32_t>(s % PHASE_SECONDS);
    if (p.sec[slot] != s) {
        p.sec[slot] = s;
        p.total[slot] = p.interp[slot] = p.native[slot] = p.statik[slot] = p.gpu[slot] = p.exc[slot] = 0;
    }
    p.total[slot] += 1;
    p.samples_all += 1;
    switch (psx_exec_phase()) {
        case 1:
            p.interp[slot] += 1;
            p.interp_all += 1;
            break;
        case 2:
            p.native[slot] += 1;
            p.native_total += 1;
            phot_add_to(p.native_addr, p.native_cnt, &p.native_drops, overlay_loader_native_inprogress());
            break;
        case 3:
            p.statik[slot] += 1;
            p.static_total += 1;
            phot_add_to(p.static_addr, p.static_cnt, &p.static_drops, bv.psx_last_fn_entry);
            break;
        case 4: p.gpu[slot] += 1; break;
        default: break;
    }
    if (psx_get_in_exception()) p.exc[slot] += 1;
}

int phase_sampler_main(void*) {
    for (;;) {
        psx_host_sleep_ms(1);
        phase_sampler_sample(psx_host_mono_ms());
    }
}

int phase_sampler_start(void) {
    if (s_phase_started) return 1;
    PsxThread* t = psx_thread_start("psx-phase", phase_sampler_main, nullptr, PSX_THREAD_PRIORITY_NORMAL);
    if (!t) return 0;
    psx_thread_detach(t);
    s_phase_started = 1;
    return 1;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
uint64_t host_sampler_seq(void) { return s_host_seq; }
uint64_t host_sampler_image_base(void) { return 0; }

int host_sampler_get(uint64_t seq, HostSample* out) {
    if (!out || seq >= s_host_seq || s_host_seq - seq > HOST_SAMPLER_RING) return 0;
    *out = s_host_ring[0];
    return 1;
}

void probes_reset(void) {
    std::memset(&s_probe, 0, sizeof s_probe);
    s_probe.sample_max = 32;
    std::memset(&s_phase, 0, sizeof s_phase);
}

}  // extern "C"
