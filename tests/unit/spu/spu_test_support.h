#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/spu/spu.h"

// A fake machine clock and interrupt line for the SPU.
struct SpuTestMachine {
    static uint64_t clock;
    static std::vector<int> irq_details;
    static void install();
};

// A fresh SPU on the fake machine, its sample clock started at 0.
class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        SpuTestMachine::install();
        spu_init();
        spu_catch_up();
    }
};

constexpr uint32_t SPU_REG = 0x1F801C00;
inline uint32_t voice_reg(int v, int offset) { return SPU_REG + 16u * (uint32_t)v + (uint32_t)offset; }
constexpr uint32_t REG_MAIN_L = 0x1F801D80, REG_MAIN_R = 0x1F801D82;
constexpr uint32_t REG_KON_LO = 0x1F801D88, REG_KOFF_LO = 0x1F801D8C;
constexpr uint32_t REG_NON_LO = 0x1F801D94, REG_EON_LO = 0x1F801D98;
constexpr uint32_t REG_ENDX_LO = 0x1F801D9C;
constexpr uint32_t REG_REV_START = 0x1F801DA2, REG_IRQ_ADDR = 0x1F801DA4;
constexpr uint32_t REG_XFER_ADDR = 0x1F801DA6, REG_XFER_DATA = 0x1F801DA8, REG_CTRL = 0x1F801DAA;
constexpr uint32_t REG_STATUS = 0x1F801DAE;

// The mixer render() and spu_test_catch_up() run: the runtime's (spu_catch_up, the default) or
// its plain form, so that the hardware's cases can be put to both.
extern uint64_t (*g_spu_test_mixer)();
inline uint64_t spu_test_catch_up() { return g_spu_test_mixer(); }

// Writes bytes into sound RAM through the transfer port.
void upload(uint32_t addr, const std::vector<uint8_t>& bytes);
// Advances the fake clock by n samples and renders them; returns the frames popped from the ring.
std::vector<uint32_t> render(uint32_t n);
