// Guest cycle scale.
#include "runtime/devices/cycle_scale.h"

#include "runtime/bus/cycles.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/links/mod_links.h"

namespace {

constexpr uint32_t kMaxScale = 64;
constexpr uint32_t kMaxGates = 8;

// The configured scale is what was asked for; the live one is what applies now, and drops to 1
// while a gate is closed.
uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int32_t s_psx_gcs_gated = 0;
int32_t s_psx_gcs_open = 0;
PsxGcsRamReadFn s_psx_gcs_ram_read = nullptr;
uint32_t s_psx_gcs_ram_n = 0;
PsxGcsRamGate s_psx_gcs_ram[kMaxGates];
int32_t s_psx_gcs_ram_open = 0;

void set_live(uint32_t scale) {
    // An unchanged scale keeps the fraction gathered so far. A real change resets it, since it was
    // built up with the old reciprocal.
    if (scale == s_psx_gcs_live) return;
    s_psx_gcs_live = scale;
    const uint32_t m = scale < kMaxScale ? scale : kMaxScale;
    // Reciprocal in 16.16 fixed point, rounded to nearest: scale 6 gives (65536 + 3) / 6 = 10923.
    g_psx_gcs_recip_q16 = scale < 2 ? 0x10000u : (65536u + m / 2) / m;
    g_psx_gcs_frac = 0;
}

void recompute() {
    uint32_t candidate = s_psx_gcs_cfg;
    // The two gates are independent and either one can hold the scale at 1. RAM predicates count
    // only when at least one is registered.
    if (s_psx_gcs_gated && !s_psx_gcs_open)
        candidate = 1;
    else if (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open)
        candidate = 1;
    set_live(candidate);
}

// Size 4 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t size_mask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u; }

}  // namespace

extern "C" {

void psx_guest_cycle_scale_set(uint32_t n) {
    if (n == 0) n = 1;
    if (n > kMaxScale) n = kMaxScale;
    s_psx_gcs_cfg = n;
    recompute();
}

void psx_guest_cycle_scale_set_gated(int flag) {
    s_psx_gcs_gated = flag != 0;
    recompute();
}

void psx_guest_cycle_scale_gate_open(int flag) {
    s_psx_gcs_open = flag != 0;
    recompute();
}

void psx_mod_set_guest_cycle_scale_gate(int flag) {
    if (g_mod_links.psx_mod_host_output_scope()) return;
    psx_guest_cycle_scale_gate_open(flag);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReadFn reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value) {
    if (s_psx_gcs_ram_n >= kMaxGates) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Refuses misaligned addresses and those at or above 0x00800000 once the segment bits are
    // removed. 0x80012346 passes with size 2 but not with size 4.
    if (phys & ((size - 1) | 0x1F800000u)) return 0;
    const uint32_t m = mask & size_mask(size);
    // The value is masked too, as a bit outside the mask could never match in the vertical blank
    // check.
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = PsxGcsRamGate{phys, size, m, value & m};
    s_psx_gcs_ram_open = 0;
    set_live(1);  // held at 1 until a vertical blank finds every predicate true
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    recompute();
}

void psx_guest_cycle_scale_vblank(void) {
    // Without a reader the predicates cannot be tested, so the gate keeps its state.
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read) return;
    int32_t all = 1;
    for (uint32_t k = 0; k < s_psx_gcs_ram_n; ++k) {
        const PsxGcsRamGate& g = s_psx_gcs_ram[k];
        if ((s_psx_gcs_ram_read(g.addr, g.size) & g.mask) != g.value) {
            all = 0;
            break;
        }
    }
    if (all == s_psx_gcs_ram_open) return;
    s_psx_gcs_ram_open = all;
    recompute();
}

uint32_t psx_guest_cycle_scale_config(void) { return s_psx_gcs_cfg; }
uint32_t psx_guest_cycle_scale(void) { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale(void) { return s_psx_gcs_live; }

void psx_guest_cycle_scale_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open) {
    if (frac) *frac = g_psx_gcs_frac;
    if (gate_open) *gate_open = (uint32_t)s_psx_gcs_open;
    if (ram_open) *ram_open = (uint32_t)s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(uint32_t frac, uint32_t gate_open, uint32_t ram_open) {
    s_psx_gcs_open = gate_open != 0;
    s_psx_gcs_ram_open = ram_open != 0;
    recompute();
    // Must follow recompute, which may clear the fraction through set_live. At scale 1 no fraction
    // is carried.
    g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : (frac & 0xFFFFu);
}

// A configured scale of 1 adds nothing to a snapshot.
uint32_t psx_guest_cycle_scale_snapshot_bytes(void) { return s_psx_gcs_cfg != 1 ? 12u : 0u; }

void psx_guest_cycle_scale_snapshot_write(uint8_t* dst) {
    uint32_t frac, gate_open, ram_open;
    psx_guest_cycle_scale_snapshot(&frac, &gate_open, &ram_open);
    SnapStream s = snap_stream(dst, 12);
    snap_u32(&s, frac);
    snap_u32(&s, gate_open);
    snap_u32(&s, ram_open);
}

int psx_guest_cycle_scale_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != 12) return 0;
    SnapReader r = snap_reader(src, len);
    const uint32_t frac = snap_get_u32(&r);
    const uint32_t gate_open = snap_get_u32(&r);
    const uint32_t ram_open = snap_get_u32(&r);
    // Nothing is applied until all three words have been read, so a bad record leaves the state
    // untouched.
    if (!r.ok) return 0;
    psx_guest_cycle_scale_restore(frac, gate_open, ram_open);
    return 1;
}

}  // extern "C"
