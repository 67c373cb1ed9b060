// Guest calls (charged or inside an uncharged cycle window), blocks into guest RAM, sound banks
// and uploads into SPU RAM, and image uploads into video memory through the GPU's ports. Each
// refuses inside the host-output sandbox, where plugins may not change the machine.
#include <cstddef>
#include <cstring>

#include "mods/mod_plugin.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/devices/dma.h"
#include "runtime/exec/safe_point.h"
#include "runtime/gpu/gpu.h"
#include "runtime/spu/spu.h"

namespace {

// The load-delay bookkeeping follows the six memory callbacks to the end of the record.
constexpr size_t kLoadDelayAt = offsetof(CPUState, muldiv_ready_cycle);
// Runs to the end of the record, so CPUState's field order matters: whatever is placed after
// muldiv_ready_cycle is saved and restored with it.
constexpr size_t kLoadDelaySize = sizeof(CPUState) - kLoadDelayAt;

// Just the registers a guest call puts back. Anything else the called function changes in CPUState
// or memory stays changed.
struct SavedRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

bool in_sandbox() { return psx_mod_host_output_scope() != 0; }

// The n bytes from a KUSEG/KSEG0/KSEG1 address lie inside main RAM.
bool in_ram(uint32_t address, uint64_t n) {
    // Addresses from 0xC0000000 up are KSEG2, which does not map main RAM.
    if (address >= 0xC0000000u) return false;
    const uint64_t p = address & 0x1FFFFFFFu;
    // The sum is 64-bit, so a large n cannot wrap past the test. With 2 MiB of RAM, 4 bytes at
    // 0x801FFFFC pass and 8 do not; RAM mirrors above the size are refused.
    return p < g_psx_ram_size && p + n <= g_psx_ram_size;
}

// Follows the MIPS calling convention: arguments in registers 4 to 7, return address in 31, result
// in 2. The stack pointer is left as it is, so the function runs on the interrupted code's stack.
uint32_t call(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
              uint32_t a3) {
    SavedRegisters saved;
    std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
    saved.pc = cpu->pc;
    saved.hi = cpu->hi;
    saved.lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    psx_snapshot_host_call_end();
    // Taken before the registers are restored, which would overwrite it.
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
    cpu->pc = saved.pc;
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
    return v0;
}

}  // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (!cpu || in_sandbox()) return 0;
    return call(cpu, function, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged,
                                              uint64_t* counted) {
    // Cleared before any early return, so a refused call also leaves defined results.
    if (charged) *charged = 0;
    if (counted) *counted = 0;
    if (!cpu || in_sandbox()) return 0;
    uint8_t load_delay[kLoadDelaySize];
    std::memcpy(load_delay, reinterpret_cast<const uint8_t*>(cpu) + kLoadDelayAt, kLoadDelaySize);
    PsxCycleFreezeState window{};
    const bool opened = psx_cycle_uncharged_begin(&window, budget) != 0;
    const uint32_t v0 = call(cpu, function, return_address, a0, a1, a2, a3);
    if (!opened) return v0;
    // Read while the window is still open, since the next call closes it.
    if (counted) *counted = psx_cycle_uncharged_counted();
    // When the call ends uncharged, the load-delay bookkeeping returns to its state before the
    // call. Otherwise it keeps what the call left, and charged reports 1.
    if (psx_cycle_uncharged_end(&window)) {
        std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kLoadDelayAt, load_delay, kLoadDelaySize);
    } else if (charged) {
        *charged = 1;
    }
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, function, return_address, a0, a1, a2, a3, budget, charged,
                                                nullptr);
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length, int tag) {
    if (in_sandbox()) return 0;
    return dma_host_cdrom_write(address, bytes, length, tag);
}

int psx_mod_host_write_ram(uint32_t address, const uint8_t* bytes, uint32_t length) {
    // A null source is accepted only with length 0, which writes nothing and still returns 1 for
    // an address in RAM.
    if (in_sandbox() || (!bytes && length) || !in_ram(address, length)) return 0;
    uint32_t i = 0;
    // Single bytes up to a word boundary, then whole words, then the rest: 6 bytes at 0x80010003
    // become one byte, one word at 0x80010004 and one byte at 0x80010008.
    for (; i < length && ((address + i) & 3u); ++i) psx_host_write_byte(address + i, bytes[i]);
    for (; i + 4 <= length; i += 4) {
        uint32_t w;
        // Copied because the source buffer need not be aligned.
        std::memcpy(&w, bytes + i, 4);
        psx_host_write_word(address + i, w);
    }
    for (; i < length; ++i) psx_host_write_byte(address + i, bytes[i]);
    return 1;
}

int psx_mod_spu_sample_bank(int bank, const uint8_t* bytes, uint32_t length) {
    // Negative numbers are refused before the cast, which would turn them into huge unsigned ones.
    // The other voice calls do the same.
    if (in_sandbox() || bank < 0) return 0;
    return spu_register_sample_bank((uint32_t)bank, bytes, length);
}

int psx_mod_spu_bind_voice_bank(int voice, int bank) {
    if (in_sandbox() || voice < 0 || bank < 0) return 0;
    return spu_bind_next_voice_bank((uint32_t)voice, (uint32_t)bank);
}

int psx_mod_spu_private_voice_play(int voice, int bank, const uint16_t params[8], int mode) {
    if (in_sandbox() || voice < 0 || bank < 0 || mode < 0) return 0;
    return spu_private_voice_play((uint32_t)voice, (uint32_t)bank, params, (uint32_t)mode);
}

int psx_mod_spu_private_voice_stop(uint32_t voice_mask) {
    if (in_sandbox()) return 0;
    spu_private_voice_stop(voice_mask);
    return 1;
}

int psx_mod_spu_private_voice_volume(int voice, int left, int right) {
    if (in_sandbox() || voice < 0) return 0;
    return spu_private_voice_volume((uint32_t)voice, (int16_t)left, (int16_t)right);
}

// Only reads state, so it is allowed inside the sandbox as well.
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int finish) {
    if (in_sandbox() || (guest_address & 3u) || (spu_address & 7u) || bytes > 0x80000u || (bytes & 3u) ||
        spu_address > 0x7FFFFu)
        return 0;
    if (!in_ram(guest_address, bytes)) return 0;
    // The transfer address register counts in units of 8 bytes, hence the alignment test: 0x1000
    // is written as 0x200. It has to be set before the data starts.
    spu_write(0x1F801DA6u, spu_address / 8);
    // Bits 4 and 5 of the control register choose the transfer mode. They are cleared here, 0x20
    // then selects DMA write, and writing the cleared value at the end stops the transfer; without
    // finish the mode stays on.
    const uint32_t control = spu_ctrl_read() & ~0x30u;
    spu_write(0x1F801DAAu, control | 0x20u);
    for (uint32_t i = 0; i < bytes; i += 4) spu_dma_write(psx_mod_read_word(guest_address + i));
    if (finish) spu_write(0x1F801DAAu, control);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
    // Subtracting 1 from an unsigned size turns 0 into 0xFFFFFFFF, so one comparison refuses both
    // 0 and anything above the limit, while 1024 by 512 passes.
    if (in_sandbox() || (guest_address & 3u) || guest_address > 0xBFFFFFFFu || x >= 1024 || width - 1 >= 1024 ||
        y >= 512 || height - 1 >= 512)
        return 0;
    // Two 16-bit pixels share a word and an odd count is rounded up: 3 by 3 is 9 pixels, so 5
    // words.
    const uint32_t words = (width * height + 1) / 2;
    if (!in_ram(guest_address, (uint64_t)words * 4)) return 0;
    gpu_set_gp0_source(guest_address);
    // Turns the DMA direction off and clears the texture cache before the copy command, its
    // position and its size. The GPU then takes exactly the computed number of words as pixels, so
    // nothing else may be sent to GP0 until the loop ends.
    gpu_write_gp1(0x04000000u);
    gpu_write_gp0(0x01000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(x | (y << 16));
    gpu_write_gp0(width + (height << 16));
    for (uint32_t i = 0; i < words; ++i) {
        // Gives each word its own guest address as the source, where the command words above all
        // carry the image's start.
        gpu_set_gp0_source(guest_address + 4 * i);
        gpu_write_gp0(psx_mod_read_word(guest_address + 4 * i));
    }
    // Larger images leave the DMA direction at 2, CPU to GP0, and smaller ones leave it off: 5 by
    // 6 is 30 pixels and stays off, 31 by 1 sets it.
    if (width * height > 30) gpu_write_gp1(0x04000002u);
    return 1;
}

}  // extern "C"
