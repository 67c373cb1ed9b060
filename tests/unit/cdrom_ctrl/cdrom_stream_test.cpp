// Sector slots, the data register and DMA words, XA-ADPCM against a reference decoder,
// the channel filter, end of file, and CD audio with reports and the end of the disc.
#include <cmath>
#include <random>

#include "tests/unit/cdrom_ctrl/cd_harness.h"

using namespace cdh;

namespace {

// ---- reference XA decoder, written from the sector layout ----

struct RefHist {
    // The two previous output samples of one channel. Zeros mean a fresh start, and a test keeps
    // the same object across units, groups and sectors for as long as the decoder should carry its
    // history.
    int32_t newest = 0, older = 0;
};

int16_t ref_step(int nibble4, uint8_t param, RefHist& h) {
    static const int k0[4] = {0, 60, 115, 98};
    static const int k1[4] = {0, 0, -52, -55};
    // Ranges 13 to 15 would give a negative shift, so they count as shift 0. Range 0 shifts by 12,
    // which takes nibble 7 to 28,672.
    int range = param & 15;
    int shift = range > 12 ? 0 : 12 - range;
    int filt = (param >> 4) & 3;
    // Sign-extends four bits: 7 stays 7, 8 becomes -8 and 15 becomes -1.
    int signed4 = (nibble4 ^ 8) - 8;
    // The multiplication stands in for a left shift because the nibble may be negative, and the 32
    // rounds the filter sum before the division by 64. With param 0x1A, nibble 3, newest 100 and
    // older 0, this is 3 x 4 + ((6000 + 32) >> 6) = 12 + 94 = 106.
    long v = (long)signed4 * (1L << shift) + ((h.newest * k0[filt] + h.older * k1[filt] + 32) >> 6);
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    // The old newest must move down before it is overwritten. The clamped value is what enters the
    // history, so saturation affects the samples that follow.
    h.older = h.newest;
    h.newest = (int32_t)v;
    return (int16_t)v;
}

// One unit's 28 samples.
std::vector<int16_t> ref_unit(const uint8_t* group, int unit, RefHist& h) {
    std::vector<int16_t> out;
    for (int row = 0; row < 28; row++) {
        // After 16 header bytes come 28 rows of four bytes, and two neighbouring units share a
        // byte: the even one has the low nibble, the odd one the high. Unit 5 in row 3 is the high
        // nibble of byte 16 + 12 + 2 = 30.
        uint8_t byte = group[16 + row * 4 + unit / 2];
        out.push_back(ref_step(unit % 2 ? byte >> 4 : byte & 15, group[4 + unit], h));
    }
    return out;
}

using Frames = std::vector<std::pair<int16_t, int16_t>>;

// Walks the 18 groups of 128 bytes that follow the first 24 bytes of a raw sector. Stereo yields
// 18 x 4 x 28 = 2,016 frames and mono 18 x 8 x 28 = 4,032. Mono uses only `l` and leaves `r`
// untouched.
Frames ref_decode(const uint8_t* raw, bool stereo, RefHist& l, RefHist& r) {
    Frames f;
    for (int g = 0; g < 18; g++) {
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            for (int u = 0; u < 8; u += 2) {
                auto a = ref_unit(group, u, l);
                auto b = ref_unit(group, u + 1, r);
                for (int k = 0; k < 28; k++) f.push_back({a[k], b[k]});
            }
        } else {
            for (int u = 0; u < 8; u++)
                for (int16_t s : ref_unit(group, u, l)) f.push_back({s, s});
        }
    }
    return f;
}

// Output frame k sits at input position k x rate / 44,100.
Frames ref_resample(const Frames& in, int rate) {
    Frames out;
    // 9,408 is the longest result needed: 4,032 mono frames at 18,900 Hz. Shorter cases leave
    // through the break below, such as 2,016 frames at 37,800 Hz, which give 2,352.
    for (long k = 0; k < 9408; k++) {
        long pos = k * rate;
        long i = pos / 44100, ph = pos % 44100;
        if (i >= (long)in.size()) break;
        const auto& a = in[i];
        // The last input frame is blended with itself, so a sector is resampled without looking
        // into the next one.
        const auto& b = i + 1 < (long)in.size() ? in[i + 1] : in[i];
        // Linear interpolation whose division truncates toward zero. At 37,800 Hz, output frame 1
        // has i = 0 and ph = 37,800, six sevenths of the way from input 0 to input 1; a difference
        // of -1 there adds nothing.
        out.push_back({(int16_t)(a.first + (b.first - a.first) * ph / 44100),
                       (int16_t)(a.second + (b.second - a.second) * ph / 44100)});
    }
    return out;
}

Frames pushed_frames() {
    Frames f;
    // The pushed samples are interleaved left, right. The bound i + 1 drops an unpaired last
    // sample instead of reading past the end.
    for (size_t i = 0; i + 1 < g_pushed.size(); i += 2) f.push_back({g_pushed[i], g_pushed[i + 1]});
    return f;
}

Frames concat(Frames a, const Frames& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> xa_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                               uint32_t seed) {
    std::mt19937 rng(seed);
    uint8_t payload[2304];
    for (int g = 0; g < 18; g++) {
        uint8_t* grp = payload + 128 * g;
        // Low nibbles 0 to 15 and high nibbles 0 to 3 reach the out-of-range shifts and all four
        // filters. `ref_unit` takes its parameters from bytes 4 to 11; the other eight hold
        // unrelated random values. The order of the two draws does not matter, because expected
        // samples are decoded from the finished image.
        for (int i = 0; i < 16; i++) grp[i] = (uint8_t)((rng() % 16) | ((rng() % 4) << 4));
        for (int i = 16; i < 128; i++) grp[i] = (uint8_t)rng();
    }
    const uint8_t sub[4] = {file, channel, submode, coding};
    return raw_sector(lba, 2, sub, payload, sizeof payload);
}

constexpr uint8_t kAudio = 0x64;     // real time, form 2, audio
constexpr uint8_t kAudioEof = 0xE4;  // the same with end of file

// The images are built once for the suite and shared, so tests must only read them. Each test
// resets the fake and calls `cdrom_init` on the image it needs. `s_img` and `s_audio_img` stay in
// memory as the source of the expected values.
class CdStream : public ::testing::Test {
protected:
    static inline Scratch* s_dir = nullptr;
    static inline std::string s_raw, s_cooked, s_cue;
    static inline std::vector<uint8_t> s_img;
    static inline std::vector<uint8_t> s_audio_img;

    static void SetUpTestSuite() {
        s_dir = new Scratch;
        s_img = raw_image(30);
        // Sectors 10 and 11 are consecutive stereo on one channel, for carried history. 12 and 13
        // are half-rate mono on channels 2 and 3, 14 has the 8-bit coding, and 15 ends the file on
        // channel 2. Tests depend on these positions.
        put_sector(s_img, 10, xa_sector(10, 1, 2, kAudio, 0x01, 10));
        put_sector(s_img, 11, xa_sector(11, 1, 2, kAudio, 0x01, 11));
        put_sector(s_img, 12, xa_sector(12, 1, 2, kAudio, 0x04, 12));
        put_sector(s_img, 13, xa_sector(13, 1, 3, kAudio, 0x04, 13));
        put_sector(s_img, 14, xa_sector(14, 1, 2, kAudio, 0x11, 14));
        put_sector(s_img, 15, xa_sector(15, 1, 2, kAudioEof, 0x00, 15));
        s_raw = s_dir->file("xa.bin");
        write_file(s_raw, s_img);
        s_cooked = s_dir->file("cooked.iso");
        write_file(s_cooked, cooked_image(20));

        // Data track 0-19, audio track 2 at 20-39 (sine), audio track 3 at 40-49.
        s_audio_img = raw_image(20);
        // A sector holds 588 frames of four bytes, so this makes 30 sectors. Left and right differ
        // in pitch and amplitude, so swapped channels cannot compare equal.
        for (int k = 0; k < 30 * 588; k++) {
            int16_t l = (int16_t)std::lround(12000.0 * std::sin(2 * M_PI * 441.0 * k / 44100.0));
            int16_t r = (int16_t)std::lround(-8000.0 * std::sin(2 * M_PI * 882.0 * k / 44100.0));
            s_audio_img.push_back((uint8_t)(l & 0xFF));
            // The cast to unsigned comes before the shift so that a negative sample gives its
            // plain high byte: -2 is stored as FE FF.
            s_audio_img.push_back((uint8_t)((uint16_t)l >> 8));
            s_audio_img.push_back((uint8_t)(r & 0xFF));
            s_audio_img.push_back((uint8_t)((uint16_t)r >> 8));
        }
        write_file(s_dir->file("audio.bin"), s_audio_img);
        // The cue sheet names audio.bin without a path, so both files have to sit in the same
        // directory.
        s_cue = s_dir->file("audio.cue");
        std::ofstream(s_cue) << "FILE \"audio.bin\" BINARY\n"
                                "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n"
                                "  TRACK 03 AUDIO\n    INDEX 01 00:00:40\n";
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { reset_fake(); }
    void TearDown() override { cdrom_set_links(nullptr); }

    static const uint8_t* raw_at(uint32_t lba) { return &s_img[lba * 2352]; }

    // Reads `n` sectors from `lba` at the mode's native timing and pauses.
    void read_sectors(int lba, int n, bool ack_each = true) {
        setloc(lba);
        issue(0x06);
        for (int i = 0; i < n; i++) {
            // The first sector takes two single-speed periods and each later one takes one. The
            // drive is still reading on return; a test that wants it stopped issues 0x09 itself.
            run(i == 0 ? 903168 : 451584);
            // A decoded audio sector raises no flag, so there may be nothing to acknowledge. With
            // `ack_each` false, a raised flag stays pending for the test to inspect.
            if (ack_each && flag()) ack();
        }
    }
    std::vector<uint8_t> dma_all() {
        std::vector<uint8_t> out;
        reg_write(0, 0);
        reg_write(3, 0x80);
        uint32_t words = cdrom_dma_sector_word_count();
        // Stops early if the drive runs out of data, which the size check below then reports. The
        // final ready check covers the opposite case, data left over after the announced word
        // count.
        for (uint32_t i = 0; i < words && cdrom_dma_ready(); i++) {
            uint32_t w = cdrom_dma_read();
            for (int b = 0; b < 4; b++) out.push_back((uint8_t)(w >> (8 * b)));
        }
        EXPECT_EQ(out.size(), 4u * words);
        EXPECT_EQ(cdrom_dma_ready(), 0);
        return out;
    }
};

TEST_F(CdStream, SlotSizesByModeAndImageKind) {
    struct Row {
        const char* name;
        bool cooked;
        uint8_t mode;
        uint32_t words, bytes;
    };
    // The whole-sector sizes follow from the image: raw gives 2352 - 12 = 2,340 bytes, or 585
    // words, and cooked gives a 12-byte built header plus 2,048, or 515 words.
    const Row rows[] = {
        {"raw 2048", false, 0x00, 512, 2048},
        {"raw whole sector", false, 0x20, 585, 2340},
        {"cooked 2048", true, 0x00, 512, 2048},
        {"cooked whole sector", true, 0x20, 515, 2060},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_fake();
        cdrom_init(r.cooked ? s_cooked.c_str() : s_raw.c_str());
        issue(0x0E, {r.mode});
        setloc(3);
        issue(0x06);
        ASSERT_NE(wait_flag(2000000), 0u);
        EXPECT_EQ(cdrom_dma_sector_word_count(), r.words);
        std::vector<uint8_t> expect;
        if (r.mode & 0x20) {
            if (r.cooked) {
                expect = {0x00, 0x02, 0x03, 0x02};  // built header of block 3, mode 2
                // Zero-fills the eight bytes between the four-byte header and the user data.
                expect.resize(12, 0);
                for (uint32_t i = 0; i < 2048; i++) expect.push_back(data_byte(3, i));
            } else {
                expect.assign(raw_at(3) + 12, raw_at(3) + 2352);
            }
        } else {
            for (uint32_t i = 0; i < 2048; i++) expect.push_back(data_byte(3, i));
        }
        expect.resize(r.words * 4, 0);
        auto got = dma_all();
        got.resize(r.bytes);
        expect.resize(r.bytes);
        EXPECT_EQ(got, expect);
        ack();
    }
}

TEST_F(CdStream, DataRegisterNeedsRequestBitAndRewindsWhenItClears) {
    cdrom_init(s_raw.c_str());
    setloc(4);
    issue(0x06);
    wait_flag(2000000);
    reg_write(0, 0);
    EXPECT_EQ(reg_read(2), 0);  // request bit clear: nothing, slot untouched
    EXPECT_EQ(reg_read(0) & 0x40, 0);
    reg_write(3, 0x80);
    EXPECT_EQ(reg_read(0) & 0x40, 0x40);
    EXPECT_EQ(reg_read(2), data_byte(4, 0));
    EXPECT_EQ(reg_read(2), data_byte(4, 1));
    reg_write(3, 0x00);
    reg_write(3, 0x80);
    EXPECT_EQ(reg_read(2), data_byte(4, 0));
    // DMA and the data register share one read position. Byte 0 has just been read through the
    // register, so the word starts at byte 1, with the earliest byte lowest.
    EXPECT_EQ(cdrom_dma_read(), (uint32_t)data_byte(4, 1) | (uint32_t)data_byte(4, 2) << 8 |
                                    (uint32_t)data_byte(4, 3) << 16 | (uint32_t)data_byte(4, 4) << 24);
}

TEST_F(CdStream, PauseThenReadRestartsAtTheLastSetlocTarget) {
    cdrom_init(s_raw.c_str());
    read_sectors(5, 3);
    EXPECT_EQ(cdrom_get_delivered_lba(), 7);
    issue(0x09);
    wait_flag(10000000);
    ack();
    // No new Setloc precedes this read, so it must start at 5 again and not at 8, the block after
    // the last one delivered.
    issue(0x06);
    wait_flag(2000000);
    EXPECT_EQ(cdrom_get_delivered_lba(), 5);
    EXPECT_EQ(dma_all()[0], data_byte(5, 0));
}

TEST_F(CdStream, PositionCommandsWhileReading) {
    cdrom_init(s_raw.c_str());
    EXPECT_EQ(issue(0x10).second, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}));  // nothing read yet
    read_sectors(3, 1);
    EXPECT_EQ(issue(0x10).second, (std::vector<uint8_t>{0x00, 0x02, 0x03, 0x02, 0x00, 0x00, 0x08, 0x00}));
    // 0x10 above describes sector 3, the one just read, while 0x11 gives the position after it:
    // block 4, as 00:00:04 within track 1 and 00:02:04 absolute.
    EXPECT_EQ(issue(0x11).second, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x04, 0x00, 0x02, 0x04}));
}

TEST_F(CdStream, XaStereoSectorsMatchTheReferenceAndKeepHistory) {
    cdrom_init(s_raw.c_str());
    issue(0x0E, {0x40});
    read_sectors(10, 2);
    RefHist l, r;
    Frames a = ref_resample(ref_decode(raw_at(10), true, l, r), 37800);
    // Reuses `l` and `r` as sector 10 left them. Fresh histories here would expect a restart at
    // the sector boundary.
    Frames b = ref_resample(ref_decode(raw_at(11), true, l, r), 37800);
    ASSERT_EQ(a.size(), 2352u);
    EXPECT_EQ(pushed_frames(), concat(a, b));
    EXPECT_EQ(flag(), 0);  // decoded sectors are not announced
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
}

TEST_F(CdStream, XaMonoHalfRateSectorMatchesTheReference) {
    cdrom_init(s_raw.c_str());
    issue(0x0E, {0x40});
    read_sectors(12, 1);
    RefHist l, r;
    Frames a = ref_resample(ref_decode(raw_at(12), false, l, r), 18900);
    ASSERT_EQ(a.size(), 9408u);
    EXPECT_EQ(pushed_frames(), a);
}

TEST_F(CdStream, ChannelFilterDropsOtherChannelsAndWithholdsUndecodable) {
    cdrom_init(s_raw.c_str());
    issue(0x0E, {0x48});
    issue(0x0D, {0x01, 0x02});
    // Flags are left unacknowledged so that one raised by any of the three sectors is still
    // visible below.
    read_sectors(12, 3, false);  // mono ch 2, mono ch 3, 8-bit ch 2
    RefHist l, r;
    EXPECT_EQ(pushed_frames(), ref_resample(ref_decode(raw_at(12), false, l, r), 18900));
    EXPECT_EQ(flag(), 0);  // nothing delivered
    run(451584);           // sector 15: end of file on the filtered channel
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x22}));
}

TEST_F(CdStream, WithoutFilterOtherChannelsDecodeWithFreshHistory) {
    cdrom_init(s_raw.c_str());
    issue(0x0E, {0x40});
    read_sectors(12, 2);
    // Separate histories, because sectors 12 and 13 are on different channels and the second must
    // not inherit the first's samples.
    RefHist l1, r1, l2, r2;
    Frames a = ref_resample(ref_decode(raw_at(12), false, l1, r1), 18900);
    Frames b = ref_resample(ref_decode(raw_at(13), false, l2, r2), 18900);
    EXPECT_EQ(pushed_frames(), concat(a, b));
    size_t before = g_pushed.size();
    run(451584);  // the 8-bit sector: not decodable, delivered as data
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(g_pushed.size(), before);
}

TEST_F(CdStream, EndOfFileWithAutoPauseStopsAndAnswersAfterAcknowledge) {
    cdrom_init(s_raw.c_str());
    issue(0x0E, {0x42});
    setloc(15);
    // `command` is used here, not `issue`, so that the first answer still occupies the flag when
    // sector 15 ends the file. The end-of-file INT4 then has to wait, and appears one cycle after
    // the acknowledge.
    command(0x06);  // INT3 left pending
    run(903168);
    EXPECT_EQ(cdrom_data_read_active(), 0);
    EXPECT_EQ(flag(), 3);
    ack();
    run(1);
    EXPECT_EQ(flag(), 4);
}

TEST_F(CdStream, VolumeMatrixAppliesAfterTheApplyBit) {
    cdrom_init(s_raw.c_str());
    reg_write(0, 2);
    reg_write(2, 0x40);  // left to left: half
    reg_write(3, 0x80);  // left to right: unity
    reg_write(0, 3);
    reg_write(1, 0x00);  // right to right: off
    reg_write(2, 0x00);  // right to left: off
    reg_write(3, 0x20);  // apply
    issue(0x0E, {0x40});
    read_sectors(10, 1);
    RefHist l, r;
    Frames a = ref_resample(ref_decode(raw_at(10), true, l, r), 37800);
    for (auto& f : a) {
        // Left is saved first because both outputs derive from it. A sample of 1,001 gives (1001 x
        // 64) >> 7 = 500 on the left and 1,001 on the right.
        int16_t left = f.first;
        f = {(int16_t)((left * 0x40) >> 7), left};
    }
    EXPECT_EQ(pushed_frames(), a);
}

// ---- CD audio ----

Frames audio_frames(const std::vector<uint8_t>& img, uint32_t from, uint32_t to) {
    Frames f;
    // Covers blocks `from` up to but not including `to`. Narrowing to 16 bits restores the sign:
    // bytes FE FF combine to 65,534 and become -2.
    for (uint32_t b = from * 2352; b < to * 2352; b += 4)
        f.push_back({(int16_t)(img[b] | img[b + 1] << 8), (int16_t)(img[b + 2] | img[b + 3] << 8)});
    return f;
}

TEST_F(CdStream, PlayFillsTheRingWithTheTrackAndEndsWithInt4) {
    cdrom_init(s_cue.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(issue(0x13).second, (std::vector<uint8_t>{0x02, 0x01, 0x03}));
    // Track 2 starts at block 20, which is 00:02:20 with the two-second offset; the reply carries
    // only minute and second.
    EXPECT_EQ(issue(0x14, {0x02}).second, (std::vector<uint8_t>{0x02, 0x00, 0x02}));
    auto [f, bytes] = issue(0x03, {0x02});
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x82}));
    uint64_t end = wait_flag(40 * 451584);
    ASSERT_NE(end, 0u);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
    // Playback runs on through track 3, and the INT4 comes at the end of the disc, not at the end
    // of track 2.
    EXPECT_EQ(pushed_frames(), audio_frames(s_audio_img, 20, 50));
}

TEST_F(CdStream, ReportModeGivesInt1EveryTenthSector) {
    cdrom_init(s_cue.c_str());
    issue(0x0E, {0x04});
    issue(0x03, {0x02});
    std::vector<std::vector<uint8_t>> reports;
    for (int i = 0; i < 25; i++) {
        if (!wait_flag(451584 * 40)) break;
        // The INT4 at the end of the disc leaves the loop here, after the reports for blocks 20,
        // 30 and 40.
        if (flag() != 1) break;
        reports.push_back(response());
        ack();
    }
    ASSERT_GE(reports.size(), 3u);
    auto peak_of = [&](uint32_t lba) {
        int p = 0;
        // The expected peak is the largest absolute left sample of the reported block, appended
        // low byte first after the six position bytes.
        for (auto& fr : audio_frames(s_audio_img, lba, lba + 1)) p = std::max(p, std::abs((int)fr.first));
        return std::vector<uint8_t>{(uint8_t)(p & 0xFF), (uint8_t)(p >> 8)};
    };
    auto expect = [&](uint32_t lba, std::vector<uint8_t> head) {
        auto pk = peak_of(lba);
        head.insert(head.end(), pk.begin(), pk.end());
        return head;
    };
    // Block 20 = 00:02:20 (tens even: absolute); 30 = sector 30 of second 2 (odd: relative 10
    // sectors into track 2); 40 = start of track 3 (absolute).
    EXPECT_EQ(reports[0], expect(20, {0x82, 0x02, 0x01, 0x00, 0x02, 0x20}));
    EXPECT_EQ(reports[1], expect(30, {0x82, 0x02, 0x01, 0x00, 0x80, 0x10}));
    EXPECT_EQ(reports[2], expect(40, {0x82, 0x03, 0x01, 0x00, 0x02, 0x40}));
}

TEST_F(CdStream, GetlocPFollowsCdAudioAndMuteSilences) {
    cdrom_init(s_cue.c_str());
    issue(0x0B);  // Mute
    issue(0x03, {0x02});
    run(451584 * 5);  // blocks 20-24 played; 25 is next
    EXPECT_EQ(issue(0x11).second, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00, 0x05, 0x00, 0x02, 0x25}));
    // Muting still pushes samples: five sectors of 588 stereo frames, all zero, so the output
    // keeps its length.
    EXPECT_EQ(g_pushed, std::vector<int16_t>(5 * 588 * 2, 0));
}

TEST_F(CdStream, PlayWithoutTrackStartsAtTheSetlocTarget) {
    cdrom_init(s_cue.c_str());
    setloc(45);
    issue(0x03);
    // Blocks 45 to 49 take five periods, so ten leave room for the INT4 at the end of the disc.
    uint64_t end = wait_flag(10 * 451584);
    ASSERT_NE(end, 0u);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(pushed_frames(), audio_frames(s_audio_img, 45, 50));
}

}  // namespace
