#include <gtest/gtest.h>

#include "tests/unit/spu/spu_test_support.h"

namespace {

class SpuRegs : public ::testing::Test {
protected:
    void SetUp() override {
        SpuTestMachine::install();
        spu_init();
    }
};

TEST_F(SpuRegs, RepeatAddressIsSixteenByteAligned) {
    spu_write(voice_reg(5, 0xE), 0x1235);
    SpuVoiceState st;
    spu_get_voice_state(5, &st);
    EXPECT_EQ(st.repeat_addr, 0x91A0u);
    EXPECT_EQ(spu_read(voice_reg(5, 0xE)), 0x1235);
}

TEST_F(SpuRegs, ReadMapCasesFromTheHardware) {
    struct Case {
        uint32_t write_addr, value, read_addr;
        int expected;
    } cases[] = {
        {voice_reg(2, 0), 0x4000, voice_reg(2, 0), 0x4000},         // fixed volume as written
        {voice_reg(2, 0), 0x4000, 0x1F801E00 + 2 * 4, 0x8000},      // mirror shows it doubled
        {voice_reg(2, 2), 0x1234, 0x1F801E00 + 2 * 4 + 2, 0x2468},  // right side of the mirror
        {REG_ENDX_LO, 0xFFFF, REG_ENDX_LO, 0},                      // end flags, not the write
        {REG_MAIN_L, 0x4000, 0x1F801DB8, 0x8000},                   // current main volume
        {0x1F801DA0, 0xBEEF, 0x1F801DA0, 0xBEEF},                   // plain stored word
        {REG_CTRL, 0x8025, REG_STATUS, 0x25 | 0x80},                // status: low bits, bit 5 -> 7
    };
    for (const Case& c : cases) {
        spu_init();
        spu_write(c.write_addr, c.value);
        EXPECT_EQ(spu_read(c.read_addr), c.expected) << std::hex << c.read_addr;
    }
    EXPECT_EQ(spu_read(0x1F801E60), 0);
    spu_write(0x1F801E00, 0x1111);  // outside the register file: ignored
    EXPECT_EQ(spu_read(0x1F801E00), 0);
}

TEST_F(SpuRegs, DmaWordAtEndOfRamIsDroppedAndAddressWraps) {
    uint8_t before[4];
    spu_write(REG_XFER_ADDR, 0xFFFF);  // 0x7FFF8
    for (int i = 0; i < 3; i++) spu_write(REG_XFER_DATA, 0x1111 * (i + 1));
    spu_ram_peek(0, before, 2);
    EXPECT_EQ(spu_dma_write(0xAABBCCDD), 0x00002u);
    uint8_t tail[2], head[2];
    spu_ram_peek(0x7FFFE, tail, 2);
    spu_ram_peek(0, head, 2);
    EXPECT_EQ(tail[0], 0);
    EXPECT_EQ(tail[1], 0);
    EXPECT_EQ(head[0], before[0]);
    EXPECT_EQ(head[1], before[1]);
    // The three port writes landed at 0x7FFF8..0x7FFFD.
    uint8_t port[6];
    spu_ram_peek(0x7FFF8, port, 6);
    EXPECT_EQ(port[0], 0x11);
    EXPECT_EQ(port[5], 0x33);
}

TEST_F(SpuRegs, DmaWordsRoundTripLittleEndian) {
    spu_write(REG_XFER_ADDR, 0x100);
    spu_dma_write(0x44332211);
    spu_dma_write(0x88776655);
    uint8_t b[8];
    spu_ram_peek(0x800, b, 8);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[7], 0x88);
    spu_write(REG_XFER_ADDR, 0x100);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(spu_dma_read(), 0x88776655u);
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuRegs, TransferAddressMatchingIrqAddressRaisesOnceUntilAcknowledged) {
    spu_write(REG_IRQ_ADDR, 0x0345);
    spu_write(REG_CTRL, 0x8040);
    EXPECT_TRUE(SpuTestMachine::irq_details.empty());
    spu_write(REG_XFER_ADDR, 0x0345);
    ASSERT_EQ(SpuTestMachine::irq_details.size(), 1u);
    EXPECT_EQ(SpuTestMachine::irq_details[0], 0x345 * 8);
    EXPECT_EQ(spu_read(REG_STATUS) & 0x40, 0x40);
    spu_write(REG_XFER_ADDR, 0x0345);  // still flagged: nothing new
    EXPECT_EQ(SpuTestMachine::irq_details.size(), 1u);
    spu_write(REG_CTRL, 0x8000);  // acknowledge
    EXPECT_EQ(spu_read(REG_STATUS) & 0x40, 0);
    spu_write(REG_CTRL, 0x8040);  // enabling checks the transfer address again
    EXPECT_EQ(SpuTestMachine::irq_details.size(), 2u);
    SpuEvent ev[4];
    ASSERT_EQ(spu_event_get(ev, 4), 2u);
    EXPECT_EQ(ev[1].kind, SPU_EV_IRQ);
    EXPECT_EQ(ev[1].voice, 0xFF);
    EXPECT_EQ(ev[1].address, 0x345u * 8);
}

TEST_F(SpuRegs, DataPortAndDmaCheckEveryUnitTheyTouch) {
    // A DMA word covering the last two bytes of unit u-1 and first two of unit u matches u.
    spu_write(REG_IRQ_ADDR, 0x21);
    spu_write(REG_XFER_ADDR, 0x20);  // no IRQ yet: IRQ disabled
    spu_write(REG_CTRL, 0x8000);
    for (int i = 0; i < 3; i++) spu_write(REG_XFER_DATA, 0);  // 0x100..0x105
    spu_write(REG_CTRL, 0x8040);
    EXPECT_TRUE(SpuTestMachine::irq_details.empty());
    spu_dma_write(0);  // 0x106..0x109 spans units 0x20 and 0x21
    ASSERT_EQ(SpuTestMachine::irq_details.size(), 1u);
    EXPECT_EQ(SpuTestMachine::irq_details[0], 0x108);
}

TEST_F(SpuRegs, KeyOnUsesEvenStartAndKeyOffOfSilentVoiceLogsNothing) {
    spu_write(voice_reg(0, 6), 0x0203);  // odd start register
    spu_write(REG_KON_LO, 1);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 1);
    EXPECT_EQ(st.cur_addr, 0x202u * 8);
    EXPECT_EQ(spu_event_total(), 1u);
    spu_write(REG_KOFF_LO, 2);  // voice 1 never played
    EXPECT_EQ(spu_event_total(), 1u);
    spu_write(REG_KOFF_LO, 1);
    SpuEvent ev[2];
    ASSERT_EQ(spu_event_get(ev, 2), 2u);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(ev[1].kind, SPU_EV_KEYOFF);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.key_on_count, 1u);
}

}  // namespace
