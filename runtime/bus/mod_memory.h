// Mod memory arenas (1 MB at physical 0x1F000000, 8 MB GPU-DMA arena at 0x00800000),
// render-pass store diversion with page rollback, and guest TTY capture.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t {
    PSX_MOD_MEMORY_SIZE = 1024u * 1024,
    PSX_MOD_GPU_DMA_MEMORY_SIZE = 8u * 1024 * 1024,
    PSX_MOD_MEMORY_BASE = 0x1F000000u,
    PSX_MOD_GPU_DMA_BASE = 0x00800000u,
};

extern uint8_t mod_memory[PSX_MOD_MEMORY_SIZE];
extern uint32_t mod_memory_used;
extern uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_MEMORY_SIZE];
extern uint32_t mod_gpu_dma_memory_used;
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

// The render pass's dropped stores by class, which its statistics report and its session reset
// clears.
void render_pass_dropped_writes_copy(uint64_t out[6]);
void render_pass_dropped_writes_clear(void);

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t dma_address);
uint32_t psx_gpu_packet_key(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);

// Bus side: is [phys, phys+width) inside the used part of an arena, and its bytes.
int psx_mod_arena_gpu_dma_hit(uint32_t phys, uint32_t width);
int psx_mod_arena_mod_hit(uint32_t phys, uint32_t width);
uint32_t psx_mod_arena_read(uint32_t phys, uint32_t width);
void psx_mod_arena_write(uint32_t phys, uint32_t value, uint32_t width);

// Snapshot section of the arenas (written only when either is in use).
uint32_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* dst);
int psx_mod_memory_snapshot_validate(const uint8_t* blob, uint32_t len);
int psx_mod_memory_snapshot_read(const uint8_t* blob, uint32_t len);

void render_pass_store(uint32_t address, uint32_t value, uint32_t width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

// Guest TTY: fed by 8-bit guest writes to 0x1F802023; lines go to stderr as "tty: ...".
void psx_guest_tty_putchar(int c);
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t capacity, uint64_t* total);
void psx_guest_tty_reset(void);

}  // extern "C"
