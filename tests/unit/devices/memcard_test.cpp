/*
 * Talks to the memory cards byte by byte over the serial port, as a guest would, and checks the
 * replies, the acknowledgements and the card files on disk. The builders read_cmd and write_cmd
 * make a whole transaction, run sends it to a slot, and select falls at its end unless the call
 * asks to keep it. Replies lag by one byte: what a byte causes shows at the next position. Each
 * test has its own folder, and the cards must be opened, or bound with a spec, before any traffic.
 * Slots count from 0 but card files from 1, so slot 0 uses card1.mcd.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "runtime/bus/cycles.h"
#include "runtime/devices/memcard_file.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/sio_diag.h"
#include "tests/unit/devices/sio_harness.h"

using namespace sio_harness;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so a size check catches a missing card as
// well.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class Memcard : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Named after the running test, so tests do not see each other's cards; leftovers of an
        // earlier run are removed next.
        dir = fs::path(::testing::TempDir()) /
              ("mc_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        sio_init();
        sio_set_pad_connected(0, 1);
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full rights first so that the removal can succeed. The error code keeps
        // a missing folder from throwing.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void open_cards() { memcard_init_slots((dir / "cards").c_str(), nullptr); }
    fs::path card(int n) { return dir / "cards" / ("card" + std::to_string(n) + ".mcd"); }
};

std::vector<uint8_t> read_cmd(uint16_t sector) {
    // Ten bytes of header with the sector's high byte first, then 128 data bytes and two for the
    // checksum and end byte, 140 in all. The data therefore starts at reply 10.
    std::vector<uint8_t> s = {0x81, 0x52, 0x00, 0x00, (uint8_t)(sector >> 8), (uint8_t)sector, 0x00, 0x00, 0x00, 0x00};
    s.resize(s.size() + 128 + 2, 0x00);
    return s;
}

std::vector<uint8_t> write_cmd(uint16_t sector, const uint8_t* data, int checksum_delta = 0) {
    uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
    std::vector<uint8_t> s = {0x81, 0x57, 0x00, 0x00, msb, lsb};
    // The checksum covers both address bytes and the data. A nonzero checksum_delta spoils it on
    // purpose.
    uint8_t x = msb ^ lsb;
    for (int i = 0; i < 128; i++) {
        s.push_back(data[i]);
        x ^= data[i];
    }
    s.push_back((uint8_t)(x + checksum_delta));
    s.insert(s.end(), {0x00, 0x00, 0x00});
    return s;
}

TEST_F(Memcard, EmptyFolderGetsFormattedCards) {
    open_cards();
    for (int n : {1, 2}) {
        ASSERT_TRUE(fs::exists(card(n)));
        std::vector<uint8_t> img = slurp(card(n));
        ASSERT_EQ(img.size(), 131072u);
        EXPECT_EQ(img[0], 'M');
        EXPECT_EQ(img[1], 'C');
        // 'M' ^ 'C' is 0x0E, the other bytes of the header frame being 0.
        EXPECT_EQ(img[0x7F], 0x0E);
        EXPECT_EQ(img[0x80], 0xA0);
        EXPECT_EQ(img[0x88], 0xFF);
        EXPECT_EQ(img[0x89], 0xFF);
        // 0xA0 ^ 0xFF ^ 0xFF leaves 0xA0 as this frame's checksum.
        EXPECT_EQ(img[0xFF], 0xA0);
        // Frame 16; its four 0xFF bytes cancel out, so the checksum is 0.
        for (int i = 0x800; i < 0x804; i++) EXPECT_EQ(img[i], 0xFF);
        EXPECT_EQ(img[0x804], 0x00);
        // Frame 63, the last one before the data area at 0x2000, repeats the header frame.
        for (int i = 0; i < 128; i++) EXPECT_EQ(img[0x1F80 + i], img[i]);
        for (int i = 0x1200; i < 0x1F80; i++) ASSERT_EQ(img[i], 0) << i;
        for (size_t i = 0x2000; i < img.size(); i++) ASSERT_EQ(img[i], 0xFF) << i;
        // Every directory frame's last byte is the XOR of the others.
        for (int f = 0; f < 64; f++) {
            uint8_t x = 0;
            // The stored checksum is included, so a correct frame comes to 0.
            for (int i = 0; i < 128; i++) x ^= img[128 * f + i];
            EXPECT_EQ(x, 0) << "frame " << f;
        }
    }
    EXPECT_TRUE(memcard_is_present(0));
    EXPECT_TRUE(memcard_is_present(1));
}

TEST_F(Memcard, ShortFileLeavesSlotEmptyAndUntouched) {
    fs::create_directories(dir / "cards");
    std::vector<uint8_t> junk(100, 0x5A);
    std::ofstream(card(1), std::ios::binary).write((const char*)junk.data(), 100);
    open_cards();
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_TRUE(memcard_is_present(1));
    // Nothing was loaded for slot 0, so a flush must not replace the 100 bytes with a card image.
    memcard_flush_all();
    EXPECT_EQ(slurp(card(1)), junk);
    // An empty slot answers 0xFF and never acknowledges, not even its address byte.
    EXPECT_EQ(run(0, {0x81, 0x52}), (std::vector<Reply>{{0xFF, false}, {0xFF, false}}));
}

TEST_F(Memcard, LongPathRefused) {
    std::string long_path = (dir / std::string(600, 'x')).string();
    // Only slot 0 is given a path; slot 1 has none and must stay empty too.
    MemcardOpenSpec spec = {{long_path.c_str(), nullptr}, {1, 0}};
    memcard_init_slots(dir.c_str(), &spec);
    EXPECT_FALSE(memcard_is_present(0));
    EXPECT_FALSE(memcard_is_present(1));
    EXPECT_EQ(memcard_rebind_path(0, long_path.c_str()), -1);
    // The iterator throws if the folder does not exist, so this also relies on memcard_init_slots
    // having made it. A shortened name would show up here as an unexpected file.
    for (auto& e : fs::directory_iterator(dir)) ADD_FAILURE() << "unexpected file " << e.path();
}

TEST_F(Memcard, ReadSectors) {
    open_cards();
    std::vector<Reply> r = run(0, read_cmd(0));
    std::vector<uint8_t> b = bytes_of(r);
    ASSERT_EQ(b.size(), 140u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 10),
              (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    EXPECT_EQ(b[10], 'M');
    EXPECT_EQ(b[11], 'C');
    EXPECT_EQ(b[10 + 127], 0x0E);
    // The data of sector 0 ends with its own XOR and so cancels to 0, and both address bytes are
    // 0.
    EXPECT_EQ(b[138], 0x00);  // checksum
    EXPECT_EQ(b[139], 'G');
    // The card acknowledges every byte but the last, which ends the transaction.
    for (size_t i = 0; i < 139; i++) EXPECT_TRUE(r[i].ack) << i;
    EXPECT_FALSE(r[139].ack);

    // A card has 131072 / 128 = 1024 sectors, so 0x400 is the first address past the end. The
    // address is echoed and the data reads 0xFF.
    b = bytes_of(run(0, read_cmd(0x400)));
    EXPECT_EQ(b[8], 0x04);
    EXPECT_EQ(b[9], 0x00);
    for (int i = 0; i < 128; i++) ASSERT_EQ(b[10 + i], 0xFF);
    // 128 bytes of 0xFF cancel out, leaving 0x04 ^ 0x00. The end byte is then 0xFF instead of 'G'.
    EXPECT_EQ(b[138], 0x04);
    EXPECT_EQ(b[139], 0xFF);
}

TEST_F(Memcard, IdentifyCommand) {
    open_cards();
    std::vector<Reply> r = run(1, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The last four bytes give the size of the card: 0x0400 sectors of 0x0080 bytes.
    EXPECT_EQ(bytes_of(r), (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_FALSE(r.back().ack);
}

TEST_F(Memcard, WriteGoesToDiskAndClearsFlag) {
    open_cards();
    uint8_t data[128];
    // All 128 values differ, so data stored one byte off would not match.
    for (int i = 0; i < 128; i++) data[i] = (uint8_t)(i * 7 + 1);
    std::vector<Reply> r = run(0, write_cmd(0x0123, data));
    std::vector<uint8_t> b = bytes_of(r);
    ASSERT_EQ(b.size(), 138u);
    EXPECT_EQ(b[1], 0x08);  // fresh card flag
    EXPECT_EQ(b[5], 0x01);  // echoes the MSB while the LSB arrives
    EXPECT_EQ(b[6], 0x23);  // echoes the LSB while data byte 0 arrives
    EXPECT_EQ(b[135], 0x5C);
    EXPECT_EQ(b[136], 0x5D);
    EXPECT_EQ(b[137], 'G');
    EXPECT_FALSE(r.back().ack);
    // No flush is called here: the sector has to be in the file once the transaction is over.
    std::vector<uint8_t> img = slurp(card(1));
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(0, memcmp(&img[0x123 * 128], data, 128));
    // No temporary file may stay beside the two cards.
    for (auto& e : fs::directory_iterator(dir / "cards"))
        EXPECT_TRUE(e.path().filename() == "card1.mcd" || e.path().filename() == "card2.mcd") << e.path();
    // After select fell, the card reports flag 0.
    b = bytes_of(run(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b[1], 0x00);
    b = bytes_of(run(0, read_cmd(0x0123)));
    EXPECT_EQ(0, memcmp(&b[10], data, 128));
}

// The process dies at an arbitrary moment while the guest keeps writing sectors: the card
// file must then hold a whole image, the formatted card with some prefix of the writes.
TEST_F(Memcard, KilledWhileWritingLeavesAWholeCard) {
    // The fast style forks the running process, so the child inherits the card opened just before
    // and goes straight into the statement, without running the fixture again.
    GTEST_FLAG_SET(death_test_style, "fast");
    constexpr int kSectors = 16;
    // Sector 0x40 is byte 0x2000, the start of the data area, which formatting fills with 0xFF.
    constexpr uint16_t kFirst = 0x40;
    auto sector_data = [](uint32_t i, uint8_t* out) {  // write i carries its id i + 1
        memset(out, 0xA5, 128);
        out[0] = (uint8_t)(i + 1);
        out[1] = (uint8_t)((i + 1) >> 8);
        out[2] = (uint8_t)((i + 1) >> 16);
    };
    std::vector<uint8_t> formatted(131072);
    memcard_format(formatted.data());
    int interrupted = 0;
    // Cut-off points from a fraction of one card write to several, even on a slow disk.
    const int delays_us[] = {300, 700, 1300, 2100, 3400, 5000, 8000, 12000, 18000, 27000, 40000, 60000};
    for (int trial = 0; trial < 12; trial++) {
        fs::path tdir = dir / ("t" + std::to_string(trial));
        sio_init();
        memcard_init_slots(tdir.c_str(), nullptr);
        fs::path file = tdir / "card1.mcd";
        ASSERT_EQ(slurp(file), formatted);
        const auto delay = std::chrono::microseconds(delays_us[trial]);
        EXPECT_EXIT(
            {
                std::thread([delay] {
                    std::this_thread::sleep_for(delay);
                    std::_Exit(0);  // as abrupt as a kill: no flush, no destructors
                }).detach();
                uint8_t data[128];
                for (uint32_t i = 0; i < 100000; i++) {
                    sector_data(i, data);
                    run(0, write_cmd((uint16_t)(kFirst + i % kSectors), data));
                }
                std::_Exit(2);
            },
            ::testing::ExitedWithCode(0), "");
        std::vector<uint8_t> img = slurp(file);
        ASSERT_EQ(img.size(), 131072u) << "trial " << trial;
        // The newest write found on the card says how many writes the file must reflect.
        uint32_t k = 0;
        for (int j = 0; j < kSectors; j++) {
            const uint8_t* p = &img[(kFirst + j) * 128];
            // A sector still as formatted was never reached. A written one cannot look like that,
            // because its filler is 0xA5.
            if (memcmp(p, &formatted[(kFirst + j) * 128], 128) == 0) continue;
            k = std::max(k, (uint32_t)(p[0] | p[1] << 8 | p[2] << 16));
        }
        std::vector<uint8_t> want = formatted;
        uint8_t data[128];
        // Replays writes 0 to k - 1 in order, so later ones replace earlier ones. For k = 20,
        // sectors 0x40 to 0x43 hold ids 17 to 20 and the other twelve hold 5 to 16.
        for (uint32_t i = 0; i < k; i++) {
            sector_data(i, data);
            memcpy(&want[(kFirst + i % kSectors) * 128], data, 128);
        }
        EXPECT_EQ(img, want) << "trial " << trial << ": torn card after " << k << " writes";
        if (k > 0) interrupted++;
    }
    // If every trial died before its first write, the comparisons above would only have seen
    // formatted cards.
    EXPECT_GT(interrupted, 0) << "no trial got as far as a sector write";
}

TEST_F(Memcard, BadChecksumAndOutOfRangeAreNotStored) {
    open_cards();
    uint8_t data[128];
    memset(data, 0x42, sizeof(data));
    std::vector<uint8_t> before = slurp(card(1));
    // The checksum is off by one, which the card reports with 'N'; an address out of range gives
    // 0xFF instead.
    EXPECT_EQ(bytes_of(run(0, write_cmd(0x100, data, 1))).back(), 'N');
    EXPECT_EQ(bytes_of(run(0, write_cmd(0x400, data))).back(), 0xFF);
    EXPECT_EQ(slurp(card(1)), before);
    std::vector<uint8_t> b = bytes_of(run(0, read_cmd(0x100)));
    // The sector still reads as formatted, so the rejected data is not in the image in memory
    // either.
    EXPECT_EQ(b[10], 0xFF);
    // The flag byte is cleared by the attempts all the same.
    EXPECT_EQ(b[1], 0x00);
}

TEST_F(Memcard, FailedFileWriteKeepsOldCardAndRetries) {
    // A card whose name leaves no room for the temporary file's suffix: every write of it
    // fails before the card file is touched.
    fs::create_directories(dir / "cards");
    // The name has 254 characters, and common file systems allow 255.
    fs::path tight = dir / "cards" / (std::string(250, 'c') + ".mcd");
    std::vector<uint8_t> before(131072);
    memcard_format(before.data());
    std::ofstream(tight, std::ios::binary).write((const char*)before.data(), 131072);
    std::string tight_s = tight.string();
    MemcardOpenSpec spec = {{tight_s.c_str(), nullptr}, {1, 0}};
    memcard_init_slots((dir / "cards").c_str(), &spec);
    ASSERT_TRUE(memcard_is_present(0));

    uint8_t data[128];
    memset(data, 0x33, sizeof(data));
    testing::internal::CaptureStderr();
    // The guest still sees success, because the image in memory took the sector. The failure shows
    // only on stderr and in the dirty flag.
    EXPECT_EQ(bytes_of(run(0, write_cmd(0x107, data))).back(), 'G');
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("memcard: cannot write"), std::string::npos) << err;
    int dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(slurp(tight), before);
    for (auto& e : fs::directory_iterator(dir / "cards")) EXPECT_EQ(e.path(), tight) << "left behind: " << e.path();

    // The image stays dirty, so the next flush writes it once the path allows.
    EXPECT_EQ(memcard_rebind_path(0, (dir / "cards" / "moved.mcd").c_str()), 0);
    memcard_flush_all();
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(slurp(dir / "cards" / "moved.mcd")[0x107 * 128], 0x33);
}

TEST_F(Memcard, SelectFallDuringReadEndsTransaction) {
    open_cards();
    const SioCardTxnRecord* txns;
    uint32_t idx;
    int open;
    // Counts are compared with this starting value, since the log may already hold records.
    uint32_t total = sio_get_card_txns(&txns, &idx, &open);
    run(0, read_cmd(0x0042));
    EXPECT_EQ(sio_get_card_txns(&txns, &idx, &open), total + 1);
    // idx is where the next record will go, so the newest is one before it. Adding kSioTxnCap
    // first keeps the unsigned index from going below 0.
    const SioCardTxnRecord& t = txns[(idx + kSioTxnCap - 1) % kSioTxnCap];
    EXPECT_EQ(t.end_kind, SIO_TXN_COMPLETED);
    EXPECT_EQ(t.byte_count, 140);
    EXPECT_EQ(t.command, 0x52);
    EXPECT_EQ(t.sector, 0x0042);

    std::vector<uint8_t> partial = read_cmd(3);
    // Stops ten bytes into the data, after the ten of the header.
    partial.resize(20);
    run(0, partial);  // select falls in the middle of the data
    EXPECT_EQ(sio_get_card_txns(&txns, &idx, &open), total + 2);
    EXPECT_EQ(txns[(idx + kSioTxnCap - 1) % kSioTxnCap].end_kind, SIO_TXN_OTHER_END);
    EXPECT_FALSE(sio_card_protocol_active());
    // The next address starts afresh, with the card's flag kept.
    std::vector<uint8_t> b = bytes_of(run(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
}

TEST_F(Memcard, SelectFallMidReadKeepsAClearedFlag) {
    // After a write the card's flag is 0; an aborted read must not bring back the fresh 0x08.
    open_cards();
    uint8_t data[128] = {};
    run(0, write_cmd(0x0010, data));
    std::vector<uint8_t> partial = read_cmd(0x0010);
    partial.resize(30);
    std::vector<uint8_t> b = bytes_of(run(0, partial));
    EXPECT_EQ(b[1], 0x00);
    b = bytes_of(run(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b, (std::vector<uint8_t>{0xFF, 0x00, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    // The other slot's card still has its own fresh flag.
    EXPECT_EQ(bytes_of(run(1, {0x81, 0x53}))[1], 0x08);
}

TEST_F(Memcard, CardReachableAfterPadSelectionEnds) {
    open_cards();
    // The trailing true keeps select low. The 0x81 arrives while the pad still owns the selection,
    // so the card must not answer until select has fallen and risen again.
    std::vector<Reply> r = run(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x81}, true);
    EXPECT_EQ(r.back(), (Reply{0xFF, false}));
    deselect();
    r = run(0, {0x81});
    EXPECT_EQ(r[0], (Reply{0xFF, true}));
}

TEST_F(Memcard, PresentationHoldDuringCardTraffic) {
    open_cards();
    psx_cycle_count = 1000;
    EXPECT_FALSE(sio_hold_present_for_card());
    std::vector<uint8_t> partial = read_cmd(1);
    // Stops two bytes into the data with select held, so the protocol stays active while the clock
    // moves.
    partial.resize(12);
    run(0, partial, true);
    EXPECT_TRUE(sio_card_protocol_active());
    EXPECT_TRUE(sio_hold_present_for_card());  // arms at 1000
    // The last cycle of the hold; it ends exactly 5644800 cycles after it was armed.
    psx_cycle_count = 1000 + 5644799;
    EXPECT_TRUE(sio_hold_present_for_card());
    psx_cycle_count = 1000 + 5644800;
    EXPECT_FALSE(sio_hold_present_for_card());  // no byte for too long
    xfer(0x00);
    EXPECT_TRUE(sio_hold_present_for_card());  // a new byte re-arms it
    deselect();
    EXPECT_FALSE(sio_card_protocol_active());
    EXPECT_FALSE(sio_hold_present_for_card());
    // The fixture does not reset this global counter, so the test puts it back itself.
    psx_cycle_count = 0;
}

TEST_F(Memcard, DebugReadBufferClipsAtEnd) {
    open_cards();
    uint8_t buf[64];
    // The image ends at 0x20000, so only 16 of the 64 bytes exist. A start at the end, or a slot
    // that does not exist, gives 0.
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x1FFF0, 64, buf), 16u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0x20000, 64, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(2, 0, 64, buf), 0u);
}

TEST_F(Memcard, RebindDirDoesNotOverwriteWithUnloadedCard) {
    fs::create_directories(dir / "cards");
    std::vector<uint8_t> junk(100, 1);
    std::ofstream(card(2), std::ios::binary).write((const char*)junk.data(), 100);
    open_cards();  // slot 1 bound but not loaded
    fs::create_directories(dir / "other");
    // A full-sized card in the new folder, filled with a value that formatting would not produce,
    // so any overwrite shows.
    std::vector<uint8_t> existing(131072, 0x77);
    std::ofstream(dir / "other" / "card2.mcd", std::ios::binary).write((const char*)existing.data(), 131072);
    EXPECT_EQ(memcard_rebind_dir((dir / "other").c_str()), 0);
    EXPECT_EQ(slurp(dir / "other" / "card2.mcd"), existing);
    // The loaded card of slot 0, in contrast, is written to the new folder.
    EXPECT_EQ(slurp(dir / "other" / "card1.mcd"), slurp(card(1)));
}

}  // namespace
