// Guest cycle scale and idle skipping.
#include "runtime/devices/cycle_scale.h"

#include <cstdlib>
#include <cstring>

#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/devices/dma.h"
#include "runtime/exec/cycles.h"
#include "runtime/exec/dispatcher.h"
#include "runtime/exec/interp_calls.h"
#include "runtime/exec/neighbours.h"
#include "runtime/exec/safe_point.h"

extern "C" {
// Neighbour: the mods' host output scope is open.
int psx_mod_host_output_scope(void);

uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_gcs_frac = 0;

int32_t g_idle_skip_enabled = -1;
int32_t g_idle_note_suppress = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
}

namespace {

constexpr uint32_t kMaxScale = 64;
constexpr uint32_t kMaxGates = 8;
constexpr uint32_t kMaxQuantum = 32768;
constexpr uint32_t kMaxSkip = 1200000;
constexpr uint32_t kMaxStreak = 1000000;

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
int32_t s_psx_gcs_gated = 0;
int32_t s_psx_gcs_open = 0;
PsxGcsRamReadFn s_psx_gcs_ram_read = nullptr;
uint32_t s_psx_gcs_ram_n = 0;
PsxGcsRamGate s_psx_gcs_ram[kMaxGates];
int32_t s_psx_gcs_ram_open = 0;

uint32_t s_idle_pc = 0;
uint32_t s_idle_streak = 0;
uint8_t s_idle_have_snap = 0;
uint32_t s_idle_gpr[32];
uint32_t s_idle_hi = 0, s_idle_lo = 0;
uint64_t s_idle_last_cycle = 0;
uint64_t s_idle_last_stores = 0;
uint64_t s_idle_last_mmio = 0;
uint32_t s_idle_quantum = 0;
int32_t s_idle_progress_reg = -2;
int32_t s_idle_progress_delta = 0;

void set_live(uint32_t scale) {
  if (scale == s_psx_gcs_live) return;
  s_psx_gcs_live = scale;
  const uint32_t m = scale < kMaxScale ? scale : kMaxScale;
  g_psx_gcs_recip_q16 = scale < 2 ? 0x10000u : (65536u + m / 2) / m;
  g_psx_gcs_frac = 0;
}

void recompute() {
  uint32_t candidate = s_psx_gcs_cfg;
  if (s_psx_gcs_gated && !s_psx_gcs_open)
    candidate = 1;
  else if (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open)
    candidate = 1;
  set_live(candidate);
}

uint32_t size_mask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u; }

// ---- Idle detector ----

void take_snapshot(const CPUState* ctx) {
  for (int r = 1; r < 32; ++r) s_idle_gpr[r] = ctx->gpr[r];
  s_idle_hi = ctx->hi;
  s_idle_lo = ctx->lo;
  s_idle_have_snap = 1;
}

void record_observation(uint64_t now) {
  s_idle_last_cycle = now;
  s_idle_last_stores = g_guest_store_count;
  s_idle_last_mmio = g_mmio_access_count;
}

void clear_pattern() {
  s_idle_streak = 0;
  s_idle_quantum = 0;
  s_idle_progress_reg = -2;
  s_idle_progress_delta = 0;
}

void forget_loop() {
  s_idle_pc = 0;
  s_idle_streak = 0;
  s_idle_have_snap = 0;
}

// -1: nothing changed; k: only register k dropped by one; -2: anything else.
int32_t classify(const CPUState* ctx) {
  if (ctx->hi != s_idle_hi || ctx->lo != s_idle_lo) return -2;
  int32_t changed = -1;
  for (int r = 1; r < 32; ++r) {
    if (ctx->gpr[r] == s_idle_gpr[r]) continue;
    if (changed != -1 || ctx->gpr[r] != s_idle_gpr[r] - 1u) return -2;
    changed = r;
  }
  return changed;
}

inline uint32_t umin(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t skip_horizon() {
  const uint32_t mask = i_mask;
  uint32_t h = interrupts_cycles_to_vblank();
  h = umin(h, g_psx_device_ops.timers_cycles_to_irq(mask));
  h = umin(h, g_psx_device_ops.cdrom_cycles_to_irq(mask));
  h = umin(h, dma_cycles_to_deliverable_irq(mask));
  h = umin(h, g_psx_device_ops.sio_cycles_to_irq(mask));
  if (mask & (1u << 9)) h = umin(h, psx_spu_sample_event_cycles_to_next());
  return h ? h : 1;
}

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
  if (psx_mod_host_output_scope()) return;
  psx_guest_cycle_scale_gate_open(flag);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReadFn reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value) {
  if (s_psx_gcs_ram_n >= kMaxGates) return 0;
  if (size != 1 && size != 2 && size != 4) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (phys & ((size - 1) | 0x1F800000u)) return 0;
  const uint32_t m = mask & size_mask(size);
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
  g_psx_gcs_frac = g_psx_gcs_recip_q16 == 0x10000u ? 0 : (frac & 0xFFFFu);
}

uint32_t psx_guest_cycle_scale_snapshot_bytes(void) { return s_psx_gcs_cfg != 1 ? 12u : 0u; }

void psx_guest_cycle_scale_snapshot_write(uint8_t* dst) {
  uint32_t v[3];
  psx_guest_cycle_scale_snapshot(&v[0], &v[1], &v[2]);
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) dst[4 * i + b] = (uint8_t)(v[i] >> (8 * b));
}

int psx_guest_cycle_scale_snapshot_read(const uint8_t* src, uint32_t len) {
  if (!src || len != 12) return 0;
  uint32_t v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = (uint32_t)src[4 * i] | ((uint32_t)src[4 * i + 1] << 8) |
           ((uint32_t)src[4 * i + 2] << 16) | ((uint32_t)src[4 * i + 3] << 24);
  psx_guest_cycle_scale_restore(v[0], v[1], v[2]);
  return 1;
}

// ---- Idle skipping ----

int psx_idle_skip_is_enabled(void) {
  if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
  if (g_idle_skip_enabled >= 0) return g_idle_skip_enabled;
  const char* e = std::getenv("PSX_IDLE_SKIP");
  g_idle_skip_enabled = (e && e[0] == '1') ? 1 : 0;
  return g_idle_skip_enabled;
}

uint32_t psx_idle_cycles_to_next_observable_event(void) { return skip_horizon(); }

void psx_idle_skip_reset_after_restore(uint64_t now) {
  s_idle_pc = 0;
  s_idle_streak = 0;
  s_idle_have_snap = 0;
  s_idle_progress_reg = -2;
  s_idle_last_cycle = now;
}

void psx_idle_note_check(CPUState* ctx, uint32_t pc) {
  if (g_ls_replay_active || psx_netplay_active() || psx_selfcheck_enabled() ||
      !psx_idle_skip_is_enabled() || g_idle_note_suppress)
    return;
  if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
    forget_loop();
    return;
  }
  const uint64_t now = psx_get_cycle_count();
  if (pc != s_idle_pc || g_guest_store_count != s_idle_last_stores ||
      g_mmio_access_count != s_idle_last_mmio) {
    s_idle_pc = pc;
    clear_pattern();
    s_idle_have_snap = 0;
    record_observation(now);
    return;
  }
  if (!s_idle_have_snap) {
    take_snapshot(ctx);
    clear_pattern();
    record_observation(now);
    return;
  }
  const int32_t pattern = classify(ctx);
  const uint32_t elapsed = (uint32_t)(now - s_idle_last_cycle);
  if (pattern == -2 || elapsed < 1 || elapsed > kMaxQuantum) {
    clear_pattern();
    take_snapshot(ctx);
    record_observation(now);
    return;
  }
  const int32_t delta = pattern > 0 ? -1 : 0;
  bool ready = false;
  if (elapsed == s_idle_quantum && pattern == s_idle_progress_reg && delta == s_idle_progress_delta) {
    const uint32_t s = s_idle_streak;
    if (s < kMaxStreak) s_idle_streak = s + 1;
    ready = s >= 3;
  } else {
    s_idle_quantum = elapsed;
    s_idle_progress_reg = pattern;
    s_idle_progress_delta = delta;
    s_idle_streak = 1;
  }
  take_snapshot(ctx);
  record_observation(now);
  if (!ready) return;

  const uint32_t quantum = s_idle_quantum;
  // Device distances count from the cycle the devices were last serviced at; bring them
  // to now first, as any register access would.
  psx_devices_mmio_sync();
  const uint32_t h = skip_horizon();
  if (h <= quantum) return;  // the event falls within the next iteration
  uint64_t n = ((uint64_t)h + quantum - 1) / quantum;
  if (pattern > 0) {
    const uint32_t left = ctx->gpr[pattern];
    const uint64_t room = left > 1 ? left - 1u : 0u;
    if (room < n) n = room;
    if (n == 0) return;
  }
  const uint64_t skip = (uint64_t)quantum * n;
  if (skip > kMaxSkip) return;
  if (pattern > 0) ctx->gpr[pattern] -= (uint32_t)n;
  ++g_idle_skip_count;
  g_idle_skip_cycles += skip;
  g_idle_skip_last_pc = pc;
  g_idle_skip_last_quantum = quantum;
  psx_advance_cycles((uint32_t)skip);
  s_idle_streak = 0;
  take_snapshot(ctx);
  record_observation(psx_get_cycle_count());
}

}  // extern "C"
