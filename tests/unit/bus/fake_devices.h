// Stand-in devices for the bus tests: every port call is logged as text, register
// reads come from a small map, and one fake device has a programmable next event.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/bus/device_ports.h"

namespace fake_dev {

// Calls in the order made. Root counter spans go to g_advances instead, and the other advance and
// next-event ports leave no entry.
inline std::vector<std::string> g_log;
inline std::map<uint32_t, uint32_t> g_regs;  // register values returned by reads
// This value and the two below are returned as they are, without a log entry.
inline uint32_t g_spu_ctrl = 0;
inline int g_card_active = 0;
inline uint32_t g_sio_seq = 0;
// Fake root counter event: fires when its countdown reaches 0, then re-arms.
inline uint32_t g_event_in = PSX_NO_EVENT;
// Left at PSX_NO_EVENT, the event fires once and is then gone.
inline uint32_t g_event_rearm = PSX_NO_EVENT;
inline std::vector<uint32_t> g_advances;  // spans given to the fake root counters

// Numbers are padded to eight hex digits, so a test can compare whole strings: fmt("gp1", 0x10)
// gives "gp1 00000010".
inline std::string fmt(const char* name, uint32_t a) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %08x", name, a);
    return b;
}
inline std::string fmt(const char* name, uint32_t a, uint32_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %08x %08x", name, a, v);
    return b;
}
inline std::string fmt(const char* name, uint32_t a, uint32_t v, uint32_t m) {
    char b[80];
    std::snprintf(b, sizeof b, "%s %08x %08x %08x", name, a, v, m);
    return b;
}
// Uses find() rather than [], so reading an unset register gives 0 without adding it to the map.
inline uint32_t reg(uint32_t a) {
    auto it = g_regs.find(a);
    return it == g_regs.end() ? 0 : it->second;
}

inline uint32_t read_logged(const char* name, uint32_t a) {
    g_log.push_back(fmt(name, a));
    return reg(a);
}

// Clears all fake state before switching the ports, so a test can call it again to start afresh.
// Values in g_regs must be set after this call.
inline void install() {
    g_log.clear();
    g_regs.clear();
    g_advances.clear();
    g_spu_ctrl = 0;
    g_card_active = 0;
    g_sio_seq = 0;
    g_event_in = PSX_NO_EVENT;
    g_event_rearm = PSX_NO_EVENT;
    // Starts from the current table, so a port not replaced below keeps its present function.
    PsxDeviceOps o = g_psx_device_ops;
    o.gpu_write_gp0 = [](uint32_t v) { g_log.push_back(fmt("gp0", v)); };
    o.gpu_set_gp0_source = [](uint32_t a) { g_log.push_back(fmt("gp0_source", a)); };
    o.gpu_write_gp0_words = psx_device_gp0_words_by_word;
    o.gpu_write_gp1 = [](uint32_t v) { g_log.push_back(fmt("gp1", v)); };
    // This port takes no address, so a fixed one serves as the key: set g_regs[0x1F801814] to
    // choose the status.
    o.gpu_read_gpustat = [] { return read_logged("gpustat", 0x1F801814u); };
    o.gpu_read_gpuread = [] { return read_logged("gpuread", 0x1F801810u); };
    o.gpu_vblank_tick = [] { g_log.push_back("vblank_tick"); };
    o.cdrom_read = [](uint32_t a) { return read_logged("cdrom_read", a); };
    o.cdrom_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("cdrom_write", a, v)); };
    o.cdrom_advance = [](uint32_t) {};
    // The CD-ROM, DMA and serial ports report no event, which leaves the root counter as the only
    // one of these fakes that can bring the deadline closer.
    o.cdrom_cycles_to_irq = [](uint32_t) { return PSX_NO_EVENT; };
    o.spu_read = [](uint32_t a) { return read_logged("spu_read", a); };
    o.spu_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("spu_write", a, v)); };
    o.spu_ctrl_read = [] { return g_spu_ctrl; };
    o.timers_read = [](uint32_t a) { return read_logged("timers_read", a); };
    o.timers_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("timers_write", a, v)); };
    o.timers_advance = [](uint32_t n) {
        g_advances.push_back(n);
        // The span is recorded even with no event armed; returning here keeps the PSX_NO_EVENT
        // marker from being counted down.
        if (g_event_in == PSX_NO_EVENT) return;
        // Stops at 0 instead of wrapping. With 100 to go, a span of 99 leaves 1 and the next cycle
        // fires. A span of 120 fires too, and the extra 20 are not taken off the re-armed
        // countdown.
        g_event_in = n >= g_event_in ? 0 : g_event_in - n;
        if (g_event_in == 0) g_event_in = g_event_rearm;
    };
    o.timers_cycles_to_irq = [](uint32_t) { return g_event_in; };
    o.dma_read = [](uint32_t a) { return read_logged("dma_read", a); };
    o.dma_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("dma_write", a, v)); };
    o.dma_write_masked = [](uint32_t a, uint32_t v, uint32_t m) { g_log.push_back(fmt("dma_write_masked", a, v, m)); };
    o.dma_advance = [](uint32_t) {};
    o.dma_cycles_to_internal_event = [] { return PSX_NO_EVENT; };
    o.dma_cycles_to_irq = [](uint32_t) { return PSX_NO_EVENT; };
    o.sio_read = [](uint32_t a) { return read_logged("sio_read", a); };
    o.sio_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("sio_write", a, v)); };
    // The count is signed but logged as unsigned hex, so -1 appears as ffffffff.
    o.sio_tick = [](int32_t n) { g_log.push_back(fmt("sio_tick", (uint32_t)n)); };
    o.sio_advance = [](uint32_t) {};
    o.sio_cycles_to_irq = [](uint32_t) { return PSX_NO_EVENT; };
    o.sio_card_protocol_active = [] { return g_card_active; };
    o.sio_get_seq = [] { return g_sio_seq; };
    o.sio_card_handoff_on_imask = [](uint32_t, uint32_t) {};
    o.mdec_read = [](uint32_t a) { return read_logged("mdec_read", a); };
    o.mdec_write = [](uint32_t a, uint32_t v) { g_log.push_back(fmt("mdec_write", a, v)); };
    psx_device_ops_use(&o);
}

// Only the ports are reset; the log and recorded spans stay until the next install().
inline void uninstall() { psx_device_ops_reset(); }

}  // namespace fake_dev
