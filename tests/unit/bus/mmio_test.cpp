/*
 * Checks how I/O accesses of each width are routed to device registers, using fake devices that
 * log the calls they receive. Two table tests carry most of the load: one compares value, call log
 * and counters for odd widths and lanes, the other walks the edges of the address ranges and
 * checks which devices are marked as moved. The remaining tests cover the drive's byte registers,
 * access through the cached and uncached segments, the source named for GP0 words, and the TTY
 * port. The log, the counters and the moved mask are globals, so each check clears them or takes a
 * starting value before the access.
 */
#include <functional>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mmio.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/devices/dma.h"
#include "runtime/links/diag_links.h"
#include "tests/unit/bus/bus_fixture.h"
#include "tests/unit/bus/fake_devices.h"

namespace {

class Mmio : public bus_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        fake_dev::install();
    }
    void TearDown() override {
        fake_dev::uninstall();
        // Cleared here as well, because a test that stops early would otherwise leave the flag set
        // and change how later reads of the interrupt status behave.
        g_psx_render_pass_active = 0;
        Machine::TearDown();
    }
};

// One access with everything it should cause. The setup function prepares registers first, and its
// device calls and counts are left out of the comparison.
struct MmioCase {
    const char* what;
    std::function<void()> setup;
    std::function<uint32_t()> access;  // returns the value read (0 for writes)
    uint32_t expect_value;
    std::vector<std::string> expect_calls;
    // Expected increases during the access, not absolute values. An open-bus access normally
    // raises counted too; the 32-bit expansion 2 read is a row that raises neither.
    uint64_t openbus_reads, openbus_writes, counted;
};

TEST_F(Mmio, EdgeCases) {
    auto none = [] {};
    const std::vector<MmioCase> cases = {
        {"16-bit read of the CD-ROM is open bus",
         none,
         [] { return (uint32_t)mmio_read16(0x1F801800u); },
         0,
         {},
         1,
         0,
         1},
        {"8-bit read of the CD-ROM reaches it",
         [] { fake_dev::g_regs[0x1F801800u] = 0x5A; },
         [] { return (uint32_t)mmio_read8(0x1F801800u); },
         0x5A,
         {"cdrom_read 1f801800"},
         0,
         0,
         1},
        {"32-bit read of expansion 2 is 0 and uncounted",
         none,
         [] { return mmio_read32(0x1F802020u); },
         0,
         {},
         0,
         0,
         0},
        {"16-bit read of expansion 2 is counted open bus",
         none,
         [] { return (uint32_t)mmio_read16(0x1F802020u); },
         0,
         {},
         1,
         0,
         1},
        {"8-bit write of 0 to 0x1F801071 acknowledges lines 8-10 only",
         [] { i_stat = 0x7FF; },
         [] {
             // Only the byte lane written can acknowledge. Lane 1 covers bits 8 to 15, so 0x7FF
             // becomes 0x0FF and the lower lines stay pending.
             mmio_write8(0x1F801071u, 0);
             return i_stat;
         },
         0x0FF,
         {},
         0,
         0,
         1},
        {"8-bit write to a root counter is read-modify-write of its word",
         [] { fake_dev::g_regs[0x1F801108u] = 0x11223344u; },
         [] {
             // Address 0x1F801109 is lane 1 of the word at 0x1F801108, so 0x11223344 becomes
             // 0x1122AB44. The log must show the read before the write, since the other three
             // bytes come from it.
             mmio_write8(0x1F801109u, 0xAB);
             return 0u;
         },
         0,
         {"timers_read 1f801108", "timers_write 1f801108 1122ab44"},
         0,
         0,
         1},
        {"8-bit read of a root counter is open bus",
         none,
         [] { return (uint32_t)mmio_read8(0x1F801100u); },
         0,
         {},
         1,
         0,
         1},
        {"16-bit write to the upper MDEC lane keeps the lower half",
         [] { fake_dev::g_regs[0x1F801824u] = 0x89ABCDEFu; },
         [] {
             // Offset 2 selects the upper half: 0x1234 moves up 16 bits and joins the 0xCDEF read
             // from the register, giving 0x1234CDEF.
             mmio_write16(0x1F801826u, 0x1234);
             return 0u;
         },
         0,
         {"mdec_read 1f801824", "mdec_write 1f801824 1234cdef"},
         0,
         0,
         1},
        {"16-bit read of the upper MDEC lane",
         [] { fake_dev::g_regs[0x1F801824u] = 0x89ABCDEFu; },
         [] { return (uint32_t)mmio_read16(0x1F801826u); },
         0x89AB,
         {"mdec_read 1f801824"},
         0,
         0,
         1},
        {"8-bit write to 0x1F801041 reaches the serial port at 0x1F801040",
         none,
         [] {
             // The value is cut to its low byte, 0xC2, and the address is rounded down to the
             // port. The byte is not shifted into lane 1 as it is for a root counter.
             mmio_write8(0x1F801041u, 0x1C2);
             return 0u;
         },
         0,
         {"sio_write 1f801040 000000c2"},
         0,
         0,
         1},
        {"8-bit read of the upper serial registers is open bus",
         none,
         [] { return (uint32_t)mmio_read8(0x1F801050u); },
         0,
         {},
         1,
         0,
         1},
        {"16-bit DMA write is a masked write of its word",
         none,
         [] {
             // The value and a mask both move up 16 bits, giving beef0000 and ffff0000. DMA merges
             // them itself, so unlike the timers there must be no read in the log.
             mmio_write16(0x1F8010F6u, 0xBEEF);
             return 0u;
         },
         0,
         {"dma_write_masked 1f8010f4 beef0000 ffff0000"},
         0,
         0,
         1},
        {"8-bit DMA read takes its byte lane",
         [] { fake_dev::g_regs[0x1F8010F0u] = 0x07654321u; },
         [] { return (uint32_t)mmio_read8(0x1F8010F2u); },
         0x65,
         {"dma_read 1f8010f0"},
         0,
         0,
         1},
        {"reading the interrupt status ticks the serial port first",
         [] { i_stat = 0x5; },
         [] { return mmio_read32(0x1F801070u); },
         0x5,
         {"sio_tick 00000000"},
         0,
         0,
         1},
        {"an approved read during a render pass does not tick the serial port",
         [] {
             // The status value must still come back as 0x9; the only thing that changes with the
             // flag is the missing sio_tick.
             i_stat = 0x9;
             g_psx_render_pass_active = 1;
         },
         [] { return mmio_read32(0x1F801070u); },
         0x9,
         {},
         0,
         0,
         1},
        {"16-bit write of the mask's upper lane",
         [] { i_mask = 0x0FF; },
         [] {
             // The mask register holds bits 0 to 10, so nothing in the upper half is stored, and
             // the write must leave the lower half at 0x0FF.
             mmio_write16(0x1F801076u, 0xFFFF);
             return i_mask;
         },
         0x0FF,
         {},
         0,
         0,
         1},
        {"8-bit write of the mask's second lane keeps bits 0-10 only",
         [] { i_mask = 0x0F0; },
         [] {
             // Merging the lane gives 0xFFF0, and keeping bits 0 to 10 leaves 0x7F0.
             mmio_write8(0x1F801075u, 0xFF);
             return i_mask;
         },
         0x7F0,
         {},
         0,
         0,
         1},
        {"memory control lanes merge",
         [] { mmio_write32(0x1F801010u, 0x11111111u); },
         [] {
             // Lane 2 of 0x11111111 becomes AB. The count is 2 for this write and the read after
             // it; the word written in setup falls before the starting value is taken.
             mmio_write8(0x1F801012u, 0xAB);
             return mmio_read32(0x1F801010u);
         },
         0x11AB1111u,
         {},
         0,
         0,
         2},
        {"16-bit GPU port access is open bus",
         none,
         [] {
             // Neither access may reach the GPU, so the log stays empty while each open-bus
             // counter rises by one.
             mmio_write16(0x1F801814u, 1);
             return (uint32_t)mmio_read16(0x1F801810u);
         },
         0,
         {},
         1,
         1,
         2},
        {"GP0 words name the data port as their source",
         none,
         [] {
             // The source has to be reported before the word itself, and the log comparison fixes
             // that order.
             mmio_write32(0x1F801810u, 0xE1000000u);
             return 0u;
         },
         0,
         {"gp0_source 1f801810", "gp0 e1000000"},
         0,
         0,
         1},
        {"SPU bytes are open bus, halfwords reach it",
         [] { fake_dev::g_regs[0x1F801DAAu] = 0xC001; },
         [] {
             // The byte store is the one open-bus write expected here. The halfword store and the
             // read go to the SPU, which makes three counted accesses.
             mmio_write8(0x1F801D80u, 1);
             mmio_write16(0x1F801D80u, 0x3FFF);
             return (uint32_t)mmio_read16(0x1F801DAAu);
         },
         0xC001,
         {"spu_write 1f801d80 00003fff", "spu_read 1f801daa"},
         0,
         1,
         3},
        {"unmapped I/O is open bus",
         none,
         [] {
             // The write is discarded: reading the address back gives 0, not 5.
             mmio_write32(0x1F801300u, 5);
             return mmio_read32(0x1F801300u);
         },
         0,
         {},
         1,
         1,
         2},
    };
    for (const MmioCase& c : cases) {
        fake_dev::install();
        // Both registers and the render flag return to zero for each row, so a setup function
        // states only what its own row needs.
        i_stat = 0;
        i_mask = 0;
        g_psx_render_pass_active = 0;
        c.setup();
        fake_dev::g_log.clear();
        // Taken after setup, along with the cleared log, so that only the access under test is
        // measured.
        uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes, n0 = g_mmio_access_count;
        uint32_t v = c.access();
        // Dropped at once, so the flag is already clear when the next row installs its fakes.
        g_psx_render_pass_active = 0;
        EXPECT_EQ(v, c.expect_value) << c.what;
        EXPECT_EQ(fake_dev::g_log, c.expect_calls) << c.what;
        EXPECT_EQ(g_io_openbus_reads - r0, c.openbus_reads) << c.what;
        EXPECT_EQ(g_io_openbus_writes - w0, c.openbus_writes) << c.what;
        EXPECT_EQ(g_mmio_access_count - n0, c.counted) << c.what;
    }
}

// The first and last word of every owner's range and the words beside them: a 32-bit read goes
// to the owner (or is open bus) and marks as moved exactly the devices whose next event a read
// there may move, and a 32-bit write those a write may move, by the rules of the I/O map (a device
// paced by DMA also reaches DMA; a register that only answers moves nothing when read).
TEST_F(Mmio, EveryRangeEdgeReachesItsOwnerAndTheDevicesItMayMove) {
    // Short names for the device bits, to keep the table readable. A row combines them with |, as
    // in C | D for a device whose access also reaches DMA.
    constexpr uint32_t T = PSX_DEV_TIMERS, C = PSX_DEV_CDROM, D = PSX_DEV_DMA, S = PSX_DEV_SIO, A = PSX_DEV_ALL;
    struct Edge {
        uint32_t phys;
        const char* call;  // the owner's logged read; empty: no device call
        uint64_t openbus;
        uint32_t read_moves;
        uint32_t write_moves;
    };
    const Edge cases[] = {
        {0x1F801000u, "", 0, 0, 0},  // memory control: storage only
        {0x1F80103Cu, "", 0, 0, 0},
        {0x1F801040u, "sio_read 1f801040", 0, S, S},
        {0x1F80105Cu, "sio_read 1f80105c", 0, S, S},
        {0x1F801060u, "", 0, 0, A},  // RAM size: read as stored
        {0x1F801064u, "", 1, A, A},
        {0x1F80106Cu, "", 1, A, A},
        {0x1F801070u, "sio_tick 00000000", 0, S, A},  // status: a read steps the serial port alone
        {0x1F801074u, "", 0, 0, A},                   // mask: a write may hand a card over
        {0x1F801078u, "", 1, A, A},
        {0x1F801080u, "dma_read 1f801080", 0, 0, A},  // DMA's registers: a write may start anything
        {0x1F8010FCu, "dma_read 1f8010fc", 0, 0, A},
        {0x1F801100u, "timers_read 1f801100", 0, 0, T},  // a count or a mode read moves no event
        {0x1F80112Cu, "timers_read 1f80112c", 0, 0, T},
        {0x1F801130u, "", 1, A, A},
        {0x1F8017FCu, "", 1, A, A},
        {0x1F801800u, "cdrom_read 1f801800", 0, 0, 0},  // the drive's status and index: no move
        {0x1F801804u, "", 1, A, A},
        {0x1F80180Cu, "", 1, A, A},
        {0x1F801810u, "gpuread 1f801810", 0, D, D},
        {0x1F801814u, "gpustat 1f801814", 0, D, D},
        {0x1F801818u, "", 1, D, D},
        {0x1F80181Cu, "", 1, D, D},
        {0x1F801820u, "mdec_read 1f801820", 0, D, D},
        {0x1F801824u, "mdec_read 1f801824", 0, D, D},
        {0x1F801828u, "", 1, A, A},
        {0x1F801BFCu, "", 1, A, A},
        {0x1F801C00u, "spu_read 1f801c00", 0, C | D, C | D},
        {0x1F801FFCu, "spu_read 1f801ffc", 0, C | D, C | D},
    };
    for (const Edge& c : cases) {
        fake_dev::g_log.clear();
        psx_devices_mmio_sync();
        // Cleared after the sync, so a mark the sync makes is not charged to the access that
        // follows.
        g_psx_devices_moved = 0;
        const uint64_t r0 = g_io_openbus_reads;
        (void)mmio_read32(c.phys);
        const std::vector<std::string> expect = *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
        EXPECT_EQ(fake_dev::g_log, expect) << std::hex << c.phys;
        EXPECT_EQ(g_io_openbus_reads - r0, c.openbus) << std::hex << c.phys;
        // The mask must match exactly. An extra device fails the row just as a missing one does.
        EXPECT_EQ(g_psx_devices_moved, c.read_moves) << std::hex << c.phys;
        psx_devices_mmio_sync();
        g_psx_devices_moved = 0;
        // Writes are checked for the moved mask alone. What they add to the log is wiped at the
        // start of the next row.
        mmio_write32(c.phys, 0);
        EXPECT_EQ(g_psx_devices_moved, c.write_moves) << "write " << std::hex << c.phys;
    }
}

// The drive's byte registers: status, response and flag reads and index writes move no device's
// next event; a data read paces DMA, and a write of a command, parameter, enable, request or
// acknowledge runs the drive.
TEST_F(Mmio, DriveAccessesMoveOnlyWhatTheyRun) {
    constexpr uint32_t C = PSX_DEV_CDROM, D = PSX_DEV_DMA;
    struct Access {
        // Picks the direction, because the same address can differ: reading 0x1F801801 moves
        // nothing, while writing it moves the drive and DMA.
        bool write;
        uint32_t phys;
        uint32_t moved;
    };
    const Access cases[] = {
        {false, 0x1F801800u, 0},      {false, 0x1F801801u, 0}, {false, 0x1F801802u, C | D},
        {false, 0x1F801803u, 0},      {true, 0x1F801800u, 0},  {true, 0x1F801801u, C | D},
        {true, 0x1F801802u, C | D},   {true, 0x1F801803u, C | D},
    };
    for (const Access& c : cases) {
        psx_devices_mmio_sync();
        // Each access starts from an empty mask, so a row expecting 0 really shows that its access
        // marked nothing.
        g_psx_devices_moved = 0;
        if (c.write)
            mmio_write8(c.phys, 1);
        else
            (void)mmio_read8(c.phys);
        EXPECT_EQ(g_psx_devices_moved, c.moved) << (c.write ? "write " : "read ") << std::hex << c.phys;
    }
}

TEST_F(Mmio, GuestStoresReachTheIoWindowThroughEverySegment) {
    // Both addresses lose their segment bits: 0xBF801810 and 0x1F801810 name the same port. The
    // fakes must be called with the physical address, whichever segment was used.
    psx_write_word(0xBF801810u, 0x02000000u);  // KSEG1
    psx_write_byte(0x9F801800u, 0x01);         // KSEG0
    std::vector<std::string> expect = {"gp0_source 1f801810", "gp0 02000000", "cdrom_write 1f801800 00000001"};
    EXPECT_EQ(fake_dev::g_log, expect);
}

TEST_F(Mmio, Gp0FromTheRelocatedBiosCopyLoopNamesTheMemoryWord) {
    // The special source needs several things at once: this BIOS checksum and size, the store pc
    // below, and a RAM word at that pc equal to its ROM source at 0x38B1C, which is 0x50B1C -
    // 0x18000.
    psx_bios_image.crc32 = 0x37157331u;
    psx_bios_image.size = 524288;
    psx_host_write_word(0x80050B1Cu, psx_read_word(0xBFC38B1Cu));
    debug_cpu_ptr = &cpu;
    // The source is expected one word behind this register: 0x80001004 - 4 is 0x80001000, which is
    // 0x1000 as a physical address.
    cpu.gpr[4] = 0x80001004u;
    g_debug_last_store_pc = 0x80050B1Cu;
    mmio_write32(0x1F801810u, 0x28000000u);
    psx_host_write_word(0x80050B1Cu, 0);  // the copy was changed: the port again
    mmio_write32(0x1F801810u, 0x28000001u);
    // The pointer refers to this fixture's CPU, so it is cleared before the test ends, along with
    // the pc and the BIOS identity.
    debug_cpu_ptr = nullptr;
    g_debug_last_store_pc = 0;
    psx_bios_image.crc32 = 0;
    psx_bios_image.size = 0;
    std::vector<std::string> expect = {"gp0_source 00001000", "gp0 28000000", "gp0_source 1f801810", "gp0 28000001"};
    EXPECT_EQ(fake_dev::g_log, expect);
}

TEST_F(Mmio, TtyTransmitFeedsTheCaptureUncounted) {
    // The capture keeps a running total, so it is emptied first to make the 3 expected below
    // exact.
    psx_guest_tty_reset();
    uint64_t counted = g_mmio_access_count;
    ::testing::internal::CaptureStderr();
    // Characters go out one byte store at a time, and the captured line gains the "tty: " prefix
    // only once, not for each character.
    for (char c : std::string("hi\n")) psx_write_byte(0x1F802023u, (uint8_t)c);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tty: hi\n");
    EXPECT_EQ(g_mmio_access_count, counted);
    EXPECT_EQ(psx_read_byte(0x1F802023u), 0u);  // the guest sees nothing new
    char buf[8] = {};
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 3u);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(std::string(buf, 3), "hi\n");
    // Word and halfword writes there are not characters.
    ::testing::internal::CaptureStderr();
    psx_write_word(0x1F802020u, 0x41414141u);
    psx_write_half(0x1F802022u, 0x4141);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // With no buffer the call copies nothing and returns 0 but still reports the total. It stays
    // at 3, so the word and halfword stores added no characters.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
    EXPECT_EQ(total, 3u);
}

}  // namespace
