// The emulated machine brought up and taken down in one place: memory with its BIOS image, the
// CPU record wired to the bus, the GPU and the devices in their start-up order, the disc and the
// memory cards. The program, the headless test driver, the benchmarks and the bus tests all start
// their machine here; each leaves out the parts it brings itself or does not need.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"
#include "runtime/devices/memcard_file.h"

extern "C" {

// Parts of the machine a caller may leave out (MachineOptions::leave_out).
enum : uint32_t {
    MACHINE_GPU = 1u << 0,      // gpu_init with the software backend
    MACHINE_DEVICES = 1u << 1,  // DMA, MDEC, root counters, serial port
    MACHINE_SPU = 1u << 2,
    MACHINE_CDROM = 1u << 3,  // the drive (empty or with the disc below)
    MACHINE_CARDS = 1u << 4,  // the memory-card files
};

struct MachineOptions {
    const char* bios_path;                 // loaded into ROM; null: the ROM reads as zeros
    uint32_t leave_out;                    // MACHINE_* parts not started
    int32_t ram_8mb;                       // 8 MB of main RAM instead of 2 MB
    int32_t spu_hq;                        // the SPU's float shadow output
    const char* disc_path;                 // null or empty: the drive is empty
    const char* memcard_dir;               // folder of card1.mcd / card2.mcd; null: no card inserted
    const MemcardOpenSpec* memcard_slots;  // explicit card files and switches; null: both folder cards
};

// Starts the machine with `cpu` as its CPU record (zeroed, memory callbacks set, program counter
// at the reset vector, registered with the bus and the interrupt controller). The guest clock
// starts at 0. A BIOS file that is missing or shorter than 512 KB ends the program with status
// 1 (memory_init); check it before. A disc that cannot be mounted leaves the drive empty:
// callers that need it ask cdrom_has_disc.
void machine_start(const MachineOptions* options, CPUState* cpu);

// Writes changed memory cards back, shuts the started devices down in the reverse of their start
// order (the disc leaves the drive) and unregisters the CPU record; the RAM size request returns
// to 2 MB. Safe to call without a started machine and more than once; machine_start calls it
// first, so a restart begins from a stopped machine.
void machine_stop(void);

// Wires the rooms of the machine into the floors below them (the bus's device table and table of
// rooms, the drive's DMA query); the first call does it, later ones return, so a test's stand-in
// device stays. machine_start calls it first; programs of the whole runtime have it done before
// main.
void machine_install_rooms(void);

}  // extern "C"
