// Guest memory map and CPU memory access.
#include "runtime/bus/memory.h"
#include "runtime/bus/ram_size.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/bios_image.h"
#include "runtime/bus/bus_hooks.h"
#include "runtime/bus/bus_rooms.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mmio.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/bus/store_fast.h"
#include "runtime/bus/text_guard.h"
#include "runtime/exec/env_switch.h"
#include "runtime/links/diag_links.h"

extern "C" {

// Sized for the largest RAM; g_psx_ram_size says how much of it the machine uses.
alignas(64) uint8_t psx_ram[PSX_RAM_STORAGE];
alignas(64) uint8_t psx_scratchpad[PSX_SCRATCHPAD_SIZE];
alignas(64) uint8_t psx_bios_rom[PSX_BIOS_SIZE];
uint8_t* g_psx_ram = psx_ram;
uint32_t g_psx_ram_size = PSX_RAM_2MB;
// Size minus one, which works as a mask only because the size is a power of two. It mirrors RAM
// through the 8 MB window: with 2 MB, physical 0x200010 becomes offset 0x10.
uint32_t g_psx_ram_mask = PSX_RAM_2MB - 1;
uint32_t psx_cache_ctrl = 0;

// A depth and not a flag, so nested host stores keep the outer one marked.
int g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
// While null, raw_store skips its isolated-cache test and memory_get_sr answers 0.
uint32_t* g_memory_sr_ptr = nullptr;
uint32_t g_psx_store_traces = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_d44_seq = 0;
PsxD44Record g_d44_ring[32];

// The DMA controller's transfer in progress: the bus tests it on every store and names it in its
// records, so it lives here and the controller writes it.
int32_t g_dma_exec_depth = 0;
PsxDmaTransfer g_dma_transfer = {.ch = -1, .madr = 0, .bcr = 0, .initiator_pc = 0};

}  // extern "C"

namespace {

uint32_t s_bios_checksum = 0;
// Set while a recorded access is carried out, so that accesses made from inside it are not
// recorded a second time.
uint8_t s_ls_op_active = 0;
// Only a request: the size in use changes when psx_ram_apply_size_request runs.
int s_ram_8mb_requested = 0;
int s_quarn_evcb_protect = -1;

constexpr uint32_t kD44Offset = PSX_D44_OFFSET;
constexpr uint32_t kScph1001Crc = 0x37157331u;  // the registry's SCPH-1001 image

// Fixed-size copies: a copy of a run-time width compiles to a byte loop.
inline uint32_t load_le(const uint8_t* p, uint32_t width) {
    if (width == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (width == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}

inline void store_le(uint8_t* p, uint32_t value, uint32_t width) {
    if (width == 4) {
        std::memcpy(p, &value, 4);
    } else if (width == 2) {
        const uint16_t v = (uint16_t)value;
        std::memcpy(p, &v, 2);
    } else {
        *p = (uint8_t)value;
    }
}

// The shared address decoder for loads of 1, 2 or 4 bytes.
uint32_t decode_read(uint32_t address, uint32_t width) {
    // Has to come before the KSEG2 test, which would otherwise count this register as an ignored
    // read and return 0.
    if (width == 4 && address == PSX_CACHE_CTRL_ADDR) return psx_cache_ctrl;
    if (address >= 0xC0000000u) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    // Drops the segment bits, so 0x80001000 and 0xA0001000 both decode to 0x1000.
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys < 0x800000u) {
        uint32_t off = phys & g_psx_ram_mask;
        uint32_t v = load_le(psx_ram + off, width);
        if (width == 4 && g_ram_read_watch_active) g_diag_links.debug_server_trace_ram_read_watch(off, v);
        return v;
    }
    if (phys < 0x1000000u) {
        if (psx_mod_arena_gpu_dma_hit(phys, width)) return psx_mod_arena_read(phys, width);
        return 0;
    }
    // The mod arena is asked before the fixed regions from here up, so it answers first wherever
    // it claims an address; unclaimed expansion space then reads as all ones in the access width.
    if (phys >= 0x1F000000u && psx_mod_arena_mod_hit(phys, width)) return psx_mod_arena_read(phys, width);
    if (phys >= 0x1F000000u && phys < 0x1F800000u) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
    if (phys >= 0x1F800000u && phys < 0x1F800400u) return load_le(psx_scratchpad + (phys & 0x3FFu), width);
    if (phys >= 0x1F801000u && phys < 0x1F804000u) {
        if (width == 4) return mmio_read32(phys);
        if (width == 2) return mmio_read16(phys);
        return mmio_read8(phys);
    }
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) return load_le(psx_bios_rom + (phys & 0x7FFFFu), width);
    return 0;
}

// The environment switch is read on first use and kept, so a later change to it has no effect.
bool quarn_evcb_protect_on() {
    if (s_quarn_evcb_protect < 0) {
        s_quarn_evcb_protect = env_switch_is_one("PSX_QUARN_CARD_EVCB_PROTECT") ? 1 : 0;
    }
    return s_quarn_evcb_protect == 1;
}

uint32_t ram_word(uint32_t off) { return load_le(psx_ram + (off & g_psx_ram_mask), 4); }

// Word stores that BIOS code relocated into RAM must not perform once the game runs.
bool relocated_bios_store_dropped(uint32_t off, uint32_t pc) {
    if (off < 16 && pc == 0xF00) return scph1001_relocated_store(pc, 0xF00, 0x10A00);
    if (off != 0) return false;
    switch (pc) {
    case 0x80012434:
    case 0x800125AC:
    case 0xBFC04E90:
    case 0xBFC04EF0:
    case 0xBFC05164:
    case 0xBFC0D634:
        return true;
    case 0x80056EB4:
        return scph1001_relocated_store(pc, 0x56EB4, 0x3EEB4);
    case 0x800585E4:
        return scph1001_relocated_store(pc, 0x585E4, 0x405E4);
    case 0x80058788:
        return scph1001_relocated_store(pc, 0x58788, 0x40788);
    case 0x80059C50:
        return scph1001_relocated_store(pc, 0x59C50, 0x41C50);
    default:
        return false;
    }
}

// The relocated BIOS's store into a card event's control block, which the card drop knows by it.
constexpr uint32_t kCardEvcbStorePc = 0x1CE4;

bool card_evcb_store_dropped(uint32_t off, uint32_t value, uint32_t pc) {
    // Cheap tests come first, since every guest word store to RAM gets here. The bounds keep the
    // neighbouring words read below, from off - 4 to off + 8, inside the 8 MB window.
    if (pc != kCardEvcbStorePc || value != 0x2000 || off < 4 || off > 0x7FFFF7) return false;
    if (!quarn_evcb_protect_on() || !g_bus_rooms.game_started()) return false;
    if (!scph1001_relocated_store(pc, kCardEvcbStorePc, 0x117E4)) return false;
    // RAM must already hold the expected block around the target, including 0x4000 in the word
    // about to be overwritten; if one word differs, the store goes through.
    if (ram_word(off - 4) != 0xF0000011u || ram_word(off) != 0x4000 || ram_word(off + 8) != 0x2000) return false;
    uint32_t kind = ram_word(off + 4);
    return kind == 0x4 || kind == 0x100 || kind == 0x200 || kind == 0x2000 || kind == 0x8000;
}

// The store notes, each called only where its own first test would not send the store away:
// most stores are to pages none of them watches.
inline void note_ram_store(uint32_t off, uint32_t value, uint32_t width) {
    if (off <= 0xFFFFu) dirty_ram_mark_kernel_write(off);
    // An overlap test on a half-open range: a word at g_text_ref_lo - 4 ends exactly at the start
    // and is not noted, while a store that reaches even one byte inside is.
    if (off + width > g_text_ref_lo && off < g_text_ref_hi) text_guard_note_write(off, value, width);
    // One bit per 4 KB page, 32 pages to a bitmap word: offset 0x21000 is page 33, so word 1, bit
    // 1. The two bitmaps are combined to need a single test.
    const uint32_t page = off >> 12;
    if (((g_dirty_ram_exec_page_bitmap[page >> 5] | g_overlay_watch_bitmap[page >> 5]) >> (page & 31u)) & 1u)
        overlay_watch_note_write(off, width);
}

// The common raw store for every width.
void raw_store(uint32_t address, uint32_t value, uint32_t width) {
    // Counted before anything can drop or divert the store, so ignored stores are included.
    ++g_guest_store_count;
    // While the status register isolates the cache, CPU stores go to the cache and must not reach
    // memory; BIOS cache flushes would otherwise overwrite low RAM. DMA and host stores do not
    // pass through the CPU's cache and are exempt.
    if (g_memory_sr_ptr && (*g_memory_sr_ptr & PSX_SR_ISC) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        if (g_ls_mode == 1) g_bus_hooks.ls_unreplayable();
        psx_icache_isc_store(psx_cache_ctrl, address, value);
        if ((psx_cache_ctrl & 0x81u) == 0x80u) {
            // Written byte by byte so that each address wraps within the 1 KB: a word at offset
            // 0x3FE fills 0x3FE, 0x3FF, 0x000 and 0x001.
            for (uint32_t i = 0; i < width; ++i) psx_scratchpad[(address + i) & 0x3FFu] = (uint8_t)(value >> (8 * i));
        }
        return;
    }
    if (width == 4 && address == PSX_CACHE_CTRL_ADDR) {
        psx_cache_ctrl = value;
        return;
    }
    if (address >= 0xC0000000u) {
        ++g_kseg2_ignored_writes;
        return;
    }
    uint32_t phys = address & 0x1FFFFFFFu;
    uint32_t pc = g_debug_last_store_pc;
    // The drops silence BIOS code; a host store is never that code, whatever pc was last.
    if (width == 4 && g_host_store_depth == 0 && g_bus_rooms.game_started() && phys < 0x800000u &&
        relocated_bios_store_dropped(phys & g_psx_ram_mask, pc))
        return;
    if (phys >= 0x800000u) {
        if (phys < 0x1000000u) {
            if (psx_mod_arena_gpu_dma_hit(phys, width)) psx_mod_arena_write(phys, value, width);
            return;
        }
        // Tested before the expansion and unmapped space below, whose stores are discarded.
        if (phys >= 0x1F000000u && psx_mod_arena_mod_hit(phys, width)) {
            psx_mod_arena_write(phys, value, width);
            return;
        }
        if (phys < 0x1F800000u) return;  // expansion region 1 and unmapped space
        if (phys < 0x1F800400u) {
            // DMA and host stores change the word without the CPU's own store path, so any PGXP
            // value kept for it is invalidated here.
            if (g_dma_exec_depth > 0 || g_host_store_depth > 0) g_bus_rooms.pgxp_invalidate_word(phys);
            store_le(psx_scratchpad + (phys & 0x3FFu), value, width);
            return;
        }
        if (phys >= 0x1F801000u && phys < 0x1F804000u) {
            if (width == 4)
                mmio_write32(phys, value);
            else if (width == 2)
                mmio_write16(phys, value);
            else
                mmio_write8(phys, value);
        }
        return;  // BIOS ROM and the rest ignore stores
    }
    uint32_t off = phys & g_psx_ram_mask;
    if (width == 4) {
        // Runs before the traces and notes, so a dropped store leaves no mark in them.
        if (g_host_store_depth == 0 && card_evcb_store_dropped(off, value, pc)) return;
        // The old value has to be taken here, while RAM still holds it.
        if (off == kD44Offset) d44_note(ram_word(off), value);
    }
    // The diagnostics' two store traces each hold a bit of the trace mask while armed
    // (bus_set_store_trace_bits), and see nothing while disarmed.
    if (g_psx_store_traces != 0) {
        // During a DMA transfer the last store pc may belong to unrelated code, so the pc that
        // started the transfer is reported when it is known.
        const uint32_t note_pc =
            (g_dma_exec_depth > 0 && g_dma_transfer.initiator_pc != 0) ? g_dma_transfer.initiator_pc : pc;
        g_diag_links.parity_trace_note_write(off, width, note_pc);
        g_diag_links.card_data_writes_check(off, value, width);
    }
    // The observers are told before the bytes change: RAM still holds the old contents when they
    // run, and the new value is passed only to the text guard.
    note_ram_store(off, value, width);
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0) g_bus_rooms.pgxp_invalidate_word(off);
    store_le(psx_ram + off, value, width);
}

// Plain RAM loads with no verifier, shard recording or read watch skip the general ladder.
inline bool ram_load_fast(uint32_t address, uint32_t width, uint32_t* out) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (address >= 0xC0000000u || phys >= 0x800000u || (g_ls_mode | g_ds_recording | g_ram_read_watch_active) != 0)
        return false;
    *out = load_le(psx_ram + (phys & g_psx_ram_mask), width);
    return true;
}

uint32_t cpu_load(uint32_t address, uint32_t width) {
    // In mode 2 the hook supplies the value and the address is not decoded here, so a device
    // register is not touched by this function.
    if (g_ls_mode == 2) return g_bus_hooks.ls_load(address, width, 0);
    if (width != 1 && g_ds_recording && g_dma_exec_depth == 0 && !g_bus_rooms.in_exception()) g_bus_hooks.ds_load(address, width);
    // In mode 1 the load is carried out first, because the hook needs the value. Loads made by
    // DMA, inside another recorded access, under suppression or during an exception are not
    // logged.
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
        s_ls_op_active = 1;
        uint32_t v = decode_read(address, width);
        s_ls_op_active = 0;
        if (!g_bus_rooms.in_exception()) g_bus_hooks.ls_load(address, width, v);
        return v;
    }
    return decode_read(address, width);
}

void cpu_store(uint32_t address, uint32_t value, uint32_t width) {
    // Runs ahead of every path below, so work deferred by the hook is finished before memory can
    // change.
    if (g_bus_hooks.flush_before_store) g_bus_hooks.flush_before_store();
    // A render pass takes the store over entirely: it reaches neither the verifier nor raw_store
    // from here.
    if (g_psx_render_pass_active) {
        render_pass_store(address, value, width);
        return;
    }
    if (g_ls_mode == 2) {
        g_bus_hooks.ls_store(address, width, value);
        return;
    }
    if (width != 1 && g_ds_recording) {
        if (g_dma_exec_depth > 0)
            g_bus_hooks.ds_dma_store();
        else if (!g_bus_rooms.in_exception())
            g_bus_hooks.ds_store(address, width);
    }
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
        // The store is logged before it is made, the reverse of the load path, since its value is
        // already known. During an exception it is made without being logged.
        if (!g_bus_rooms.in_exception()) g_bus_hooks.ls_store(address, width, value);
        s_ls_op_active = 1;
        raw_store(address, value, width);
        s_ls_op_active = 0;
        return;
    }
    raw_store(address, value, width);
}

// A RAM store that compiled code's inline path leaves to the bus only because the game text's
// reference image holds its page (data and padding the image carries beside the code), made
// with the ladder's exact effect: what raw_store does once every test of it has let it through,
// the text guard's note included. Anything else any observer or drop may want goes the ladder.
inline bool text_lane_store(uint32_t address, uint32_t value, uint32_t width) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (address >= 0xC0000000u || phys >= 0x800000u) return false;
    const uint32_t off = phys & g_psx_ram_mask;
    // The kernel window holds every word the drops name; the card drop is also known by its pc.
    if (psx_store_page_observed(off) || g_debug_last_store_pc == kCardEvcbStorePc || psx_store_observed()) return false;
    ++g_guest_store_count;
    if (off + width > g_text_ref_lo && off < g_text_ref_hi) text_guard_note_write(off, value, width);
    store_le(psx_ram + off, value, width);
    return true;
}

}  // namespace

extern "C" {

uint32_t psx_read_word(uint32_t address) {
    uint32_t v;
    if (ram_load_fast(address, 4, &v)) return v;
    return cpu_load(address, 4);
}
uint32_t psx_read_half(uint32_t address) {
    uint32_t v;
    if (ram_load_fast(address, 2, &v)) return v;
    return cpu_load(address, 2);
}
uint32_t psx_read_byte(uint32_t address) {
    uint32_t v;
    if (ram_load_fast(address, 1, &v)) return v;
    return cpu_load(address, 1);
}
void psx_write_word(uint32_t address, uint32_t value) {
    if (!text_lane_store(address, value, 4)) cpu_store(address, value, 4);
}
void psx_write_half(uint32_t address, uint32_t value) {
    // The value is cut to its width here, so that hooks and traces see only the bits that are
    // stored.
    if (!text_lane_store(address, value & 0xFFFFu, 2)) cpu_store(address, value & 0xFFFFu, 2);
}
PsxTtyObserver g_psx_tty_observer = nullptr;

void psx_write_byte(uint32_t address, uint32_t value) {
    if (text_lane_store(address, value & 0xFFu, 1)) return;  // never the TTY port
    cpu_store(address, value & 0xFFu, 1);
    // Called after the store itself, and for the port's address in any segment, since the segment
    // bits are masked off.
    if (g_psx_tty_observer && (address & 0x1FFFFFFFu) == PSX_TTY_TRANSMIT) g_psx_tty_observer(value & 0xFFu);
}

// Skips the load verifier and the recording hooks but not the decoder: reading a device register
// this way still performs the device read, and a word read can still trigger the RAM watch.
uint32_t psx_read_word_raw(uint32_t address) { return decode_read(address, 4); }
uint32_t psx_read_half_raw(uint32_t address) { return decode_read(address, 2); }
// Skips the pre-store flush, the render pass, the verifier and the recordings. The rest of
// raw_store still applies, including the store count, the BIOS drops and the page notes.
void psx_write_word_raw(uint32_t address, uint32_t value) { raw_store(address, value, 4); }
void psx_write_half_raw(uint32_t address, uint32_t value) { raw_store(address, value & 0xFFFFu, 2); }
void psx_write_byte_raw(uint32_t address, uint32_t value) { raw_store(address, value & 0xFFu, 1); }

// The raised depth makes raw_store ignore cache isolation and the BIOS drops, and invalidate PGXP
// values. It must return to its old value afterwards, or later guest stores would be treated as
// the host's.
void psx_host_write_word(uint32_t address, uint32_t value) {
    ++g_host_store_depth;
    psx_write_word(address, value);
    --g_host_store_depth;
}
void psx_host_write_half(uint32_t address, uint32_t value) {
    ++g_host_store_depth;
    psx_write_half(address, value);
    --g_host_store_depth;
}
void psx_host_write_byte(uint32_t address, uint32_t value) {
    ++g_host_store_depth;
    psx_write_byte(address, value);
    --g_host_store_depth;
}

uint32_t psx_guest_read_word(uint32_t address) { return psx_read_word(address); }
uint32_t psx_guest_read_half(uint32_t address) { return psx_read_half(address); }
uint32_t psx_guest_read_byte(uint32_t address) { return psx_read_byte(address); }

// Reads without side effects: no device, hook, counter or watch is involved. Unaligned addresses,
// KSEG2 and device registers return 0 and leave *out alone, so callers must test the result before
// using it.
int psx_peek_word(uint32_t address, uint32_t* out) {
    if (address >= 0xC0000000u || (address & 3)) return 0;
    uint32_t phys = address & 0x1FFFFFFCu;
    uint32_t v;
    if (phys <= 0x7FFFFFu) {
        uint32_t off = phys & g_psx_ram_mask;
        if (off + 4 > g_psx_ram_size) return 0;
        v = load_le(psx_ram + off, 4);
    } else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
        v = load_le(psx_scratchpad + (phys & 0x3FFu), 4);
    } else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu) {
        v = load_le(psx_bios_rom + (phys & 0x7FFFFu), 4);
    } else {
        return 0;
    }
    if (out) *out = v;
    return 1;
}

uint8_t* memory_get_ram_ptr(void) { return psx_ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return psx_scratchpad; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
int psx_ram_8mb_active(void) { return g_psx_ram_size > PSX_RAM_2MB; }

// Size and mask have to change together; a mask from the other size would mirror RAM wrongly or
// reach past its end.
void psx_ram_apply_size_request(void) {
    g_psx_ram_size = s_ram_8mb_requested ? PSX_RAM_STORAGE : PSX_RAM_2MB;
    g_psx_ram_mask = g_psx_ram_size - 1;
}
void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }
int psx_ram_8mb_requested(void) { return s_ram_8mb_requested; }
int psx_mod_set_main_ram_8mb(int flag) {
    s_ram_8mb_requested = flag != 0;
    return 1;
}

void memory_clear_low_boot_scratch(void) { std::memset(psx_ram, 0, 16); }
void memory_set_sr_ptr(uint32_t* sr) { g_memory_sr_ptr = sr; }
uint32_t memory_get_sr(void) { return g_memory_sr_ptr ? *g_memory_sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }

// Must run before the store, as the caller passes the old value. The ring keeps the last 32
// records, so sequence 33 lands in slot 1. With no transfer the channel -1 is recorded as
// 0xFFFFFFFF.
void d44_note(uint32_t old_value, uint32_t new_value) {
    PsxD44Record& r = g_d44_ring[g_d44_seq % 32];
    r.seq = g_d44_seq;
    r.new_value = new_value;
    r.old_value = old_value;
    r.pc = g_debug_last_store_pc;
    r.dma_depth = (uint32_t)g_dma_exec_depth;
    r.dma_channel = (uint32_t)g_dma_transfer.ch;
    r.dma_base = g_dma_transfer.madr;
    r.dma_bcr = g_dma_transfer.bcr;
    r.frame = (uint32_t)s_frame_count;
    ++g_d44_seq;
}

// True only for the one known BIOS image, and only while the word in RAM equals the word it was
// copied from in ROM. Once a game overwrites that code the answer turns to 0.
int scph1001_relocated_store(uint32_t, uint32_t ram_off, uint32_t rom_off) {
    if (psx_bios_image.crc32 != kScph1001Crc || psx_bios_image.size != PSX_BIOS_SIZE) return 0;
    if (ram_off + 4 > g_psx_ram_size || rom_off + 4 > PSX_BIOS_SIZE) return 0;
    return load_le(psx_ram + ram_off, 4) == load_le(psx_bios_rom + rom_off, 4);
}

void memory_init(const char* bios_path) {
    // Comes first because the clearing below uses the size it sets.
    psx_ram_apply_size_request();
    // Only the RAM the machine has: nothing addresses the storage beyond it, and clearing all of
    // it would fault in 6 MB more at every start.
    std::memset(psx_ram, 0, g_psx_ram_size);
    std::memset(psx_scratchpad, 0, sizeof psx_scratchpad);
    mmio_reset_storage();
    i_stat = 0;
    i_mask = 0;
    memory_bookkeeping_reset();

    std::FILE* f = std::fopen(bios_path, "rb");
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path);
        std::exit(1);
    }
    size_t got = std::fread(psx_bios_rom, 1, PSX_BIOS_SIZE, f);
    std::fclose(f);
    // A short image ends the program, while bytes beyond PSX_BIOS_SIZE in a longer file are not
    // read.
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    uint32_t sum = 0;
    // A sum of little-endian words that wraps at 32 bits.
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) sum += load_le(psx_bios_rom + i, 4);
    s_bios_checksum = sum;
}

uint32_t memory_ram_snapshot_bytes(void) { return g_psx_ram_size; }
void memory_ram_snapshot_write(uint8_t* dst) { std::memcpy(dst, psx_ram, g_psx_ram_size); }
// The length must equal the RAM size in use, so a 2 MB snapshot is refused while 8 MB is active,
// and the reverse.
int memory_ram_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != g_psx_ram_size) return 0;
    std::memcpy(psx_ram, src, len);
    // The bulk copy bypasses the per-store notes of raw_store, so the whole range is reported at
    // once.
    psx_kernel_bless_note_range(0, g_psx_ram_size);
    return 1;
}
uint32_t memory_scratchpad_snapshot_bytes(void) { return PSX_SCRATCHPAD_SIZE; }
void memory_scratchpad_snapshot_write(uint8_t* dst) { std::memcpy(dst, psx_scratchpad, PSX_SCRATCHPAD_SIZE); }
int memory_scratchpad_snapshot_read(const uint8_t* src, uint32_t len) {
    if (!src || len != PSX_SCRATCHPAD_SIZE) return 0;
    std::memcpy(psx_scratchpad, src, len);
    return 1;
}

}  // extern "C"
