/*
 * Test harness that drives the SPU from a hand-moved clock, records its interrupts, and turns
 * elapsed cycles into rendered frames.
 */
#include "tests/unit/spu/spu_test_support.h"

uint64_t SpuTestMachine::clock;
std::vector<int> SpuTestMachine::irq_details;
uint64_t (*g_spu_test_mixer)() = spu_catch_up;

void SpuTestMachine::install() {
    clock = 0;
    irq_details.clear();
    SpuLinks links{};
    links.cycle_count = [] { return clock; };
    links.irq_raise = [](int line, int detail) {
        if (line == 9) irq_details.push_back(detail);
    };
    spu_set_links(&links);
}

void upload(uint32_t addr, const std::vector<uint8_t>& bytes) {
    // The address register counts units of 8 bytes, so addr should be a multiple of 8.
    spu_write(REG_XFER_ADDR, addr / 8);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t lo = bytes[i], hi = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        spu_write(REG_XFER_DATA, lo | (hi << 8));
    }
}

std::vector<uint32_t> render(uint32_t n) {
    // One sample lasts 768 clock cycles.
    SpuTestMachine::clock += 768ull * n;
    g_spu_test_mixer();
    std::vector<uint32_t> out(spu_output_available());
    spu_output_pop(out.data(), (uint32_t)out.size());
    return out;
}
