// I/O window dispatch.
#include "runtime/bus/mmio.h"

#include <cstring>

#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/exec/cpu_state.h"
#include "runtime/exec/cycles.h"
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

// Reads of any width; the value is returned in the access's own low bits.
uint32_t dispatch_read(uint32_t phys, uint32_t width) {
    uint32_t sh = width == 4 ? 0 : lane_shift(phys, width);
    uint32_t wmask = width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
    if (phys >= 0x1F801000u && phys <= 0x1F80103Fu) return (mem_ctrl[(phys >> 2) & 15] >> sh) & wmask;
    if (phys >= 0x1F801060u && phys <= 0x1F801063u) {
        if (width == 4 && phys != 0x1F801060u) return openbus_read();
        return (ram_size_reg >> sh) & wmask;
    }
    if (phys >= 0x1F801070u && phys <= 0x1F801073u) {
        if (width == 4 && phys != 0x1F801070u) return openbus_read();
        return (read_istat() >> sh) & wmask;
    }
    if (phys >= 0x1F801074u && phys <= 0x1F801077u) {
        if (width == 4 && phys != 0x1F801074u) return openbus_read();
        return (i_mask >> sh) & wmask;
    }
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) {
        if (width == 1 && phys > 0x1F80104Fu) return openbus_read();
        return g_psx_device_ops.sio_read(phys) & wmask;
    }
    if (phys >= 0x1F801080u && phys <= 0x1F8010FFu) {
        if (width == 4) return g_psx_device_ops.dma_read(phys);
        return (g_psx_device_ops.dma_read(phys & 0x1F8010FCu) >> sh) & wmask;
    }
    if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) {
        if (width == 1) return openbus_read();
        return g_psx_device_ops.timers_read(phys) & wmask;
    }
    if (phys >= 0x1F801800u && phys <= 0x1F801803u) {
        if (width == 2) return openbus_read();
        return g_psx_device_ops.cdrom_read(phys) & wmask;
    }
    if (phys == 0x1F801810u) return width == 4 ? g_psx_device_ops.gpu_read_gpuread() : openbus_read();
    if (phys == 0x1F801814u) return width == 4 ? g_psx_device_ops.gpu_read_gpustat() : openbus_read();
    if ((phys >= 0x1F801820u && phys <= 0x1F801823u) || (phys >= 0x1F801824u && phys <= 0x1F801827u)) {
        if (width == 4) {
            if (phys & 3u) return openbus_read();
            return g_psx_device_ops.mdec_read(phys);
        }
        return (g_psx_device_ops.mdec_read(phys & 0x1F801824u) >> sh) & wmask;
    }
    if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) {
        if (width == 1) return openbus_read();
        return g_psx_device_ops.spu_read(phys) & wmask;
    }
    return openbus_read();
}

void write_gp0(uint32_t value) {
    uint32_t source = 0x1F801810u;
    if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1Cu &&
        scph1001_relocated_store(0x80050B1Cu, 0x50B1Cu, 0x38B1Cu))
        source = psx_gpu_packet_key(debug_cpu_ptr->gpr[4] - 4);
    g_psx_device_ops.gpu_set_gp0_source(source);
    g_psx_device_ops.gpu_write_gp0(value);
}

void dispatch_write(uint32_t phys, uint32_t value, uint32_t width) {
    uint32_t sh = width == 4 ? 0 : lane_shift(phys, width);
    uint32_t lm = width == 4 ? 0xFFFFFFFFu : lane_mask(phys, width);
    uint32_t placed = width == 4 ? value : (value << sh) & lm;
    if (phys >= 0x1F801000u && phys <= 0x1F80103Fu) {
        uint32_t& r = mem_ctrl[(phys >> 2) & 15];
        r = width == 4 ? value : merge_lane(r, phys, value, width);
        return;
    }
    if (phys >= 0x1F801060u && phys <= 0x1F801063u) {
        if (width == 4 && phys != 0x1F801060u) return openbus_write();
        ram_size_reg = width == 4 ? value : merge_lane(ram_size_reg, phys, value, width);
        return;
    }
    if (phys >= 0x1F801070u && phys <= 0x1F801073u) {
        if (width == 4 && phys != 0x1F801070u) return openbus_write();
        interrupt_write_stat_ack(placed, lm);
        return;
    }
    if (phys >= 0x1F801074u && phys <= 0x1F801077u) {
        if (width == 4 && phys != 0x1F801074u) return openbus_write();
        interrupt_write_mask_masked(placed, lm, width * 8);
        return;
    }
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) {
        if (width == 1)
            g_psx_device_ops.sio_write(phys & ~3u, value & 0xFFu);
        else
            g_psx_device_ops.sio_write(phys, width == 2 ? value & 0xFFFFu : value);
        return;
    }
    if (phys >= 0x1F801080u && phys <= 0x1F8010FFu) {
        if (width == 4)
            g_psx_device_ops.dma_write(phys, value);
        else
            g_psx_device_ops.dma_write_masked(phys & 0x1F8010FCu, placed, lm);
        return;
    }
    if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) {
        if (width == 4) {
            g_psx_device_ops.timers_write(phys, value);
        } else if (width == 2) {
            g_psx_device_ops.timers_write(phys, value & 0xFFFFu);
        } else {
            uint32_t word = phys & 0x1F80113Cu;
            g_psx_device_ops.timers_write(word, merge_lane(g_psx_device_ops.timers_read(word), phys, value, 1));
        }
        return;
    }
    if (phys >= 0x1F801800u && phys <= 0x1F801803u) {
        if (width == 2) return openbus_write();
        g_psx_device_ops.cdrom_write(phys, width == 1 ? value & 0xFFu : value);
        return;
    }
    if (phys == 0x1F801810u) {
        if (width != 4) return openbus_write();
        write_gp0(value);
        return;
    }
    if (phys == 0x1F801814u) {
        if (width != 4) return openbus_write();
        g_psx_device_ops.gpu_write_gp1(value);
        return;
    }
    if (phys >= 0x1F801820u && phys <= 0x1F801827u) {
        if (width == 4) {
            if (phys & 3u) return openbus_write();
            g_psx_device_ops.mdec_write(phys, value);
            return;
        }
        uint32_t word = phys & 0x1F801824u;
        g_psx_device_ops.mdec_write(word, merge_lane(g_psx_device_ops.mdec_read(word), phys, value, width));
        return;
    }
    if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) {
        if (width == 1) return openbus_write();
        g_psx_device_ops.spu_write(phys, width == 2 ? value & 0xFFFFu : value);
        return;
    }
    openbus_write();
}

inline bool in_expansion2(uint32_t phys) { return phys >= 0x1F802000u && phys <= 0x1F802FFFu; }

// The devices whose next event an access at phys may move (PSX_DEV_ bits): the device itself,
// and DMA for the devices whose readiness paces a transfer. The controller's registers, DMA's and
// the interrupt controller's (a status read steps the serial port, a mask write hands a card
// over) reach any of them.
uint32_t devices_reached(uint32_t phys) {
    // The SPU's catch-up takes the drive's audio; its own sample event is always worked out anew.
    if (phys >= 0x1F801C00u) return phys <= 0x1F801FFFu ? PSX_DEV_CDROM | PSX_DEV_DMA : PSX_DEV_ALL;
    if (phys >= 0x1F801810u && phys <= 0x1F801827u) return PSX_DEV_DMA;     // GPU and MDEC
    if (phys >= 0x1F801800u && phys <= 0x1F801803u) return PSX_DEV_CDROM | PSX_DEV_DMA;
    if (phys >= 0x1F801100u && phys <= 0x1F80112Fu) return PSX_DEV_TIMERS;
    if (phys >= 0x1F801040u && phys <= 0x1F80105Fu) return PSX_DEV_SIO;
    if (phys < 0x1F801040u) return 0u;  // memory control
    return PSX_DEV_ALL;
}

uint32_t mmio_read(uint32_t phys, uint32_t width) {
    if (g_psx_render_pass_active && !g_effects_links.render_pass_mmio_read_allowed(phys, width)) return 0;
    psx_devices_mmio_sync();
    uint32_t v;
    if (in_expansion2(phys) && width != 2) {
        v = 0;  // uncounted: no device behind these registers
    } else {
        count_access();
        s_quiet_noted = 0;
        const uint32_t reached = devices_reached(phys);
        psx_devices_touch(reached);
        v = dispatch_read(phys, width);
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
    const uint32_t reached = devices_reached(phys);
    psx_devices_touch(reached);
    dispatch_write(phys, limited, width);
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

}  // extern "C"
