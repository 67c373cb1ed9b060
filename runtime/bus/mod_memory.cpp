// Mod memory arenas, render-pass store diversion and guest TTY capture.
#include "runtime/bus/mod_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/bus/snap_stream.h"
#include "runtime/links/effects_links.h"

extern "C" {
uint8_t mod_memory[PSX_MOD_MEMORY_SIZE];
// Doubles as the bump mark and the bound: bytes below it are handed out, and the hit tests,
// snapshots and hash below look no further.
uint32_t mod_memory_used = 0;
uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_MEMORY_SIZE];
uint32_t mod_gpu_dma_memory_used = 0;
uint64_t g_render_pass_mod_pages = 0;
// Indexed by the class, 0 to 5, that the linked store handler returns in render_pass_store.
uint64_t g_render_pass_dropped_writes[6];
}

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kModPages = PSX_MOD_MEMORY_SIZE / kPage;  // bits 0..255
// One numbering covers both arenas: bits 0 to 255 are the mod arena's pages and the next 2,048 the
// GPU-DMA arena's, 2,304 bits or 288 bytes in all.
constexpr uint32_t kLogBits = kModPages + PSX_MOD_GPU_DMA_MEMORY_SIZE / kPage;

struct PageLogRecord {
    uint8_t* page;
    uint32_t bit;
    uint8_t bytes[kPage];
};

PageLogRecord* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;
// A set bit means the page already has a record in the log. log_page sets it and the rollback
// clears it, so the two must stay in step.
uint8_t s_rp_mod_bits[kLogBits / 8];

constexpr uint32_t kTtyRing = 65536;
constexpr uint32_t kTtyLine = 256;
char s_guest_tty_ring[kTtyRing];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[kTtyLine + 1];
uint32_t s_guest_tty_line_len = 0;

// Subtracts instead of adding so that rel + width cannot wrap. With used 16 and width 4, rel 12
// passes and rel 13 fails, since only 3 bytes are left.
inline bool in_range(uint32_t rel, uint32_t used, uint32_t width) { return rel <= used && used - rel >= width; }

// The used count is an exported variable, so a value beyond the arena's size shuts all GPU-DMA
// lookups rather than letting them index past the array.
inline bool gpu_dma_usable() { return mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_MEMORY_SIZE; }

// Bump allocator shared by both arenas; returns a guest address, or 0 on refusal with the mark
// unmoved. With used 5, length 10 and align 16 the offset becomes 16, used becomes 26 and the
// result is base + 16. Aligning the offset aligns the address too, because both bases are
// multiples of 4096.
uint32_t arena_alloc(uint32_t& used, uint32_t capacity, uint8_t* mem, uint32_t length, uint32_t align, uint32_t base) {
    if (length == 0 || align > 4096 || (align != 0 && (align & (align - 1)) != 0)) return 0;
    // Held in 64 bits so that rounding up cannot wrap before the capacity check.
    uint64_t off = used;
    if (align) off = (off + align - 1) & ~(uint64_t)(align - 1);
    if (off > capacity || capacity - off < length) return 0;
    std::memset(mem + off, 0, length);
    used = (uint32_t)off + length;
    return base + (uint32_t)off;
}

// Arena byte for a physical address already known to be inside one of the arenas.
uint8_t* arena_ptr(uint32_t phys) {
    // The mod arena has the higher base, so one comparison tells the arenas apart.
    if (phys >= PSX_MOD_MEMORY_BASE) return mod_memory + (phys - PSX_MOD_MEMORY_BASE);
    return mod_gpu_dma_memory + (phys - PSX_MOD_GPU_DMA_BASE);
}

// Inverse of bit_page: 0x1F002000 gives bit 2, and 0x00803000 gives 256 + 3 = 259.
uint32_t page_bit(uint32_t phys) {
    if (phys >= PSX_MOD_MEMORY_BASE) return (phys - PSX_MOD_MEMORY_BASE) / kPage;
    return kModPages + (phys - PSX_MOD_GPU_DMA_BASE) / kPage;
}

uint8_t* bit_page(uint32_t bit) {
    if (bit < kModPages) return mod_memory + bit * kPage;
    return mod_gpu_dma_memory + (bit - kModPages) * kPage;
}

// Saves a page before the first store of a pass; false when the log cannot grow.
bool log_page(uint32_t bit) {
    // Only the first copy in a pass counts; a second one would hold bytes the pass itself had
    // stored, and the rollback would bring those back.
    if (s_rp_mod_bits[bit >> 3] & (1u << (bit & 7))) return true;
    if (s_rp_mod_n == s_rp_mod_cap) {
        uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
        // The result goes to a temporary first, so a failed growth leaves the old log and its
        // records usable for the rollback.
        void* grown = std::realloc(s_rp_mod_log, (size_t)cap * sizeof(PageLogRecord));
        if (!grown) return false;
        s_rp_mod_log = static_cast<PageLogRecord*>(grown);
        s_rp_mod_cap = cap;
    }
    PageLogRecord& r = s_rp_mod_log[s_rp_mod_n++];
    r.page = bit_page(bit);
    r.bit = bit;
    std::memcpy(r.bytes, r.page, kPage);
    s_rp_mod_bits[bit >> 3] |= (uint8_t)(1u << (bit & 7));
    ++g_render_pass_mod_pages;
    return true;
}

// Logs each page the range touches, last byte included: 4 bytes at 0x1F000FFE end at 0x1F001001
// and so log pages 0 and 1. After a failure the pages already logged stay logged.
bool log_range(uint32_t phys, uint32_t len) {
    if (len == 0) return true;
    for (uint32_t b = page_bit(phys), e = page_bit(phys + len - 1); b <= e; ++b)
        if (!log_page(b)) return false;
    return true;
}

// Section header: version, a fixed layout word, then the used size of each arena.
constexpr uint32_t kSnapVersion = 1;
constexpr uint32_t kSnapLayoutWord = 0x800000u;
constexpr uint32_t kSnapHeader = 16;

}  // namespace

extern "C" {

// The base passed is the address the guest uses; its low 29 bits are PSX_MOD_MEMORY_BASE, which is
// what the bus side tests.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return arena_alloc(mod_memory_used, PSX_MOD_MEMORY_SIZE, mod_memory, length, alignment, 0x9F000000u);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return arena_alloc(mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_MEMORY_SIZE, mod_gpu_dma_memory, length, alignment,
                       0x80800000u);
}

// Looks at bit 23 alone to choose the arena, then needs the whole word inside the used part.
// 0x80800010 resolves to 0x800010 once at least 0x14 bytes are in use; otherwise the address folds
// into main RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t a) {
    if ((a & 0x800000u) && gpu_dma_usable() && in_range((a & 0xFFFFFCu) - 0x800000u, mod_gpu_dma_memory_used, 4))
        return a & 0xFFFFFCu;
    return a & g_psx_ram_mask & 0x7FFFFCu;
}

// Stricter than the resolver above: bits 23 to 28 must match exactly, so a scratchpad address such
// as 0x1F800000 is not taken for the arena.
uint32_t psx_gpu_packet_key(uint32_t a) {
    if ((a & 0x1F800000u) == 0x800000u && gpu_dma_usable() &&
        in_range((a & 0xFFFFFCu) - 0x800000u, mod_gpu_dma_memory_used, 4))
        return a & 0xFFFFFCu;
    return a & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_mod_gpu_dma_memory_contains(uint32_t a, uint32_t n) {
    return n > 0 && (a & 0x1F800000u) == 0x800000u && gpu_dma_usable() &&
           in_range((a & 0xFFFFFFu) - 0x800000u, mod_gpu_dma_memory_used, n);
}

int psx_mod_arena_gpu_dma_hit(uint32_t phys, uint32_t width) {
    return phys >= PSX_MOD_GPU_DMA_BASE && phys < PSX_MOD_GPU_DMA_BASE + PSX_MOD_GPU_DMA_MEMORY_SIZE &&
           gpu_dma_usable() && in_range(phys - PSX_MOD_GPU_DMA_BASE, mod_gpu_dma_memory_used, width);
}

int psx_mod_arena_mod_hit(uint32_t phys, uint32_t width) {
    return phys >= PSX_MOD_MEMORY_BASE && in_range(phys - PSX_MOD_MEMORY_BASE, mod_memory_used, width);
}

// The address must have passed one of the hit tests first, as nothing is checked here. Bytes are
// joined lowest first: 0x34, 0x12 at width 2 gives 0x1234.
uint32_t psx_mod_arena_read(uint32_t phys, uint32_t width) {
    const uint8_t* p = arena_ptr(phys);
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= (uint32_t)p[i] << (8 * i);
    return v;
}

// Does no page logging; during a render pass the caller has to log the range beforehand.
void psx_mod_arena_write(uint32_t phys, uint32_t value, uint32_t width) {
    uint8_t* p = arena_ptr(phys);
    for (uint32_t i = 0; i < width; ++i) p[i] = (uint8_t)(value >> (8 * i));
}

uint32_t psx_mod_memory_snapshot_bytes(void) {
    if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
    return kSnapHeader + mod_memory_used + mod_gpu_dma_memory_used;
}

// Condenses both used sizes into one word, 0 when no arena is in use. The multiplication makes the
// result depend on which arena has which size.
uint32_t psx_mod_memory_layout_cookie(void) {
    uint32_t a = mod_memory_used, b = mod_gpu_dma_memory_used;
    if (!a && !b) return 0;
    return b ^ (a * 16777619u) ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    SnapStream s = snap_stream(dst, kSnapHeader + mod_memory_used + mod_gpu_dma_memory_used);
    snap_u32(&s, kSnapVersion);
    snap_u32(&s, kSnapLayoutWord);
    snap_u32(&s, mod_memory_used);
    snap_u32(&s, mod_gpu_dma_memory_used);
    snap_bytes(&s, mod_memory, mod_memory_used);
    snap_bytes(&s, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
}

int psx_mod_memory_snapshot_validate(const uint8_t* blob, uint32_t len) {
    if (!blob || len < kSnapHeader || len != psx_mod_memory_snapshot_bytes()) return 0;
    // Arenas of other sizes belong to another set of mods: their bytes would land elsewhere.
    SnapReader r = snap_reader(blob, len);
    const uint32_t version = snap_get_u32(&r);
    const uint32_t layout = snap_get_u32(&r);
    const uint32_t used = snap_get_u32(&r);
    const uint32_t gpu_dma_used = snap_get_u32(&r);
    return r.ok && version == kSnapVersion && layout == kSnapLayoutWord && used == mod_memory_used &&
           gpu_dma_used == mod_gpu_dma_memory_used;
}

int psx_mod_memory_snapshot_read(const uint8_t* blob, uint32_t len) {
    if (!psx_mod_memory_snapshot_validate(blob, len)) return 0;
    // Loading overwrites the used part of both arenas, so inside a render pass all those pages are
    // logged first. Failing to log them refuses the load before a byte has changed.
    if (g_psx_render_pass_active) {
        if (!log_range(PSX_MOD_MEMORY_BASE, mod_memory_used) ||
            !log_range(PSX_MOD_GPU_DMA_BASE, mod_gpu_dma_memory_used))
            return 0;
    }
    // The size was checked against the arenas, so the reader cannot run short here.
    SnapReader r = snap_reader(blob + kSnapHeader, len - kSnapHeader);
    snap_get(&r, mod_memory, mod_memory_used);
    snap_get(&r, mod_gpu_dma_memory, mod_gpu_dma_memory_used);
    return 1;
}

void render_pass_store(uint32_t address, uint32_t value, uint32_t width) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (address < 0xC0000000u && phys >= 0x800000u) {
        bool hit = ((address & 0x1F800000u) == 0x800000u && psx_mod_arena_gpu_dma_hit(phys, width)) ||
                   psx_mod_arena_mod_hit(phys, width);
        if (hit) {
            // A page that cannot be saved could not be rolled back, so the store is dropped
            // instead.
            if (!log_range(phys, width)) return;
            psx_mod_arena_write(phys, value, width);
            return;
        }
    }
    RenderPassStoreTarget t;
    t.ram = g_psx_ram;
    t.ram_size = g_psx_ram_size;
    t.scratchpad = psx_scratchpad;
    t.scratchpad_size = PSX_SCRATCHPAD_SIZE;
    // Isolation concerns only the CPU's own stores; while a DMA or host store scope is open the
    // status bit is ignored.
    t.cache_isolated = (memory_get_sr() & PSX_SR_ISC) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
    t.device_store = render_pass_mmio_write;
    if (t.cache_isolated) {
        psx_icache_isc_store(psx_cache_ctrl, address, value);
        // With bit 7 set and bit 0 clear, an isolated store also lands in the scratchpad, wrapping
        // within its 1,024 bytes.
        if ((psx_cache_ctrl & 0x81u) == 0x80u)
            for (uint32_t i = 0; i < width; ++i) psx_scratchpad[(address + i) & 0x3FFu] = (uint8_t)(value >> (8 * i));
    }
    int r = g_effects_links.render_pass_store_to(&t, address, value, width);
    // Results outside 0 to 5 are not counted, which also keeps the index inside the array.
    if (r >= 0 && r < 6) ++g_render_pass_dropped_writes[r];
}

void render_pass_dropped_writes_copy(uint64_t out[6]) {
    std::memcpy(out, g_render_pass_dropped_writes, sizeof g_render_pass_dropped_writes);
}

void render_pass_dropped_writes_clear(void) {
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
}

// Empties the log from its end and clears each page's bit, so the next pass saves its pages
// afresh. The log's memory is kept for reuse.
void render_pass_mod_arenas_rollback(void) {
    while (s_rp_mod_n > 0) {
        PageLogRecord& r = s_rp_mod_log[--s_rp_mod_n];
        std::memcpy(r.page, r.bytes, kPage);
        s_rp_mod_bits[r.bit >> 3] &= (uint8_t) ~(1u << (r.bit & 7));
    }
}

// FNV-1a style hash over the used bytes, mod arena first. The sizes are not mixed in, so compare
// results only between states with the same allocations.
uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < mod_memory_used; ++i) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < mod_gpu_dma_memory_used; ++i) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
    return h;
}

void psx_guest_tty_putchar(int c) {
    char ch = (char)c;
    s_guest_tty_ring[s_guest_tty_total % kTtyRing] = ch;
    ++s_guest_tty_total;
    // A full line is printed without waiting for the newline. The 257th character pushes out the
    // first 256 and, unless it is a line ending, starts the next line.
    if (ch == '\n' || s_guest_tty_line_len >= kTtyLine) {
        s_guest_tty_line[s_guest_tty_line_len] = '\0';
        std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
        s_guest_tty_line_len = 0;
        if (ch != '\n' && ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = ch;
        return;
    }
    if (ch == '\r') return;
    s_guest_tty_line[s_guest_tty_line_len++] = ch;
}

// Copies the newest characters, oldest first and without a terminator. With 70,000 written and
// room for 100, start is 69,900, which is ring index 4,364. Comparing *total between calls shows
// how much was written in the meantime.
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t capacity, uint64_t* total) {
    if (total) *total = s_guest_tty_total;
    if (!buffer || capacity == 0) return 0;
    uint64_t n = s_guest_tty_total;
    if (n > kTtyRing) n = kTtyRing;
    if (n > capacity) n = capacity;
    uint64_t start = s_guest_tty_total - n;
    for (uint64_t i = 0; i < n; ++i) buffer[i] = s_guest_tty_ring[(start + i) % kTtyRing];
    return (uint32_t)n;
}

// The ring's bytes remain, but a zero total hides them. An unfinished line is dropped unprinted.
void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}

}  // extern "C"
