// The GPU's registers and port state as one fixed 288-byte little-endian record (video memory
// travels separately through the backend's transfers), and the in-memory checkpoint that
// render passes take around re-run guest drawing code.
#pragma once

#include <cstdint>

constexpr uint32_t GPU_SNAPSHOT_BYTES = 288;

uint32_t gpu_snapshot_bytes();
void gpu_snapshot_write(uint8_t* out);
// 0 when the length is not 288 or the record does not parse (nothing changes); else 1.
int gpu_snapshot_read(const uint8_t* data, uint32_t length);

int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();

uint32_t gpu_cosim_snapshot_bytes();
int gpu_cosim_snapshot_write(uint8_t* out);
// Register values as " name hex" pairs; returns the characters written (without the NUL).
int gpu_cosim_dump(char* buf, uint32_t capacity);
