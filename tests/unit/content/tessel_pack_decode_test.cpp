// The Tessel pack's decode worker: requests, the queue and record limits, leases, failed files
// and the byte budget.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/content/tessel_test_util.h"

namespace {

using tessel_test::PackTest;

// The hash in the name is i + 1, padded to sixteen digits, so files sort in the order of i and
// entry i gets the id i + 1. For example, entry_name(9) ends its hash in 000A and is asked for as
// id 10.
std::string entry_name(int i) {
    char name[96];
    std::snprintf(name, sizeof name, "texupload-C16-%016X-64x64-0-0-64x64", unsigned(i + 1));
    return name;
}

class TesselDecodeTest : public PackTest {
protected:
    // Asks until the answer is not 0 (the worker has published), for at most 20 s.
    int request_until_done(uint64_t id) {
        // A steady clock keeps the limit free of changes to the system time. On a timeout the
        // result is still 0, so the caller's comparison with 1 or -1 fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int r = 0;
        // Each pass makes a new request rather than just looking at a state. A request turned away
        // by a full queue is therefore queued by a later pass, which the queue test relies on for
        // id 33.
        while ((r = tessel_texture_pack_request_decode(pack_, id)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return r;
    }
    // The worker shares this queue, so its size is read under the worker's mutex. The number stays
    // put only while the worker is held up, as behind the gate below.
    size_t waiting() {
        PsxMutexGuard lock(&pack_->worker.mutex);
        return pack_->worker.decode_requests.size();
    }
};

TEST_F(TesselDecodeTest, AFirstRequestQueuesALaterOneLeases) {
    std::vector<uint8_t> rgba;
    // Red counts 0 to 23 and green 100 to 123, so swapped texels, rows or channels would all show
    // in the comparison.
    for (int i = 0; i < 6 * 4; ++i) rgba.insert(rgba.end(), {uint8_t(i), uint8_t(100 + i), 7, 255});
    add_file(entry_name(0) + ".png", content_test::png_rgba(6, 4, rgba));
    open();
    EXPECT_EQ(pack_->worker.thread, nullptr) << "no worker before it is needed";
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 1), 0);
    EXPECT_NE(pack_->worker.thread, nullptr);
    ASSERT_EQ(request_until_done(1), 1);
    TesselTexturePixels px{};
    ASSERT_EQ(tessel_texture_pack_acquire_decoded(pack_, 1, &px), 1);
    EXPECT_EQ(px.width, 6u);
    EXPECT_EQ(px.height, 4u);
    // 6 texels of 4 bytes make 24, so rows follow each other without padding. The flat comparison
    // of all 96 bytes depends on that.
    EXPECT_EQ(px.stride, 24u);
    EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + rgba.size()), rgba);
    EXPECT_EQ(info().decoded_images, 1u);
    EXPECT_EQ(info().decoded_bytes, rgba.size());

    // The lease outlives the pack.
    tessel_texture_pack_destroy(pack_);
    // The pack is gone, and the fixture must not be left with a pointer to it.
    pack_ = nullptr;
    // Byte 4 is the red of the second texel, which was filled with 1.
    EXPECT_EQ(px.pixels[4], 1);
    tessel_texture_pixels_release(&px);
    EXPECT_EQ(px.pixels, nullptr);
    tessel_texture_pixels_release(&px);  // an empty record: nothing
    tessel_texture_pixels_release(nullptr);
}

TEST_F(TesselDecodeTest, Refusals) {
    add_file(entry_name(0) + ".png", content_test::png_solid(2, 2, 1, 2, 3));
    open();
    EXPECT_EQ(tessel_texture_pack_request_decode(nullptr, 1), -1);
    // Ids start at 1: 0 names no entry, and 2 is past the end of a pack with one file.
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 0), -1);
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 2), -1);
    TesselTexturePixels px{};
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(pack_, 1, &px), 0) << "not requested";
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(pack_, 1, nullptr), -1);
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(nullptr, 1, &px), -1);

    // The limit is taken from the config when a pack is opened, hence the second open(). A budget
    // of 0 refuses at the request, before a worker is started.
    config("MaxReplacementCacheVRAMUsage: 0\n");
    open();
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 1), -1) << "decoding switched off";
    EXPECT_EQ(pack_->worker.thread, nullptr) << "and nothing started";
}

TEST_F(TesselDecodeTest, FilesThatGiveNoImage) {
    add_file(entry_name(0) + ".png");  // empty
    std::vector<uint8_t> big(67108865, 0);
    const std::vector<uint8_t> png = content_test::png_solid(2, 2, 1, 2, 3);
    // A valid PNG at the front leaves the size, 64 MiB and one byte, as the only reason to refuse
    // the file. The same bytes less one are accepted as id 3, so the limit itself is still
    // allowed.
    std::copy(png.begin(), png.end(), big.begin());
    add_file(entry_name(1) + ".png", big);
    big.pop_back();
    add_file(entry_name(2) + ".png", big);  // 64 MiB: read, and a valid PNG with trailing bytes
    add_file(entry_name(3) + ".png", content_test::png_raw(2, 2, 8, 6, 0, {1, 2, 3, 4, 5}));  // no zlib stream
    open();
    EXPECT_EQ(request_until_done(1), -1) << "an empty file";
    EXPECT_EQ(request_until_done(2), -1) << "67,108,865 bytes";
    EXPECT_EQ(request_until_done(3), 1) << "67,108,864 bytes";
    EXPECT_EQ(request_until_done(4), -1) << "a corrupt image";
    TesselTexturePixels px{};
    // The failure stays on record: both calls answer -1 at once, without the polling loop.
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(pack_, 4, &px), -1);
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 4), -1) << "not tried again";
}

TEST_F(TesselDecodeTest, LoweringTheBudgetEvictsTheOldest) {
    // Each image takes 8 x 8 x 4 = 256 bytes, 768 in total. The red value 10 + i tells them apart.
    for (int i = 0; i < 3; ++i) add_file(entry_name(i) + ".png", content_test::png_solid(8, 8, uint8_t(10 + i), 0, 0));
    open();
    for (uint64_t id = 1; id <= 3; ++id) ASSERT_EQ(request_until_done(id), 1);
    TesselTexturePixels held{};
    // Acquiring counts as a use, so the order from oldest to newest becomes 2, 3, 1. A budget of
    // 512 bytes then drops id 2 alone.
    ASSERT_EQ(tessel_texture_pack_acquire_decoded(pack_, 1, &held), 1);  // now the newest use
    tessel_texture_pack_set_decode_budget(pack_, 2 * 256);
    EXPECT_EQ(info().decoded_bytes, 2u * 256);
    EXPECT_EQ(info().decode_evictions, 1u);
    TesselTexturePixels px{};
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(pack_, 2, &px), 0) << "the oldest went";
    EXPECT_EQ(tessel_texture_pack_acquire_decoded(pack_, 3, &px), 1);
    tessel_texture_pixels_release(&px);
    // A budget of 0 empties the cache, yet the lease keeps its own hold on the pixels of id 1.
    tessel_texture_pack_set_decode_budget(pack_, 0);
    EXPECT_EQ(info().decoded_bytes, 0u);
    EXPECT_EQ(held.pixels[0], 10) << "a held image stays valid";
    tessel_texture_pixels_release(&held);
    tessel_texture_pack_set_decode_budget(nullptr, 5);
}

TEST_F(TesselDecodeTest, AnImageLargerThanTheBudgetFails) {
    add_file(entry_name(0) + ".png", content_test::png_solid(8, 8, 1, 0, 0));
    open();
    // The image decodes to 256 bytes, one more than allowed. It has to end as a failure, since an
    // answer that stayed 0 would be asked for again until the timeout.
    tessel_texture_pack_set_decode_budget(pack_, 255);
    EXPECT_EQ(request_until_done(1), -1);
}

// A PNG encoder that holds the worker in its first dump until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // The worker sets the first flag and the test sets the second, both under m. The one condition
    // variable signals in both directions.
    bool entered = false, open = false;
} g_gate;

int gated_png(FILE* f, const uint8_t* px, uint32_t w, uint32_t h, uint32_t channels) {
    std::unique_lock<std::mutex> lock(g_gate.m);
    g_gate.entered = true;
    g_gate.cv.notify_all();
    // Waiting gives up the mutex, so the test can read and set the flags meanwhile. Once the gate
    // is open, later dumps pass straight through.
    g_gate.cv.wait(lock, [] { return g_gate.open; });
    // A real PNG is still written, so the flush at the end of the test can report success.
    return png_write_channels(f, px, w, h, channels);
}

void open_gate() {
    {
        // The lock ends before the notification, so the woken worker need not wait for it. A
        // second call, as from Opener after the explicit one, changes nothing.
        std::lock_guard<std::mutex> lock(g_gate.m);
        g_gate.open = true;
    }
    g_gate.cv.notify_all();
}

TEST_F(TesselDecodeTest, TheQueueHoldsThirtyTwoRequests) {
    for (int i = 0; i < 40; ++i) add_file(entry_name(i) + ".png", content_test::png_solid(2, 2, 9, 9, 9));
    open();
    // The gate is global and outlives a test, so it is shut again before the encoder that uses it
    // is installed.
    g_gate.entered = g_gate.open = false;
    const TesselTexturePackLinks links = {.png_write = gated_png};
    tessel_texture_pack_set_links(&links);
    // Whatever happens below, the worker is let go before the pack is destroyed.
    struct Opener {
        // A destructor also runs when an ASSERT leaves the test early. Without it the worker would
        // wait at the gate for ever.
        ~Opener() { open_gate(); }
    } opener;
    // A dump for the worker to be busy with.
    ASSERT_EQ(upload(64, 0, 16, 16), 1);
    const HdTextureDrawQuery q = tessel_test::query(vram_, 64, 0, 0, 0, 63, 0, 15);
    ASSERT_EQ(tessel_texture_pack_dump_draw(pack_, &q, 0, error_, sizeof error_), 1) << error_;
    // A checkpoint hands the dump to the worker and returns while the gate is still shut. A flush
    // here would wait for the dump and never come back.
    ASSERT_EQ(tessel_texture_pack_checkpoint_dumps(pack_, error_, sizeof error_), 1) << error_;
    {
        std::unique_lock<std::mutex> lock(g_gate.m);
        // Until the worker is inside the encoder it could still take decode requests, and the
        // count of 32 would not hold.
        ASSERT_TRUE(g_gate.cv.wait_for(lock, std::chrono::seconds(20), [] { return g_gate.entered; }));
    }
    for (uint64_t id = 1; id <= 32; ++id) EXPECT_EQ(tessel_texture_pack_request_decode(pack_, id), 0);
    EXPECT_EQ(waiting(), 32u);
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 33), 0);
    EXPECT_EQ(waiting(), 32u) << "the 33rd is not queued";
    {
        PsxMutexGuard lock(&pack_->worker.mutex);
        // The refused request leaves no record either, so a later one starts afresh.
        EXPECT_EQ(pack_->worker.decodes.count(33), 0u);
    }
    open_gate();
    EXPECT_EQ(request_until_done(32), 1);
    EXPECT_EQ(request_until_done(33), 1) << "asked again later, it is queued";
    EXPECT_EQ(tessel_texture_pack_flush_dumps(pack_, error_, sizeof error_), 1) << error_;
}

TEST_F(TesselDecodeTest, AFullRecordMapWithNothingFinishedQueuesNothing) {
    for (int i = 0; i < 2; ++i) add_file(entry_name(i) + ".png", content_test::png_solid(2, 2, 9, 9, 9));
    open();
    {
        PsxMutexGuard lock(&pack_->worker.mutex);
        // Ids 1000 to 1511 make 512 records, enough to fill the map. They match no entry and are
        // not in the queue, so the worker never finishes them.
        for (uint64_t id = 1000; id < 1512; ++id) pack_->worker.decodes[id].state = TESSEL_DECODING;
    }
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 1), 0);
    EXPECT_EQ(pack_->worker.decodes.count(1), 0u);
    {
        PsxMutexGuard lock(&pack_->worker.mutex);
        // A failed record counts as finished, so it may be replaced.
        pack_->worker.decodes[1000].state = TESSEL_FAILED;
    }
    EXPECT_EQ(tessel_texture_pack_request_decode(pack_, 1), 0);
    EXPECT_EQ(request_until_done(1), 1) << "a finished record made room";
    PsxMutexGuard lock(&pack_->worker.mutex);
    // Room came from removing the finished record, not from letting the map grow.
    EXPECT_EQ(pack_->worker.decodes.count(1000), 0u);
}

}  // namespace
