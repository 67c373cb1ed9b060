// State digests: 32-bit CRC fingerprints of parts of the machine, cheap enough for every
// frame. The self-check compares them between a recording and its replays.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

struct NetplayCoreDigestParts {
    uint32_t cpu, clk, tim, ram, dirty, mod, core;
};

// Fills out (may be null); with a null record it stays zeroed.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_master_digest(const CPUState* cpu);
uint32_t netplay_av_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
// Five parts over the serial-port snapshot's sections; null out: only the snapshot size.
uint32_t netplay_sio_digest_parts(uint32_t out[5]);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_baseline_ext_digest(void);

// Test seam: forget the registers-only choice so the next SPU digest reads the environment.
void state_digest_reset_env_for_test(void);
