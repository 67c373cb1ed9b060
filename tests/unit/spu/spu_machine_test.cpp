// The SPU on the machine: guest stores through the memory map, the guest clock and the
// interrupt controller, with nothing faked.
#include "runtime/bus/memory.h"
#include "runtime/spu/spu.h"
#include "tests/unit/bus/bus_fixture.h"

namespace {

class SpuOnMachine : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        spu_set_links(nullptr);
        spu_init();
    }
};

TEST_F(SpuOnMachine, GuestStoresReachTheSpuAndItsInterruptReachesLine9) {
    psx_write_half(0x1F801DA4, 0x0123);
    psx_write_half(0x1F801DAA, 0x8040);
    EXPECT_EQ(i_stat & (1u << 9), 0u);
    psx_write_half(0x1F801DA6, 0x0123);  // transfer address = IRQ address
    EXPECT_EQ(i_stat & (1u << 9), 1u << 9);
    EXPECT_EQ(psx_read_half(0x1F801DAE) & 0x40u, 0x40u);
    EXPECT_EQ(psx_read_half(0xBF801DA4), 0x0123u);  // uncached mirror of the same register
}

TEST_F(SpuOnMachine, GuestClockDrivesTheSampleRate) {
    spu_catch_up();
    psx_cycle_count += 768u * 25 + 700;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 25u);
    psx_cycle_count += 68;
    psx_read_half(0x1F801DAE);  // any register access catches up
    EXPECT_EQ(spu_output_available(), 26u);
}

}  // namespace
