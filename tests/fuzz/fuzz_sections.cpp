/*
 * Ties each device's snapshot size, write and read functions, with its register window, into one
 * constant table that callers walk in order or search by name. The CPU timing functions also want
 * a CPU record, which the table's signatures have no place for, so two adapters pass it from a
 * shared pointer. That pointer starts as null: sections_set_cpu must run before the cpu_timing row
 * is written or read.
 */
#include "tests/fuzz/fuzz_sections.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bus/cycles.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/spu/spu.h"

namespace fuzz {

namespace {

CPUState* s_cpu = nullptr;

void cpu_timing_write(uint8_t* p) { psx_cpu_timing_snapshot_write(s_cpu, p); }
int cpu_timing_read(const uint8_t* p, uint32_t n) { return psx_cpu_timing_snapshot_read(s_cpu, p, n); }

// A register step wraps its slot at io_words and scales it by io_width: timers slot 13 becomes
// slot 1 of 12 and reaches 0xBF801104. Rows with zero io_words take no register steps, which also
// keeps that modulo from dividing by zero.
const Section kSections[] = {
    {"cdrom", cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read, 0xBF801800u, 4, 1},
    {"gpu", gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read, 0, 0, 0},  // GP0/GP1 have their own steps
    {"timers", timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read, 0xBF801100u, 12, 4},
    {"dma", dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read, 0xBF801080u, 32, 4},
    {"spu", spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read, 0xBF801C00u, 320, 2},
    {"spu_cd", spu_cd_snapshot_bytes, spu_cd_snapshot_write, spu_cd_snapshot_read, 0xBF801DB0u, 4, 2},
    {"mdec", mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read, 0xBF801820u, 2, 4},
    {"sio", sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read, 0xBF801040u, 16, 2},
    {"interrupts", interrupts_snapshot_bytes, interrupts_snapshot_write, interrupts_snapshot_read, 0xBF801070u, 2, 4},
    {"cycles", psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read, 0, 0, 0},
    {"cpu_timing", psx_cpu_timing_snapshot_bytes, cpu_timing_write, cpu_timing_read, 0, 0, 0},
    {"icache", psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read, 0, 0, 0},
    {"cycle_scale", psx_guest_cycle_scale_snapshot_bytes, psx_guest_cycle_scale_snapshot_write,
     psx_guest_cycle_scale_snapshot_read, 0, 0, 0},
    {"mod_memory", psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write, psx_mod_memory_snapshot_read, 0, 0, 0},
    {"dirty_ram", dirty_ram_snapshot_bytes, dirty_ram_snapshot_write, dirty_ram_snapshot_read, 0, 0, 0},
};

}  // namespace

void sections_set_cpu(CPUState* cpu) { s_cpu = cpu; }

const Section* sections(int* count) {
    *count = int(sizeof kSections / sizeof kSections[0]);
    return kSections;
}

const Section& section_named(const char* name) {
    // The match is exact and case-sensitive, and the reference stays valid for the whole run
    // because the table is static.
    for (const Section& s : kSections)
        if (std::strcmp(s.name, name) == 0) return s;
    std::fprintf(stderr, "fuzz: no section %s\n", name);
    std::abort();
}

}  // namespace fuzz
