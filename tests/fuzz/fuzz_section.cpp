// One device snapshot section (FUZZ_SECTION names it), read into a freshly started machine.
// A refused section must leave the device exactly as it was; an accepted one must leave a
// device that can run: the input's tail drives it (GP0/GP1 words, register writes and reads,
// clock advances) and the machine then runs a few thousand cycles, after the resynchronisation
// a savestate load does.
//
// Input: a 32-bit length, that many section bytes, then five-byte steps (kind, 32-bit value).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/bus/cycles.h"
#include "runtime/bus/device_ports.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "tests/fuzz/fuzz_sections.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::Section;
using fuzz::section_named;
using fuzz::sections_set_cpu;

namespace {

std::vector<uint8_t> written(const Section& s) {
    std::vector<uint8_t> out(s.bytes());
    if (!out.empty()) s.write(out.data());
    return out;
}

void io_write(const Section& s, uint32_t slot, uint32_t value) {
    if (!s.io_words) return;
    const uint32_t a = s.io_base + (slot % s.io_words) * uint32_t(s.io_width);
    if (s.io_width == 1)
        psx_write_byte(a, value & 0xFF);
    else if (s.io_width == 2)
        psx_write_half(a, value & 0xFFFF);
    else
        psx_write_word(a, value);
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
    const Section& s = section_named(FUZZ_SECTION);
    fuzz::Cursor in{data, size};
    uint32_t length = 0;
    const uint8_t* body = nullptr;
    if (!in.u32(&length) || !in.take(length, &body)) return 0;

    CPUState* cpu = fuzz::start_machine();
    sections_set_cpu(cpu);
    const std::vector<uint8_t> before = written(s);
    if (!s.read(body, length)) {
        if (written(s) != before) {
            std::fprintf(stderr, "fuzz: section %s changed the device although it was refused\n", s.name);
            std::abort();
        }
        return 0;
    }
    // As a savestate load does once every section is in.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();

    uint8_t kind;
    uint32_t value;
    int steps = 0;
    while (steps++ < 256 && in.u8(&kind) && in.u32(&value)) {
        switch (kind & 7) {
        case 0:
            gp0_step(value);
            break;
        case 1:
            gpu_write_gp1(value & 0x1FFFFFFFu);
            break;  // GP1 commands above 0x1F halt too
        case 2:
            fuzz::run_machine(value & 0xFFF);
            break;
        case 3:
            gpu_read_gpuread();
            break;
        case 4:
        case 5:
            io_write(s, kind >> 3, value);
            break;
        case 6:
            io_read(s, kind >> 3);
            break;
        default:
            psx_irq_raise(value % 11, 0);
            break;
        }
    }
    fuzz::run_machine(4000);
    gpu_read_gpustat();
    return 0;
}
