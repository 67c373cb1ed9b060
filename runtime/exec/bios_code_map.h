/* A BIOS unit's code map, shared by the dispatcher and by the C text of a BIOS module: the
   module hands the runtime's dispatcher loop a pointer to its own map, so both read one layout.
   Plain C, installed into the overlay toolchain's include folder beside morvex_overlay_abi.h. */
#ifndef MORVEX_BIOS_CODE_MAP_H
#define MORVEX_BIOS_CODE_MAP_H

#ifdef __cplusplus
#include <cstdint>

#include "runtime/bus/cpu_state.h"
extern "C" {
#else
#include <stdint.h>

#include "morvex_overlay_abi.h"
#endif

typedef void (*PsxRecompiledFn)(CPUState* ctx);

/* One row of a BIOS dispatch table, sorted by key. */
typedef struct PsxDispatchRow {
    uint32_t key;      /* normalised physical guest address */
    uint32_t reserved; /* 0 */
    PsxRecompiledFn fn;
} PsxDispatchRow;

/* A BIOS unit's code map: its sorted table and where its RAM-resident code comes from. */
typedef struct PsxBiosCodeMap {
    const PsxDispatchRow* rows;
    uint32_t row_count;
    uint32_t kernel_ram_lo; /* kernel window in RAM [lo, hi); keys there are RAM addresses */
    uint32_t kernel_ram_hi;
    uint32_t kernel_rom_off; /* ROM offset of the bytes copied to kernel_ram_lo */
    uint32_t shell_ram_lo;   /* physical RAM address of the shell; keyed by its ROM image */
    uint32_t shell_size;     /* 0 = no shell */
    uint32_t shell_rom_off;  /* ROM offset of the shell image */
    /* How the dispatcher charges its own steps and takes interrupts for this code. Null: as for
       code linked into the program. A BIOS module names the service table's cycle charge and
       interrupt checks, which its compiled functions use too. */
    void (*charge)(uint32_t cycles);
    void (*check_interrupts)(CPUState* ctx);
    void (*check_interrupts_at)(CPUState* ctx, uint32_t resume_pc);
} PsxBiosCodeMap;

#ifdef __cplusplus
}
#endif

#endif
