// I/O window dispatch.
#include "runtime/bus/mmio.h"

#include <cstring>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/links/diag_links.h"
#include "runtime/links/effects_links.h"

extern "C" {
uint32_t mem_ctrl[16];
uint32_t ram_size_reg = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_mmio_quiet_count = 0;
uint64_t g_mmio_quiet_stores = 0;
uint64_t g_mmio_quiet_until = UINT64_MAX;
int g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
}

namespace {

uint8_t s_quiet_noted = 0;

// Counts the access just served when its device noted it quiet.
void settle_quiet(bool store) {
    if (!s_quiet_noted) return;
    s_quiet_noted = 0;
    ++g_mmio_quiet_count;
    if (store) ++g_mmio_quiet_stores;
}

inline uint32_t lane_shift(uint32_t phys, uint32_t width) { return width == 2 ? (phys & 2u) * 8 : (phys & 3u) * 8; }
inline uint32_t lane_mask(uint32_t phys, uint32_t width) {
    return (width == 2 ? 0xFFFFu : 0xFFu) << lane_shift(phys, width);
}
inline uint32_t merge_lane(uint32_t reg, uint32_t phys, uint32_t value, uint32_t width) {
    uint32_t m = lane_mask(phys, width);
    return (reg & ~m) | ((value << lane_shift(phys, width)) & m);
}

uint32_t openbus_read() {
    ++g_io_openbus_reads;
    return 0;
}
void openbus_write() { ++g_io_openbus_writes; }

void count_access() {
    ++g_mmio_access_count;
    g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

uint32_t read_istat() {
    if (!g_psx_render_pass_active) g_psx_device_ops.sio_tick(0);
    return i_stat;
}

// The registers of the I/O page by word: the owner in the low four bits, the devices whose next
// event an access may move (PSX_DEV_ bits) in the high four. Every owner's range starts and ends
// on a word, so one entry per word decides both without a chain of compares.
enum IoOwner : uint8_t {
    kOpenBus,
    kMemCtrl,
    kSio,
    kRamSize,
    kIStat,
    kIMask,
    kDma,
    kTimers,
    kCdrom,
    kGpuRead,
    kGpuStat,
    kMdec,
    kSpu,
};
struct IoRange {
    uint32_t lo, hi;  // offsets into the page, inclusive
    IoOwner owner;
};
constexpr IoRange kIoRanges[] = {
    {0x000, 0x03F, kMemCtrl}, {0x040, 0x05F, kSio},    {0x060, 0x063, kRamSize}, {0x070, 0x073, kIStat},
    {0x074, 0x077, kIMask},   {0x080, 0x0FF, kDma},    {0x100, 0x12F, kTimers},  {0x800, 0x803, kCdrom},
    {0x810, 0x813, kGpuRead}, {0x814, 0x817, kGpuStat}, {0x820, 0x827, kMdec},   {0xC00, 0xFFF, kSpu},
};

// The devices whose next event an access at phys may move: the device itself, and DMA for the
// devices whose readiness paces a transfer. The controller's registers, DMA's and the interrupt
// controller's (a status read steps the serial port, a mask write hands a card over) reach any
// of them.
constexpr uint32_t devices_reached(uint32_t phys) {
    // The SPU's catch-up takes the drive's audio; its own sample event is always worked out anew.
    if (phys >= 0x1F801C00u) return phys <= 0x1F801FFFu ? PSX_DEV_CDROM | PSX_DEV_DMA : PSX_DEV_ALL;
    if (phys >= 0x1F801810u && phys <= 0x1F801827u) return PSX_DEV_DMA;  // GPU and MDEC
    if (phys >= 0x1F801800u && phys <= 0x1F801803u) return PSX_DEV_CDROM | PSX_DEV_DMA;
    if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) return PSX_DEV_TIMERS;
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) return PSX_DEV_SIO;
    if (phys < 0x1F801040u) return 0u;  // memory control
    return PSX_DEV_ALL;
}

// A read moves less: storage, the counters' registers (a mode read acknowledges only the reached
// flags), DMA's registers and the interrupt mask are looks only, and a status read of the
// interrupt controller steps only the serial port.
constexpr uint32_t devices_reached_by_read(uint8_t owner, uint32_t write_reach) {
    switch (owner) {
    case kMemCtrl:
    case kRamSize:
    case kIMask:
    case kTimers:
    case kDma:
        return 0u;
    case kIStat:
        return PSX_DEV_SIO;
    default:
        return write_reach;
    }
}

struct IoTable {
    uint8_t word[0x1000 / 4];  // owner | devices a write reaches << 4
    uint8_t read[0x1000 / 4];  // devices a read reaches
};
constexpr IoTable make_io_table() {
    IoTable t{};
    for (uint32_t w = 0; w < 0x1000 / 4; ++w) {
        const uint32_t off = w * 4;
        uint8_t owner = kOpenBus;
        for (const IoRange& r : kIoRanges)
            if (off >= r.lo && off <= r.hi) owner = r.owner;
        const uint32_t reach = devices_reached(0x1F801000u + off);
        t.word[w] = (uint8_t)(owner | reach << 4);
        t.read[w] = (uint8_t)devices_reached_by_read(owner, reach);
    }
    return t;
}
constexpr IoTable kIoTable = make_io_table();
static_assert(PSX_DEV_ALL < 16);
// The reached devices are the same for every byte of a word.
static_assert(devices_reached(0x1F801803u) == devices_reached(0x1F801800u) &&
              devices_reached(0x1F801827u) == devices_reached(0x1F801824u) &&
              devices_reached(0x1F80103Fu) == devices_reached(0x1F80103Cu));

// The entry of an access in the I/O window (0x1F801000-0x1F803FFF); beyond the page nothing
// answers and any device may be reached.
inline uint8_t io_entry(uint32_t phys) {
    const uint32_t off = phys - 0x1F801000u;
    return off < 0x1000u ? kIoTable.word[off >> 2] : (uint8_t)(kOpenBus | PSX_DEV_ALL << 4);
}

// The drive's status, response and flag reads and its index writes leave every device's next
// event where it was; its data register paces DMA and its other writes run the drive.
inline uint32_t reached_by_read(uint8_t entry, uint32_t phys) {
    const uint32_t off = phys - 0x1F801000u;
    if (off >= 0x1000u) return PSX_DEV_ALL;
    return (entry & 15u) == kCdrom && (phys & 3u) != 2 ? 0 : kIoTable.read[off >> 2];
}
inline uint32_t reached_by_write(uint8_t entry, uint32_t phys) {
    return (entry & 15u) == kCdrom && (phys & 3u) == 0 ? 0 : entry >> 4;
}

// Reads of any width; the value is returned in the access's own low bits.
uint32_t dispatch_read(uint32_t phys, uint32_t width, uint8_t owner) {
    uint32_t sh = width == 4 ? 0 : lane_shift(phys, width);
    uint32_t wmask = width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
    switch (owner) {
    case kMemCtrl:
        return (mem_ctrl[(phys >> 2) & 15] >> sh) & wmask;
    case kRamSize:
        if (width == 4 && phys != 0x1F801060u) return openbus_read();
        return (ram_size_reg >> sh) & wmask;
    case kIStat:
        if (width == 4 && phys != 0x1F801070u) return openbus_read();
        return (read_istat() >> sh) & wmask;
    case kIMask:
        if (width == 4 && phys != 0x1F801074u) return openbus_read();
        return (i_mask >> sh) & wmask;
    case kSio:
        if (width == 1 && phys > 0x1F80104Fu) return openbus_read();
        return g_psx_device_ops.sio_read(phys) & wmask;
    case kDma:
        if (width == 4) return g_psx_device_ops.dma_read(phys);
        return (g_psx_device_ops.dma_read(phys & 0x1F8010FCu) >> sh) & wmask;
    case kTimers:
        if (width == 1) return openbus_read();
        return g_psx_device_ops.timers_read(phys) & wmask;
    case kCdrom:
        if (width == 2) return openbus_read();
        return g_psx_device_ops.cdrom_read(phys) & wmask;
    case kGpuRead:
        return width == 4 && phys == 0x1F801810u ? g_psx_device_ops.gpu_read_gpuread() : openbus_read();
    case kGpuStat:
        return width == 4 && phys == 0x1F801814u ? g_psx_device_ops.gpu_read_gpustat() : openbus_read();
    case kMdec:
        if (width == 4) {
            if (phys & 3u) return openbus_read();
            return g_psx_device_ops.mdec_read(phys);
        }
        return (g_psx_device_ops.mdec_read(phys & 0x1F801824u) >> sh) & wmask;
    case kSpu:
        if (width == 1) return openbus_read();
        return g_psx_device_ops.spu_read(phys) & wmask;
    default:
        return openbus_read();
    }
}

void write_gp0(uint32_t value) {
    uint32_t source = 0x1F801810u;
    if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1Cu &&
        scph1001_relocated_store(0x80050B1Cu, 0x50B1Cu, 0x38B1Cu))
        source = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    g_psx_device_ops.gpu_set_gp0_source(source);
    g_psx_device_ops.gpu_write_gp0(value);
}

void dispatch_write(uint32_t phys, uint32_t value, uint32_t width, uint8_t owner) {
    uint32_t sh = width == 4 ? 0 : lane_shift(phys, width);
    uint32_t lm = width == 4 ? 0xFFFFFFFFu : lane_mask(phys, width);
    uint32_t placed = width == 4 ? value : (value << sh) & lm;
    switch (owner) {
    case kMemCtrl: {
        uint32_t& r = mem_ctrl[(phys >> 2) & 15];
        r = width == 4 ? value : merge_lane(r, phys, value, width);
        return;
    }
    case kRamSize:
        if (width == 4 && phys != 0x1F801060u) return openbus_write();
        ram_size_reg = width == 4 ? value : merge_lane(ram_size_reg, phys, value, width);
        return;
    case kIStat:
        if (width == 4 && phys != 0x1F801070u) return openbus_write();
        interrupt_write_stat_ack(placed, lm);
        return;
    case kIMask:
        if (width == 4 && phys != 0x1F801074u) return openbus_write();
        interrupt_write_mask_masked(placed, lm, width * 8);
        return;
    case kSio:
        if (width == 1)
            g_psx_device_ops.sio_write(phys & ~3u, value & 0xFFu);
        else
            g_psx_device_ops.sio_write(phys, width == 2 ? value & 0xFFFFu : value);
        return;
    case kDma:
        if (width == 4)
            g_psx_device_ops.dma_write(phys, value);
        else
            g_psx_device_ops.dma_write_masked(phys & 0x1F8010FCu, placed, lm);
        return;
    case kTimers:
        if (width == 4) {
            g_psx_device_ops.timers_write(phys, value);
        } else if (width == 2) {
            g_psx_device_ops.timers_write(phys, value & 0xFFFFu);
        } else {
            uint32_t word = phys & 0x1F80113Cu;
            g_psx_device_ops.timers_write(word, merge_lane(g_psx_device_ops.timers_read(word), phys, value, 1));
        }
        return;
    case kCdrom:
        if (width == 2) return openbus_write();
        g_psx_device_ops.cdrom_write(phys, width == 1 ? value & 0xFFu : value);
        return;
    case kGpuRead:
        if (width != 4 || phys != 0x1F801810u) return openbus_write();
        write_gp0(value);
        return;
    case kGpuStat:
        if (width != 4 || phys != 0x1F801814u) return openbus_write();
        g_psx_device_ops.gpu_write_gp1(value);
        return;
    case kMdec: {
        if (width == 4) {
            if (phys & 3u) return openbus_write();
            g_psx_device_ops.mdec_write(phys, value);
            return;
        }
        uint32_t word = phys & 0x1F801824u;
        g_psx_device_ops.mdec_write(word, merge_lane(g_psx_device_ops.mdec_read(word), phys, value, width));
        return;
    }
    case kSpu:
        if (width == 1) return openbus_write();
        g_psx_device_ops.spu_write(phys, width == 2 ? value & 0xFFFFu : value);
        return;
    default:
        openbus_write();
    }
}

inline bool in_expansion2(uint32_t phys) { return phys >= 0x1F802000u && phys <= 0x1F802FFFu; }

uint32_t mmio_read(uint32_t phys, uint32_t width) {
    if (g_psx_render_pass_active && !g_effects_links.render_pass_mmio_read_allowed(phys, width)) return 0;
    psx_devices_mmio_sync();
    uint32_t v;
    if (in_expansion2(phys) && width != 2) {
        v = 0;  // uncounted: no device behind these registers
    } else {
        count_access();
        s_quiet_noted = 0;
        const uint8_t e = io_entry(phys);
        const uint32_t reached = reached_by_read(e, phys);
        psx_devices_touch(reached);
        v = dispatch_read(phys, width, e & 15u);
        psx_devices_touch(reached);
        settle_quiet(false);
    }
    g_diag_links.debug_server_trace_mmio_read(phys, v, width);
    return v;
}

void mmio_write(uint32_t phys, uint32_t value, uint32_t width) {
    psx_devices_mmio_sync();
    if (in_expansion2(phys) && width != 2) {
        if (width == 1 && phys == PSX_TTY_TRANSMIT) psx_guest_tty_putchar((int)(value & 0xFFu));
        return;
    }
    count_access();
    uint32_t limited = width == 4 ? value : value & (width == 2 ? 0xFFFFu : 0xFFu);
    g_diag_links.debug_server_trace_mmio_write(phys, limited, width);
    s_quiet_noted = 0;
    const uint8_t e = io_entry(phys);
    const uint32_t reached = reached_by_write(e, phys);
    psx_devices_touch(reached);
    dispatch_write(phys, limited, width, e & 15u);
    psx_devices_touch(reached);
    settle_quiet(true);
}

}  // namespace

extern "C" {

uint32_t mmio_read32(uint32_t phys) { return mmio_read(phys, 4); }
uint16_t mmio_read16(uint32_t phys) { return (uint16_t)mmio_read(phys, 2); }
uint8_t mmio_read8(uint32_t phys) { return (uint8_t)mmio_read(phys, 1); }
void mmio_write32(uint32_t phys, uint32_t value) { mmio_write(phys, value, 4); }
void mmio_write16(uint32_t phys, uint32_t value) { mmio_write(phys, value, 2); }
void mmio_write8(uint32_t phys, uint32_t value) { mmio_write(phys, value, 1); }

void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width) {
    if (width == 2)
        mmio_write16(phys, value);
    else if (width == 4)
        mmio_write32(phys, value);
    else
        mmio_write8(phys, value);
}

void mmio_note_quiet(uint32_t cycles) {
    s_quiet_noted = 1;
    const uint64_t until = psx_devices_synced_cycle() + cycles;
    if (until < g_mmio_quiet_until) g_mmio_quiet_until = until;
}

void mmio_reset_storage(void) {
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
}

int mmio_shadow_watch(void) { return g_shadow_mmio_watch; }
void mmio_set_shadow_watch(int on) { g_shadow_mmio_watch = on; }
uint64_t mmio_shadow_hits(void) { return g_shadow_mmio_hits; }
void mmio_count_openbus_read(void) { ++g_io_openbus_reads; }
void mmio_count_openbus_write(void) { ++g_io_openbus_writes; }

}  // extern "C"
