// The boot_state image: the whole emulated machine as a 36-byte header and tagged sections,
// its writer (to a file or a memory sink) and its checked loader. The loader changes nothing
// until every section has been checked, then applies them in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/bus/cpu_state.h"

enum : uint32_t {
    BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
    BOOT_STATE_VERSION = 9,
    BOOT_STATE_VERSION_MIN = 7,
    BOOT_STATE_HEADER_BYTES = 36,
    BOOT_STATE_SECTION_HEADER_BYTES = 16,
    BOOT_STATE_MAX_BYTES = 64u * 1024 * 1024,
    BOOT_STATE_MAX_SECTIONS = 256,
    BOOT_STATE_COMPRESS_MIN = 256,
};

enum boot_state_section_id : uint32_t {
    BS_CPU = 1,
    BS_RAM = 2,
    BS_SCRATCHPAD = 3,
    BS_IRQ = 4,
    BS_TIMERS = 5,
    BS_CYCLES = 6,
    BS_GPU = 7,
    BS_VRAM = 8,
    BS_SPU = 9,
    BS_SPU_RAM = 10,
    BS_CDROM = 11,
    BS_DMA = 12,
    BS_SIO = 13,
    BS_DIRTY_RAM = 14,
    BS_MDEC = 15,
    BS_ICACHE = 16,
    BS_MOD_MEMORY = 17,
    BS_GAME_STARTED = 18,
    BS_CYCLE_SCALE = 19,
    BS_CPU_TIMING = 20,
    BS_CD_AUDIO = 21,
    BS_LAST_KNOWN = 21,
};

// The writer's output: a C stream, or a growing heap buffer when file is null.
struct SnapshotSink {
    std::FILE* file;
    uint8_t* buffer;
    size_t length;
    size_t capacity;
    int raw;  // 1: never compress, and section 8 may come from the video-memory mirror
};

// Build constants stamped into every header and expected on load.
uint32_t boot_state_codegen_hash(void);
uint32_t boot_state_layout_cookie(void);
uint32_t boot_state_ram_size_tag(void);

int boot_state_save_to(SnapshotSink* sink, const CPUState* cpu, uint32_t checksum, uint32_t entry_pc);
// Compressed image written to path (replacing it only when complete); 1 on success.
int boot_state_save(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, const char* path);
// Heap image (the caller frees it with std::free); 1 on success.
int boot_state_save_buffer(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len);
int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len);

// Header verdict; reasons joined by "," go to reason (may be null). 1 when acceptable.
int boot_state_check_buffer(const uint8_t* image, size_t length, uint32_t checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size);
int boot_state_load_buffer(const uint8_t* image, size_t length, uint32_t checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_load(const char* path, uint32_t checksum, uint32_t entry_pc, CPUState* cpu);
// 1 when the last load reached the apply pass (so a failure may have changed the machine).
int boot_state_last_load_changed_machine(void);
// Why the last load failed, in a few words ("section 7 (GPU) was refused by its reader"); empty
// after a load that succeeded or before any.
const char* boot_state_last_load_failure(void);

void boot_state_set_capture(const char* path, uint32_t checksum, uint32_t entry_pc);
extern "C" void boot_state_trigger_capture(CPUState* cpu);

void boot_state_vram_mirror_reset(void);
uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
double boot_state_mono_ms(void);
