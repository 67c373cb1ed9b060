// State digests over the same state the snapshot image carries, mostly by serialising a
// device with its own snapshot writer into a scratch buffer kept for the process's life.
#include "savestate/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/mod_runtime.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/digest.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/env_table.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/spu/spu.h"

namespace {

// Scratch buffers grow to the largest size seen and are never freed.
struct Scratch {
    uint8_t* data = nullptr;
    size_t cap = 0;
    // Returns false only when realloc fails, and then the old block and its capacity stay valid. A
    // request within the current capacity changes nothing, so the pointer moves only on growth.
    bool fit(size_t n) {
        if (n <= cap) return true;
        uint8_t* p = static_cast<uint8_t*>(std::realloc(data, n));
        if (!p) return false;
        data = p;
        cap = n;
        return true;
    }
};
// The SPU, MDEC and DMA digests take turns in s_shared. That works because each one reduces its
// bytes to a CRC before the next overwrites them. There is no locking, so two digests must not run
// at once.
Scratch s_shared, s_cdrom, s_gpu, s_sio;

// -1 means the environment has not been read yet; 0 or 1 is the cached answer.
int s_regs_only = -1;

// The buffer limits n to 16 words. Words are hashed in host byte order.
uint32_t crc_words(const uint32_t* w, int n) {
    uint8_t bytes[64];
    for (int i = 0; i < n; ++i) std::memcpy(bytes + 4 * i, &w[i], 4);
    return crc32_compute(bytes, static_cast<uint64_t>(n) * 4);
}

// CRC of a device's snapshot through a scratch buffer; *ok false when it could not be taken.
uint32_t snapshot_crc(Scratch& s, uint32_t (*bytes)(), void (*write)(uint8_t*), bool* ok = nullptr) {
    const uint32_t n = bytes();
    if (ok) *ok = true;
    // An empty snapshot counts as success and gives 0. A failed allocation also gives 0, so only
    // *ok tells the two apart.
    if (n == 0) return 0;
    if (!s.fit(n)) {
        if (ok) *ok = false;
        return 0;
    }
    write(s.data);
    return crc32_compute(s.data, n);
}

uint32_t mdec_bytes() { return mdec_snapshot_bytes(); }
void mdec_write(uint8_t* d) { mdec_snapshot_write(d); }
uint32_t spu_bytes() { return spu_snapshot_bytes(); }
void spu_write(uint8_t* d) { spu_snapshot_write(d); }

// Only the exact value "1" turns this on. The result is cached, so the notice is printed once
// until the cache is reset.
bool regs_only() {
    if (s_regs_only < 0) {
        const char* v = env_get("PSX_RB_SPU_DIG_REGS_ONLY");
        s_regs_only = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        if (s_regs_only)
            std::fprintf(stderr,
                         "morvex: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
    }
    return s_regs_only == 1;
}

}  // namespace

void state_digest_reset_env_for_test(void) { s_regs_only = -1; }

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    // The parts are cleared before cpu is checked, so a null cpu still leaves the caller with
    // defined values.
    if (!out) return;
    *out = NetplayCoreDigestParts{};
    if (!cpu) return;
    // The blocks are chained into one running CRC, so their order is part of the result. Values
    // compared with each other must come from the same order. The cop0 entries 12 to 14 are
    // Status, Cause and EPC.
    uint32_t c = crc32_update(0, cpu->gpr, sizeof cpu->gpr);
    const uint32_t mid[6] = {cpu->pc, cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
    c = crc32_update(c, mid, sizeof mid);
    c = crc32_update(c, cpu->gte_data, sizeof cpu->gte_data);
    out->cpu = crc32_update(c, cpu->gte_ctrl, sizeof cpu->gte_ctrl);

    // Eight bytes of cycle count, then twelve that interrupts_snapshot_write fills.
    uint8_t clk[8 + 12];
    const uint64_t now = psx_get_cycle_count();
    std::memcpy(clk, &now, 8);
    interrupts_snapshot_write(clk + 8);  // I_STAT, I_MASK, cycles since the vertical blank
    out->clk = crc32_update(crc32_compute(clk, sizeof clk), g_psx_icache_tv, 4096);

    uint8_t tim[48];
    timers_snapshot_write(tim);
    out->tim = crc32_compute(tim, sizeof tim);
    const uint8_t* ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, g_psx_ram_size) : 0;
    uint32_t d = 0;
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) {
        const uint32_t w = dirty_ram_get_bitmap_word(i);
        d = crc32_update(d, &w, 4);
    }
    out->dirty = d;
    const bool mod = psx_mod_netplay_has_state_digest() != 0;
    out->mod = mod ? psx_mod_netplay_state_digest() : 0;
    const uint32_t parts[6] = {out->cpu, out->clk, out->tim, out->ram, out->dirty, out->mod};
    // The mod digest joins only when a mod supplies one. Without it the CRC covers 5 words (20
    // bytes), which is not the same as hashing a sixth word of zero.
    out->core = crc_words(parts, mod ? 6 : 5);
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    const uint32_t w[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
    return crc_words(w, 2);
}

uint32_t netplay_av_digest(void) {
    const uint32_t n = gpu_snapshot_bytes();
    uint32_t c = 0;
    if (n) {
        // Failing here returns 0 for the whole digest, VRAM included.
        if (!s_gpu.fit(n)) return 0;
        gpu_snapshot_write(s_gpu.data);
        // The tail holds presentation bookkeeping that replays need not reproduce.
        if (n > 11) std::memset(s_gpu.data + n - 12, 0, 12);
        c = crc32_compute(s_gpu.data, n);
    }
    if (const uint16_t* vram = gpu_get_vram()) c = crc32_update(c, vram, 1024u * 512u * 2u);
    return c;
}

uint32_t netplay_spu_regs_digest(void) { return snapshot_crc(s_shared, spu_bytes, spu_write); }
uint32_t netplay_mdec_digest(void) { return snapshot_crc(s_shared, mdec_bytes, mdec_write); }

uint32_t netplay_spu_digest(void) {
    const uint32_t s = netplay_spu_regs_digest();
    uint32_t c = crc32_compute(&s, 4);
    // In regs-only mode the result is just the CRC of the four-byte register CRC. Two digests are
    // comparable only if both were made with the same setting.
    if (!regs_only()) c = crc32_update(c, spu_get_ram_ptr(), spu_get_ram_bytes());
    return c;
}

uint32_t netplay_aux_digest(void) {
    const uint32_t w[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return crc_words(w, 2);
}

uint32_t netplay_cdrom_digest(void) { return snapshot_crc(s_cdrom, cdrom_snapshot_bytes, cdrom_snapshot_write); }
uint32_t netplay_dma_digest(void) { return snapshot_crc(s_shared, dma_snapshot_bytes, dma_snapshot_write); }

uint32_t netplay_spad_digest(void) {
    const uint8_t* pad = memory_get_scratchpad_ptr();
    return pad ? crc32_compute(pad, PSX_SCRATCHPAD_SIZE) : 0;
}

uint32_t netplay_sio_digest_parts(uint32_t out[5]) {
    const uint32_t n = sio_snapshot_bytes();
    // The return value is the snapshot size, not a status. A null out just asks for that size; on
    // failure the five entries stay zero.
    if (!out) return n;
    std::memset(out, 0, 5 * sizeof(uint32_t));
    if (n == 0 || !s_sio.fit(n)) return n;
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // The ends must rise to exactly n, or the unsigned lengths below would wrap and read outside
    // the buffer. Ends of 8, 8, 20, 32, 40 with n = 40 give lengths 8, 0, 12, 12, 8.
    if (e[4] != n || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= e[4])) return n;
    sio_snapshot_write(s_sio.data);
    uint32_t from = 0;
    for (int i = 0; i < 5; ++i) {
        out[i] = crc32_compute(s_sio.data + from, e[i] - from);
        from = e[i];
    }
    return n;
}

uint32_t netplay_sio_digest(void) {
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0 || !s_sio.fit(n)) return 0;
    sio_snapshot_write(s_sio.data);
    uint32_t e[5];
    sio_snapshot_section_ends(e);
    // Stops at the fourth section end, so a difference in the fifth section shows only in
    // netplay_sio_digest_parts. With ends 8, 8, 20, 32, 40 the first 32 bytes are hashed. If the
    // ends do not fit the size, the whole snapshot is hashed instead.
    if (e[4] == n && e[3] <= n) return crc32_compute(s_sio.data, e[3]);
    return crc32_compute(s_sio.data, n);
}

uint32_t netplay_baseline_ext_digest(void) {
    // Covers device state that the core digest leaves out; GPU state is in neither and has
    // netplay_av_digest. The regs-only setting reaches this value through the aux digest.
    const uint32_t w[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                           netplay_sio_digest()};
    return crc_words(w, 5);
}
