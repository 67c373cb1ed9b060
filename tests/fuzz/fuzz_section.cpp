// One device snapshot section (FUZZ_SECTION names it), read into a freshly started machine.
// A refused section must leave the device exactly as it was; an accepted one must leave a
// device that can run: the input's tail drives it (GP0/GP1 words, register writes and reads,
// clock advances) and the machine then runs a few thousand cycles, after the resynchronisation
// a savestate load does.
//
// Input: a 32-bit length, that many section bytes, then five-byte steps (kind, 32-bit value).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/devices/cycle_scale.h"
#include "runtime/devices/dma.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/timers.h"
#include "runtime/exec/cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_snapshot.h"
#include "runtime/spu/spu.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

CPUState* s_cpu = nullptr;

struct Section {
  const char* name;
  uint32_t (*bytes)(void);
  void (*write)(uint8_t*);
  int (*read)(const uint8_t*, uint32_t);
  uint32_t io_base;   // the device's registers, reached by the register steps (0: none)
  uint32_t io_words;  // register slots of io_width bytes from io_base
  int io_width;
};

int mdec_read_section(const uint8_t* p, uint32_t n) { return mdec_snapshot_read(p, n) ? 1 : 0; }
int sio_read_section(const uint8_t* p, uint32_t n) { return sio_snapshot_read(p, n) ? 1 : 0; }
void cpu_timing_write(uint8_t* p) { psx_cpu_timing_snapshot_write(s_cpu, p); }
int cpu_timing_read(const uint8_t* p, uint32_t n) { return psx_cpu_timing_snapshot_read(s_cpu, p, n); }

const Section kSections[] = {
    {"cdrom", cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read, 0xBF801800u, 4, 1},
    {"gpu", gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read, 0, 0, 0},  // GP0/GP1 have their own steps
    {"timers", timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read, 0xBF801100u, 12, 4},
    {"dma", dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read, 0xBF801080u, 32, 4},
    {"spu", spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read, 0xBF801C00u, 320, 2},
    {"spu_cd", spu_cd_snapshot_bytes, spu_cd_snapshot_write, spu_cd_snapshot_read, 0xBF801DB0u, 4, 2},
    {"mdec", mdec_snapshot_bytes, mdec_snapshot_write, mdec_read_section, 0xBF801820u, 2, 4},
    {"sio", sio_snapshot_bytes, sio_snapshot_write, sio_read_section, 0xBF801040u, 16, 2},
    {"interrupts", interrupts_snapshot_bytes, interrupts_snapshot_write, interrupts_snapshot_read, 0xBF801070u, 2, 4},
    {"cycles", psx_cycles_snapshot_bytes, psx_cycles_snapshot_write, psx_cycles_snapshot_read, 0, 0, 0},
    {"cpu_timing", psx_cpu_timing_snapshot_bytes, cpu_timing_write, cpu_timing_read, 0, 0, 0},
    {"icache", psx_icache_snapshot_bytes, psx_icache_snapshot_write, psx_icache_snapshot_read, 0, 0, 0},
    {"cycle_scale", psx_guest_cycle_scale_snapshot_bytes, psx_guest_cycle_scale_snapshot_write,
     psx_guest_cycle_scale_snapshot_read, 0, 0, 0},
    {"mod_memory", psx_mod_memory_snapshot_bytes, psx_mod_memory_snapshot_write, psx_mod_memory_snapshot_read, 0, 0, 0},
    {"dirty_ram", dirty_ram_snapshot_bytes, dirty_ram_snapshot_write, dirty_ram_snapshot_read, 0, 0, 0},
};

const Section& section() {
  for (const Section& s : kSections)
    if (std::strcmp(s.name, FUZZ_SECTION) == 0) return s;
  std::fprintf(stderr, "fuzz: no section %s\n", FUZZ_SECTION);
  std::abort();
}

std::vector<uint8_t> written(const Section& s) {
  std::vector<uint8_t> out(s.bytes());
  if (!out.empty()) s.write(out.data());
  return out;
}

void io_write(const Section& s, uint32_t slot, uint32_t value) {
  if (!s.io_words) return;
  const uint32_t a = s.io_base + (slot % s.io_words) * uint32_t(s.io_width);
  if (s.io_width == 1) psx_write_byte(a, value & 0xFF);
  else if (s.io_width == 2) psx_write_half(a, value & 0xFFFF);
  else psx_write_word(a, value);
}

// The GPU halts the program on a command word it does not know (a deliberate stop, not a fault
// of the section): such words are left out when the GPU waits for a command.
void gp0_step(uint32_t word) {
  const uint32_t op = word >> 24;
  if (g_gpu.gp0_state == GP0_IDLE && (gp0_command_word_count(op) == 0 || op == 0x1F)) return;
  gpu_write_gp0(word);
}

uint32_t io_read(const Section& s, uint32_t slot) {
  if (!s.io_words) return 0;
  const uint32_t a = s.io_base + (slot % s.io_words) * uint32_t(s.io_width);
  if (s.io_width == 1) return psx_read_byte(a);
  if (s.io_width == 2) return psx_read_half(a);
  return psx_read_word(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Section& s = section();
  fuzz::Cursor in{data, size};
  uint32_t length = 0;
  const uint8_t* body = nullptr;
  if (!in.u32(&length) || !in.take(length, &body)) return 0;

  s_cpu = fuzz::start_machine();
  const std::vector<uint8_t> before = written(s);
  if (!s.read(body, length)) {
    if (written(s) != before) {
      std::fprintf(stderr, "fuzz: section %s changed the device although it was refused\n", s.name);
      std::abort();
    }
    return 0;
  }
  // As a savestate load does once every section is in.
  psx_cycles_resync_after_restore(s_cpu);
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();

  uint8_t kind;
  uint32_t value;
  int steps = 0;
  while (steps++ < 256 && in.u8(&kind) && in.u32(&value)) {
    switch (kind & 7) {
      case 0: gp0_step(value); break;
      case 1: gpu_write_gp1(value & 0x1FFFFFFFu); break;  // GP1 commands above 0x1F halt too
      case 2: fuzz::run_machine(value & 0xFFF); break;
      case 3: gpu_read_gpuread(); break;
      case 4:
      case 5: io_write(s, kind >> 3, value); break;
      case 6: io_read(s, kind >> 3); break;
      default: psx_irq_raise(value % 11, 0); break;
    }
  }
  fuzz::run_machine(4000);
  gpu_read_gpustat();
  return 0;
}
