// The HD-texture session: set-up and its refusals, tracking carried over a reload, the residency
// blob, uploads reaching both packs, remembered uploads and restaging, the per-draw query and
// image, and images composed from hand-made Tessel parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "content/gpu_hd_session.h"
#include "content/gpu_hd_textures.h"
#include "content/hd_texture_pack_internal.h"
#include "tests/unit/content/content_test_util.h"
#include "tests/unit/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using content_test::crc_words;
using content_test::png_solid;
using content_test::write_file;

// ---- the neighbours, answered by the test ----

struct FakeRenderer {
    // last_mode starts at -1, which neither switch position uses, so a mode that was never set can
    // be told from one set to 0.
    int modes = 0, last_mode = -1, clears = 0;
    std::vector<std::string> syncs;
    // What texture_cached answers: while this is false it reports no texture and leaves the
    // caller's sizes alone.
    bool cached = false;
    int cached_w = 0, cached_h = 0;
} g_renderer;

struct FakeImage {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// Both the script and the log of the fake pack: a test sets the parts, images and results to be
// answered, and the callbacks below count and record what the session asks. SetUp replaces the
// whole object, so nothing carries over between tests.
struct FakeTessel {
    std::vector<TesselTextureMatch> parts;  // what every draw matches
    std::vector<FakeImage> images;          // by entry id - 1; empty: not decoded yet
    // Copied at each match, so a test can see the bounds after the texture window was applied to
    // them.
    HdTextureDrawQuery last_query{};
    int match_calls = 0;
    std::vector<std::vector<uint32_t>> uploads;  // x, y, w, h of each tracked upload
    int copies_tracked = 0;
    int dump_result = 0;
    std::string dump_message;
    int dump_calls = 0;
    // A negative value makes flush_dumps fail with the text "flush failed".
    int flush_result = 1;
    int resets = 0;
    int begin_copy_result = 0, end_copy_result = 0;
    int invalidates = 0;
    std::vector<std::vector<uint32_t>> named;  // x, y, w, h of uploads whose content an entry names
    uint64_t budget = 64u << 20;
    int requests = 0;
} g_tessel;

// All four numbers must be equal; a rectangle that merely overlaps or lies inside a named one does
// not count.
bool named_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    for (const auto& r : g_tessel.named)
        if (r == std::vector<uint32_t>{x, y, w, h}) return true;
    return false;
}

// Its address serves as the pack handle that create gives out. The callbacks ignore the handle and
// work on g_tessel, so the object behind it is never read, and every session made in a test sees
// the same fake state.
char g_tessel_object;

// Lambdas at namespace scope cannot capture, so these reach the test's state through the global
// g_renderer.
const GpuHdRendererLinks kRenderer = {
    .set_mode = [](int on) { ++g_renderer.modes, g_renderer.last_mode = on; },
    .clear_cache = [] { ++g_renderer.clears; },
    .render_thread_sync = [](const char* label) { g_renderer.syncs.push_back(label); },
    .texture_cached =
        [](uint64_t, uint64_t, int* w, int* h) {
            if (!g_renderer.cached) return 0;
            *w = g_renderer.cached_w;
            *h = g_renderer.cached_h;
            return 1;
        },
};

const GpuHdTesselLinks kTessel = {
    .create =
        [](const char* root, TesselTexturePack** out, char* error, size_t size) {
            *out = reinterpret_cast<TesselTexturePack*>(&g_tessel_object);
            return 1;
        },
    .destroy = [](TesselTexturePack*) {},
    .get_info = [](const TesselTexturePack*, TesselTexturePackInfo* out) { *out = TesselTexturePackInfo{"", ""}; },
    .linear_filter = [](const TesselTexturePack*) { return 0; },
    .track_upload =
        [](TesselTexturePack*, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t*, uint64_t) {
            // Records the rectangle as the session passes it on, after any wrapping into video
            // memory; the pixel words are ignored.
            g_tessel.uploads.push_back({x, y, w, h});
            return 1;
        },
    .invalidate = [](TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t) { ++g_tessel.invalidates; },
    .reset_tracking = [](TesselTexturePack*) { ++g_tessel.resets; },
    .begin_copy = [](TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint16_t*,
                     uint64_t) { return g_tessel.begin_copy_result; },
    .end_copy = [](TesselTexturePack*, const uint16_t*, uint64_t) { return g_tessel.end_copy_result; },
    .copy_tracking = [](TesselTexturePack*, const TesselTexturePack*) { return ++g_tessel.copies_tracked, 1; },
    .match_parts =
        [](TesselTexturePack*, const HdTextureDrawQuery* q, int, TesselTextureMatch* out, int capacity, int* count) {
            // The count is written before either early return. The results are 0 for no match, -1
            // when the caller's array is too small for all parts, and 1 once they are copied.
            ++g_tessel.match_calls;
            g_tessel.last_query = *q;
            *count = int(g_tessel.parts.size());
            if (g_tessel.parts.empty()) return 0;
            if (*count > capacity) return -1;
            std::memcpy(out, g_tessel.parts.data(), g_tessel.parts.size() * sizeof *out);
            return 1;
        },
    .request_decode =
        [](TesselTexturePack*, uint64_t id) {
            // Entry ids start at 1, so id n is images[n - 1]. A request only reports whether
            // pixels are there and never produces them: a test plays the decoder by filling
            // g_tessel.images itself.
            ++g_tessel.requests;
            return id >= 1 && id <= g_tessel.images.size() && !g_tessel.images[id - 1].rgba.empty() ? 1 : 0;
        },
    .acquire_decoded =
        [](TesselTexturePack*, uint64_t id, TesselTexturePixels* out) {
            *out = TesselTexturePixels{};
            // The test for 0 must come first, because id - 1 would otherwise wrap to a huge index.
            if (id == 0 || id > g_tessel.images.size() || g_tessel.images[id - 1].rgba.empty()) return 0;
            // The pixels handed out point into g_tessel.images and are not copied, so a test
            // should release its image before it replaces or clears that list.
            const FakeImage& img = g_tessel.images[id - 1];
            *out = TesselTexturePixels{img.rgba.data(), img.w, img.h, uint64_t(img.w) * 4, nullptr};
            return 1;
        },
    .pixels_release = [](TesselTexturePixels* p) { *p = TesselTexturePixels{}; },
    .dump_draw =
        [](TesselTexturePack*, const HdTextureDrawQuery*, int, char* message, size_t size) {
            ++g_tessel.dump_calls;
            std::snprintf(message, size, "%s", g_tessel.dump_message.c_str());
            return g_tessel.dump_result;
        },
    .flush_dumps =
        [](TesselTexturePack*, char* message, size_t size) {
            std::snprintf(message, size, "%s", g_tessel.flush_result < 0 ? "flush failed" : "");
            return g_tessel.flush_result;
        },
    .hash_words_le = [](const uint16_t* w, uint64_t n) { return uint64_t(crc_words(std::vector<uint16_t>(w, w + n))); },
    .hash_rect = [](const uint16_t*, uint64_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // Packs x, y, w and h into 16 bits each, lowest first, so that a hash can be turned back
        // into its rectangle. {64, 0, 16, 16} gives 0x0010001000000040.
        return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
    },
    // The hash above is the rectangle itself.
    .names_upload =
        [](const TesselTexturePack*, uint64_t hash, uint32_t w, uint32_t h) {
            // x and y are unpacked from the low half of the hash, while the size comes from the
            // arguments.
            return named_rect(uint32_t(hash & 0xFFFF), uint32_t(hash >> 16 & 0xFFFF), w, h) ? 1 : 0;
        },
    .newest_upload_named =
        [](const TesselTexturePack*, uint32_t rect[4]) {
            // Looks at the last recorded upload alone, and writes the rectangle only when that
            // upload is named.
            if (g_tessel.uploads.empty()) return 0;
            const std::vector<uint32_t>& u = g_tessel.uploads.back();
            if (!named_rect(u[0], u[1], u[2], u[3])) return 0;
            std::copy(u.begin(), u.end(), rect);
            return 1;
        },
    .decode_budget = [](const TesselTexturePack*) { return g_tessel.budget; },
};

FakeImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    FakeImage img{w, h, {}};
    for (uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, a});
    return img;
}

// Makes a part that is visible over its whole placement; a test that needs a clipped part changes
// the visible fields afterwards. Positions and sizes are in texels, and the scale of a replacement
// follows from its image: 32 pixels over 16 texels is a scale of 2.
TesselTextureMatch part(uint64_t id, int32_t x, int32_t y, uint16_t w, uint16_t h, uint8_t st = 0) {
    TesselTextureMatch m{};
    m.key.st = st;
    m.entry_id = id;
    m.path = "";
    m.placement_x = m.visible_x = x;
    m.placement_y = m.visible_y = y;
    m.placement_w = m.visible_w = w;
    m.placement_h = m.visible_h = h;
    return m;
}

// Gives each test fresh fakes, known video memory and a scratch folder, and leaves it to the test
// to start a session with configure. The session itself lives in the global g_hd_session, so it
// has to be shut down after each test.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        g_renderer = FakeRenderer{};
        g_tessel = FakeTessel{};
        // The links and the video memory are put in place before any test can configure a session.
        gpu_hd_textures_set_renderer_links(&kRenderer);
        gpu_hd_textures_set_tessel_links(&kTessel);
        // Neighbouring halfwords differ by 7, so small rectangles at different places mostly have
        // different content and CRCs. The values repeat after 65,536 halfwords, which is 64 lines:
        // the same rectangle 64 lines further down has the same content.
        for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(0x1234 + i * 7);
        gpu_hd_textures_set_vram(vram_.data());
        // DumpSwitchAndDumpErrors ends with dumps suppressed, so the setting is cleared here for
        // whichever test comes next.
        gpu_hd_textures_suppress_dumps(0);
    }
    void TearDown() override {
        // Shutdown goes first because it still calls the renderer, to set mode 0, and so needs the
        // links that are removed after it.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        gpu_hd_textures_set_tessel_links(nullptr);
        gpu_hd_textures_set_renderer_links(nullptr);
    }
    int configure(const fs::path& root, int rep = 1, int dump = 0) {
        error_[0] = '\0';
        return gpu_hd_textures_configure(root.c_str(), rep, dump, error_, sizeof error_);
    }
    // A borrowed pointer, null without a session. A successful configure or reload replaces the
    // session, so fetch it again afterwards.
    HdSession* session() { return g_hd_session.session.get(); }
    // Copies the rectangle row by row and wraps at 1024 halfwords and 512 lines, as video memory
    // does: column 1023 is followed by column 0 of the same line.
    std::vector<uint16_t> rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
        std::vector<uint16_t> out;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) out.push_back(vram_[((y + r) % 512) * 1024 + (x + c) % 1024]);
        return out;
    }
    // A Hashes.ini pack folder whose entries name the CRC-32s of the given rectangles (and the
    // CRC-32 of the 16-entry palette at (0, 480) as their CLUT hash when `clut` is set).
    fs::path hashes_pack(const std::vector<std::vector<uint32_t>>& rects, bool clut = false) {
        // The folder is the same for each call within a test, so a second call adds files to the
        // first pack.
        const fs::path root = dir_ / "hashes";
        const uint32_t clut_hash = clut ? crc_words(rect(0, 480, 16, 1)) : 0;
        for (const auto& r : rects) {
            char name[32];
            // The name is the CRC of the content, a dash and the CRC of the palette, each as eight
            // hex digits, with 0 for the palette when none is asked for. vram_ must already hold
            // the content the test will upload, as the names are computed from it now.
            std::snprintf(name, sizeof name, "%08x-%08x.png", crc_words(rect(r[0], r[1], r[2], r[3])), clut_hash);
            // No Hashes.ini is written: PNGs with such numeric names are enough for the folder to
            // be taken as a pack of this kind.
            write_file(root / name, png_solid(8, 4, 200, 100, 50));
        }
        return root;
    }
    // Both calls get the same arguments, with the palette at (0, 480), where hashes_pack takes its
    // palette hash. The caller releases the returned image when the result is 1.
    GpuHdTextureImage acquire(uint16_t texpage, content_test::Bounds b, uint32_t window = 0, bool gl = false,
                              int* result = nullptr) {
        GpuHdTextureImage img;
        const int r = gl ? gpu_hd_textures_acquire_gl_draw(texpage, 0, 480, b.v, window, 0, &img)
                         : gpu_hd_textures_acquire_draw(texpage, 0, 480, b.v, window, 0, &img);
        if (result) *result = r;
        return img;
    }

    test_util::ScratchDir dir_{"hdsession"};
    // One halfword for each of the 1024 x 512 cells. The session is given a pointer to this
    // buffer, so edits made by a test are seen without another call.
    std::vector<uint16_t> vram_ = std::vector<uint16_t>(1024 * 512);
    char error_[512];
};

TEST_F(Session, SetUpRefusals) {
    // An empty folder is accepted while both switches are off, and then no session is made. With
    // either switch on, a folder is required.
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error_, sizeof error_), 1);
    EXPECT_EQ(session(), nullptr);
    EXPECT_EQ(gpu_hd_textures_configure("", 0, 1, error_, sizeof error_), 0);
    EXPECT_STREQ(error_, "Select an external texture-pack directory.");
    EXPECT_EQ(gpu_hd_textures_configure(nullptr, 1, 0, error_, sizeof error_), 0);

    fs::create_directories(dir_ / "game-texture-replacements");
    EXPECT_EQ(configure(dir_ / "game-texture-replacements"), 0) << "the name alone makes it a Hashes.ini pack";
    EXPECT_STREQ(error_, "no numeric PNGs or Hashes.ini + replacement directory found");
    EXPECT_EQ(session(), nullptr);
    EXPECT_EQ(gpu_hd_textures_reload(error_, sizeof error_), 0);
    EXPECT_STREQ(error_, "No texture-pack session is active.");

    write_file(dir_ / "file", {1});
    EXPECT_EQ(configure(dir_ / "file"), 0) << "a file is no folder to make dumps in";
    EXPECT_NE(std::string(error_), "");
}

TEST_F(Session, TesselFoldersAreMadeBesideAReplacementsFolder) {
    const fs::path root = dir_ / "pack" / "replacements";
    fs::create_directories(root);
    // The generation grows by one with each successful set-up, and images carry it too, as
    // HashesImagePlacement checks.
    const uint64_t generation = g_hd_session.generation;
    ASSERT_EQ(configure(root, 0, 1), 1) << error_;
    EXPECT_TRUE(fs::is_directory(dir_ / "pack" / "dumps"));
    EXPECT_FALSE(fs::exists(root / "dumps"));
    EXPECT_EQ(g_hd_session.generation, generation + 1);
    EXPECT_EQ(g_renderer.last_mode, 1) << "mode follows dumping when replacements are off";

    ASSERT_EQ(configure(dir_ / "other", 1, 0), 1);
    EXPECT_TRUE(fs::is_directory(dir_ / "other" / "replacements"));
    EXPECT_TRUE(fs::is_directory(dir_ / "other" / "dumps"));
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    // Format 2 is a Tessel folder; HashesImagePlacement sees 1 for the other kind.
    EXPECT_EQ(d.format, 2u);
    EXPECT_EQ(d.active, 1u);
    EXPECT_EQ(std::string(d.root), (dir_ / "other").string());
    // Reading the diagnostics first synchronises with the render thread, under this label.
    EXPECT_EQ(g_renderer.syncs.back(), "hd_diag");
    gpu_hd_textures_shutdown();
    EXPECT_EQ(g_renderer.last_mode, 0);
    gpu_hd_textures_get_diag(&d);
    EXPECT_STREQ(d.root, "");
    EXPECT_EQ(d.active, 0u);
}

TEST_F(Session, ReloadKeepsTrackingOfTheSameRootText) {
    const fs::path root = hashes_pack({{64, 0, 16, 16}});
    ASSERT_EQ(configure(root), 1) << error_;
    // The last argument is null, and the content is then taken from vram_. That is why the upload
    // is recognised: the pack's file was named after the same rectangle of vram_.
    gpu_hd_textures_track_upload(64, 0, 16, 16, nullptr);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 1u);
    ASSERT_EQ(session()->remembered_uploads.size(), 1u);

    ASSERT_EQ(gpu_hd_textures_reload(error_, sizeof error_), 1) << error_;
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 1u);
    EXPECT_EQ(session()->remembered_uploads.size(), 1u);
    EXPECT_EQ(g_tessel.copies_tracked, 1);

    // The root is compared as text. With "/." added it names the same folder but counts as another
    // pack, so tracking and remembered uploads start empty and copy_tracking is not called again.
    ASSERT_EQ(configure(root.string() + "/."), 1) << "the same folder written differently";
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 0u);
    EXPECT_TRUE(session()->remembered_uploads.empty());
    EXPECT_EQ(g_tessel.copies_tracked, 1);

    // The dumps of the running session are flushed before it is replaced. When that fails,
    // configure returns 0 with the flush message and must leave the old session in place, tracking
    // included.
    g_tessel.flush_result = -1;  // the old session's dumps cannot be written
    HdSession* before = session();
    EXPECT_EQ(configure(root), 0);
    EXPECT_STREQ(error_, "flush failed");
    EXPECT_EQ(session(), before) << "the old session stays";
}

TEST_F(Session, Residency) {
    const fs::path root = hashes_pack({{64, 0, 16, 16}});
    // Both outputs start with values other than null and 0, so the checks show that a refused save
    // clears them.
    uint8_t* blob = reinterpret_cast<uint8_t*>(this);
    size_t len = 9;
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &len), 0) << "no session";
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(configure(root), 1);
    gpu_hd_textures_track_upload(64, 0, 16, 16, nullptr);
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
    // The blob is copied and then released with free, which is the caller's duty after a
    // successful save.
    std::vector<uint8_t> saved(blob, blob + len);
    std::free(blob);
    // The header is 16 bytes, its numbers little-endian: the tag, a format number that must be 2,
    // the CRC of all video memory and the identity of the pack. The Hashes.ini tracking data
    // follows, with its own tag.
    EXPECT_EQ(std::memcmp(saved.data(), "PHDR", 4), 0);
    EXPECT_EQ(content_test::le32(&saved[4]), 2u);
    EXPECT_EQ(content_test::le32(&saved[8]), crc_words(vram_));
    EXPECT_EQ(content_test::le32(&saved[12]), hd_texture_pack_identity(session()->hashes_pack));
    EXPECT_EQ(std::memcmp(&saved[16], "HDT1", 4), 0);

    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 0u);
    std::vector<uint8_t> v1 = saved, v3 = saved, other = saved;
    v1[4] = 1;
    v3[4] = 3;
    other[12] ^= 1;
    // 15 bytes is one short of the header.
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(v1.data(), v1.size()), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(v3.data(), v3.size()), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(other.data(), other.size()), 0) << "another pack";
    // The last halfword of video memory is flipped, which shows that the CRC covers the memory to
    // its end. The same XOR below restores it.
    vram_[1024 * 511 + 1023] ^= 1;
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0) << "one pixel changed";
    vram_[1024 * 511 + 1023] ^= 1;
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 0u) << "refusals change nothing";
    // Loaded last, after all the refusals, so that the count of 0 above proves that none of them
    // had put back even part of the tracking.
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 1u);
}

TEST_F(Session, UploadsReachBothPacks) {
    ASSERT_EQ(configure(hashes_pack({{64, 0, 16, 16}})), 1);
    gpu_hd_textures_track_upload(100, 600, 8, 4, nullptr);
    ASSERT_EQ(g_tessel.uploads.size(), 1u);
    EXPECT_EQ(g_tessel.uploads[0], (std::vector<uint32_t>{100, 88, 8, 4}));
    EXPECT_EQ(session()->hashes_pack->uploads[0].fragments[0].y, 88u);
    EXPECT_TRUE(session()->remembered_uploads.empty()) << "its content names no replacement";

    // The upload that covers everything is not passed to the Tessel pack as an upload, so its list
    // keeps the one entry.
    gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 0u) << "a whole-memory upload resets";
    EXPECT_EQ(g_tessel.uploads.size(), 1u);

    // Set-up and the whole-memory upload may already have caused resets, so the checks below count
    // from here.
    const int resets = g_tessel.resets;
    // A width of 0 is ignored, while 1025, one more than the memory is wide, drops all tracking
    // instead of invalidating a rectangle.
    gpu_hd_textures_invalidate(0, 0, 0, 8);
    EXPECT_EQ(g_tessel.invalidates, 0);
    gpu_hd_textures_invalidate(0, 0, 1025, 8);
    EXPECT_EQ(g_tessel.resets, resets + 1);
    gpu_hd_textures_begin_copy(0, 0, 8, 8, 4, 0);
    EXPECT_EQ(g_tessel.resets, resets + 2) << "a copy of height 0";
    gpu_hd_textures_end_copy();
    EXPECT_EQ(g_tessel.resets, resets + 2) << "an end without a start";
    // The start reports success, so the end is passed on to the pack; its failure leaves the
    // tracking uncertain, and everything is reset.
    g_tessel.begin_copy_result = 1;
    g_tessel.end_copy_result = -1;
    gpu_hd_textures_begin_copy(0, 0, 8, 8, 4, 4);
    gpu_hd_textures_end_copy();
    EXPECT_EQ(g_tessel.resets, resets + 3) << "a failing end";
}

TEST_F(Session, RememberedUploadsAndRestaging) {
    // 257 one-halfword uploads of distinct content, each naming a replacement.
    std::vector<std::vector<uint32_t>> rects;
    for (uint32_t i = 0; i < 257; ++i) rects.push_back({i, 100, 1, 1});
    ASSERT_EQ(configure(hashes_pack(rects)), 1) << error_;
    for (uint32_t i = 0; i < 257; ++i) gpu_hd_textures_track_upload(int(i), 100, 1, 1, nullptr);
    gpu_hd_textures_track_upload(5, 100, 1, 1, nullptr);  // the same again adds nothing
    const auto& list = session()->remembered_uploads;
    // The list holds at most 256 uploads, so the 257th pushes out the one at x 0.
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(list.front().x, 1u) << "the oldest went";

    // Flipping this bit moves the value far outside the 0x0234 to 0x0934 of the other uploads, so
    // it cannot match another entry by chance. Restaging tracks the 255 that still match.
    vram_[100 * 1024 + 7] ^= 0x4000;  // one remembered upload no longer holds its texture
    gpu_hd_textures_restage();
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session()->hashes_pack), 255u);
    EXPECT_EQ(list.size(), 256u) << "a changed rectangle stays remembered";
}

// The game uploads its textures once: after a load only the remembered uploads bring a Tessel
// replacement back, and only where the restored video memory still holds what the entry names.
TEST_F(Session, TesselUploadsAreTrackedAgainAfterALoad) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    // Only the first rectangle is named, so the upload at x 200 reaches the pack but is not
    // remembered.
    g_tessel.named = {{64, 0, 16, 16}};
    gpu_hd_textures_track_upload(64, 0, 16, 16, nullptr);
    gpu_hd_textures_track_upload(200, 0, 8, 8, nullptr);
    gpu_hd_textures_track_upload(64, 0, 16, 16, nullptr);  // the same again adds nothing
    EXPECT_EQ(session()->remembered_tessel.size(), 1u);
    EXPECT_TRUE(session()->remembered_uploads.empty()) << "no Hashes.ini pack";

    g_tessel.uploads.clear();
    const int resets = g_tessel.resets;
    // Restaging drops the tracking once and then repeats the remembered uploads whose hash the
    // pack still names, which leaves out the one at x 200.
    gpu_hd_textures_restage();
    EXPECT_EQ(g_tessel.resets, resets + 1);
    EXPECT_EQ(g_tessel.uploads, (std::vector<std::vector<uint32_t>>{{64, 0, 16, 16}}));

    g_tessel.named.clear();  // the slot's video memory holds something else there
    g_tessel.uploads.clear();
    gpu_hd_textures_restage();
    EXPECT_TRUE(g_tessel.uploads.empty());
    EXPECT_EQ(session()->remembered_tessel.size(), 1u) << "kept for a later load";

    // A new session for the same root text takes over the remembered list, so the upload comes
    // back although the game never repeated it.
    ASSERT_EQ(configure(dir_ / "t"), 1);  // the same pack loaded again
    g_tessel.named = {{64, 0, 16, 16}};
    gpu_hd_textures_restage();
    EXPECT_EQ(g_tessel.uploads, (std::vector<std::vector<uint32_t>>{{64, 0, 16, 16}}));
}

TEST_F(Session, HashesImagePlacement) {
    // A 4-bit texture takes its colours from a palette, so the entry must name the palette's hash
    // as well. The upload is 16 halfwords wide and each holds 4 texels, which gives the 64 texels
    // expected in img.w.
    ASSERT_EQ(configure(hashes_pack({{0, 0, 16, 4}}, true)), 1) << error_;
    gpu_hd_textures_track_upload(0, 0, 16, 4, nullptr);
    int r = 0;
    GpuHdTextureImage img = acquire(0x000, {{9, 0, 20, 3}}, 0, false, &r);
    // Decoding runs in the background, so the draw is repeated until the image is ready, for at
    // most 3000 x 10 ms, or 30 seconds.
    for (int i = 0; i < 3000 && !r; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        img = acquire(0x000, {{9, 0, 20, 3}}, 0, false, &r);
    }
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.kind, GPU_HD_IMAGE_HASHES);
    EXPECT_EQ(img.x, 0) << "U 9 rounded down to 8, less 4 texels of origin x 2";
    EXPECT_EQ(img.w, 64);
    EXPECT_EQ(img.y, 0);
    EXPECT_EQ(img.h, 4);
    EXPECT_EQ(img.width, 8u);
    EXPECT_EQ(img.stride, 32);
    EXPECT_EQ(img.pixels[0], 200);
    EXPECT_EQ(img.generation, g_hd_session.generation);
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 1u);
    EXPECT_EQ(d.replacement_count, 1u);
    // Each repeat in the loop may count as a matched draw, so only a lower bound is certain. The
    // loop stops at the first ready draw, which makes that count exact.
    EXPECT_GE(d.matched_draws, 1u);
    EXPECT_EQ(d.ready_draws, 1u);
}

TEST_F(Session, TheQueryThroughTheTextureWindow) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    int r;
    // The window masks U with 31 x 8 = 248 and puts 3 x 8 = 24 in its place, so U 0 to 255 folds
    // onto 24 to 31. The V mask is 0 and V stays 0 to 10. Bits 7 and 8 of the texture page give
    // depth 2, one halfword per texel.
    acquire(0x100, {{0, 0, 255, 10}}, 0x1F | 0x03 << 10, false, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_tessel.last_query.u_min, 24);
    EXPECT_EQ(g_tessel.last_query.u_max, 31);
    EXPECT_EQ(g_tessel.last_query.v_min, 0);
    EXPECT_EQ(g_tessel.last_query.v_max, 10);
    EXPECT_EQ(g_tessel.last_query.depth, 2);
    const int calls = g_tessel.match_calls;
    // The maximum lies below the minimum, then U goes past 255, then U is negative.
    for (content_test::Bounds b : {content_test::Bounds{{5, 0, 4, 0}}, {{0, 0, 256, 0}}, {{-1, 0, 3, 0}}})
        acquire(0x100, b, 0, false, &r);
    acquire(0x180, {{0, 0, 3, 3}}, 0, false, &r);  // colour depth 3
    EXPECT_EQ(g_tessel.match_calls, calls) << "refused before any pack is asked";
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    // One windowed draw, three with bad bounds and one with a bad depth.
    EXPECT_EQ(d.draw_queries, 5u) << "counted once a session exists";
}

TEST_F(Session, ASingleTesselPart) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    // One part covers exactly the texels drawn, so its decoded image is handed out as it is, under
    // its own entry id as key, and nothing is composed.
    g_tessel.parts = {part(1, 0, 0, 32, 32, 1)};
    g_tessel.images = {solid_image(64, 64, 1, 2, 3, 4)};
    int r;
    GpuHdTextureImage img = acquire(0x100, {{0, 0, 31, 31}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.kind, GPU_HD_IMAGE_TESSEL_ST);
    EXPECT_EQ(img.key, 1u);
    EXPECT_EQ(img.w, 32);
    EXPECT_NE(img.pixels, nullptr);
    gpu_hd_textures_release_image(&img);

    g_tessel.parts[0].key.st = 0;
    g_renderer.cached = true;
    g_renderer.cached_w = 64;
    g_renderer.cached_h = 64;
    // On the GL path the renderer is asked first whether it holds this texture at 64 x 64. If it
    // does, the pixels stay null but the layout is still filled in: 64 x 4 = 256 bytes a row.
    img = acquire(0x100, {{0, 0, 31, 31}}, 0, true, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.kind, GPU_HD_IMAGE_TESSEL);
    EXPECT_EQ(img.pixels, nullptr) << "the renderer holds it already";
    EXPECT_EQ(img.stride, 256);
    gpu_hd_textures_release_image(&img);
}

TEST_F(Session, TwoPartsComposeOnceAndThenHit) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    // The parts are the left and right halves of a 32 x 16 texel draw. Each image has 2 pixels per
    // texel, so the composition is 64 x 32.
    g_tessel.parts = {part(1, 0, 0, 16, 16), part(2, 16, 0, 16, 16)};
    g_tessel.images = {solid_image(32, 32, 255, 0, 0, 255), solid_image(32, 32, 0, 0, 255, 255)};
    int r;
    GpuHdTextureImage img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.kind, GPU_HD_IMAGE_COMPOSED);
    EXPECT_EQ(img.width, 64u);
    EXPECT_EQ(img.height, 32u);
    EXPECT_EQ(img.x, 0);
    EXPECT_EQ(img.w, 32);
    EXPECT_EQ(img.h, 16);
    // The top bit marks a composition, which keeps its key apart from the small entry ids that
    // serve as keys of single parts.
    EXPECT_NE(img.key & (uint64_t(1) << 63), 0u);
    EXPECT_EQ(img.pixels[0], 255);
    // The blue byte of the last pixel in the top row.
    EXPECT_EQ(img.pixels[(63 * 4) + 2], 255) << "the right half is the second part";
    const uint64_t key = img.key;
    gpu_hd_textures_release_image(&img);
    img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.key, key);
    gpu_hd_textures_release_image(&img);
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
    EXPECT_EQ(d.composition_pixels, 64u * 32u);

    g_tessel.images[1].rgba.clear();  // a draw whose second part is not decoded yet
    // A different entry id makes this another set of parts, so the finished composition above
    // cannot answer the draw.
    g_tessel.parts[1].entry_id = 3;
    g_tessel.images.resize(3);
    img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
    ASSERT_EQ(r, 1) << "a partial composition from the ready part";
    gpu_hd_textures_release_image(&img);
}

// With a decode budget that holds one of a texture's two images at a time, each is decoded and
// laid once: the part laid first need not stay decoded, the composition grows over the one
// built before (which it replaces, widened to the larger scale), and the whole is kept. The
// budget falling short is said once.
TEST_F(Session, PartsArrivingOneByOneGrowOneComposition) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    g_tessel.parts = {part(1, 0, 0, 16, 16), part(2, 16, 0, 16, 16)};
    g_tessel.images = {solid_image(32, 32, 255, 0, 0, 255), FakeImage{}};
    // 4,096 + 100 = 4,196 bytes: one 32 x 32 image fits and two do not. The message at the end
    // quotes this number.
    g_tessel.budget = 32 * 32 * 4 + 100;
    ::testing::internal::CaptureStderr();
    int r;
    GpuHdTextureImage img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.width, 64u) << "the first part alone, at its scale of 2";
    gpu_hd_textures_release_image(&img);

    // The second image has 64 pixels over 16 texels, a scale of 4, so the composition becomes 32 x
    // 4 = 128 wide and 16 x 4 = 64 high. The red pixels can now come only from the earlier
    // composition, since the first image is gone.
    g_tessel.images = {FakeImage{}, solid_image(64, 64, 0, 0, 255, 255)};  // the first was evicted for the second
    img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(img.width, 128u) << "the second part's scale of 4";
    ASSERT_EQ(img.height, 64u);
    EXPECT_EQ(img.pixels[0], 255) << "the first part, kept from the composition before";
    EXPECT_EQ(img.pixels[2], 0);
    EXPECT_EQ(img.pixels[127 * 4 + 2], 255) << "the second part";
    EXPECT_EQ(img.pixels[127 * 4], 0);
    const uint64_t key = img.key;
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(session()->compositions.size(), 1u) << "the one it grew from went";

    // With no image decoded, these draws can succeed only through the finished composition.
    g_tessel.images = {FakeImage{}, FakeImage{}};
    const int requests = g_tessel.requests;
    for (int i = 0; i < 3; ++i) {
        img = acquire(0x100, {{0, 0, 31, 15}}, 0, false, &r);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(img.key, key);
        gpu_hd_textures_release_image(&img);
    }
    EXPECT_EQ(g_tessel.requests, requests) << "a whole composition asks for no image";
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    // One build for the first part alone and one for the grown composition; the three repeats
    // build nothing.
    EXPECT_EQ(d.composition_builds, 2u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "morvex: texture pack '" + (dir_ / "t").string() +
                             "': the images in use exceed the decode budget of 4196 bytes\n";
    // The whole captured text is compared, so a second copy of the message would fail the test.
    EXPECT_EQ(err, line);
}

// The game draws one texture in pieces (a floor of quads that each sample part of its tile): all
// the draws share one composition of the whole texture, placed over the parts' texels.
TEST_F(Session, DrawsSamplingPartsOfATextureShareItsComposition) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    g_tessel.images = {solid_image(32, 32, 255, 0, 0, 255), solid_image(32, 32, 0, 0, 255, 255)};
    uint64_t key = 0;
    // The whole texture comes first, then two smaller pieces that both cross the border between
    // the parts at U 16.
    for (content_test::Bounds b : {content_test::Bounds{{0, 0, 31, 15}}, {{8, 0, 23, 7}}, {{12, 4, 19, 12}}}) {
        // What the matcher gives: the placements, and of them what this draw samples.
        g_tessel.parts = {part(1, 0, 0, 16, 16), part(2, 16, 0, 16, 16)};
        // Clips each part to the draw. For U 8 to 23 the first part keeps 8 to 15 and the second
        // 16 to 23, both 8 wide. Each of the bounds touches both parts, so no width comes out as 0
        // or less.
        for (TesselTextureMatch& p : g_tessel.parts) {
            const int32_t x0 = std::max(p.placement_x, b.v[0]), x1 = std::min(p.placement_x + 15, b.v[2]);
            p.visible_x = x0;
            p.visible_w = uint16_t(x1 - x0 + 1);
            p.visible_y = b.v[1];
            p.visible_h = uint16_t(b.v[3] - b.v[1] + 1);
        }
        int r;
        GpuHdTextureImage img = acquire(0x100, b, 0, false, &r);
        ASSERT_EQ(r, 1);
        EXPECT_EQ((std::vector<int32_t>{img.x, img.y, img.w, img.h}), (std::vector<int32_t>{0, 0, 32, 16}))
            << "placed over the whole texture";
        EXPECT_EQ(img.width, 64u);
        // The key is 0 only in the first round, when there is nothing to compare with.
        if (key) {
            EXPECT_EQ(img.key, key);
        }
        key = img.key;
        gpu_hd_textures_release_image(&img);
    }
    GpuHdTextureDiag d;
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
}

TEST_F(Session, ImagesTooLargeAreNotComposed) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    g_tessel.parts = {part(1, 0, 0, 256, 1), part(2, 0, 0, 1, 1)};
    g_tessel.parts[1].visible_w = 0;  // keeps the draw on the composition path
    // 8,192 pixels is the largest accepted width; this image is one wider and must be refused, not
    // scaled down.
    g_tessel.images = {solid_image(8193, 1, 9, 9, 9, 255), solid_image(1, 1, 9, 9, 9, 255)};
    int r;
    acquire(0x100, {{0, 0, 255, 0}}, 0, false, &r);
    EXPECT_EQ(r, 0) << "8,193 x 1";
    g_tessel.images[0] = solid_image(8192, 1, 9, 9, 9, 255);
    GpuHdTextureImage img = acquire(0x100, {{0, 0, 255, 0}}, 0, false, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(img.width, 8192u);
    gpu_hd_textures_release_image(&img);
}

TEST_F(Session, TheLeastRecentlyUsedCompositionGoes) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    for (int i = 0; i < 600; ++i) g_tessel.images.push_back(solid_image(1, 1, 1, 1, 1, 255));
    // Draw n uses entries 2n + 1 and 2n + 2, so each n has a composition of its own. The largest
    // n, 256, needs entry 514, within the 600 images. It returns the number of builds so far:
    // unchanged means a hit, one more means a build.
    const auto draw = [&](int n) {
        g_tessel.parts = {part(uint64_t(2 * n + 1), 0, 0, 1, 1), part(uint64_t(2 * n + 2), 1, 0, 1, 1)};
        int r;
        GpuHdTextureImage img = acquire(0x100, {{0, 0, 1, 0}}, 0, false, &r);
        EXPECT_EQ(r, 1);
        gpu_hd_textures_release_image(&img);
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d.composition_builds;
    };
    for (int n = 0; n < 256; ++n) draw(n);
    EXPECT_EQ(session()->compositions.size(), 256u);
    // Refreshes composition 0, which leaves 1 as the oldest. The next new one must therefore push
    // out 1, and draw(0) after it is still a hit.
    EXPECT_EQ(draw(0), 256u) << "a hit, which makes the first the most recent";
    EXPECT_EQ(draw(256), 257u);
    EXPECT_EQ(session()->compositions.size(), 256u);
    EXPECT_EQ(draw(0), 257u) << "still there";
    EXPECT_EQ(draw(1), 258u) << "the least recently used went and is built again";
}

TEST_F(Session, AlphaOfComposedPixels) {
    ASSERT_EQ(configure(dir_ / "t"), 1);
    // At this depth each halfword is one texel, so these four are U 0 to 3 of the draw. The part
    // replaces U 2, and the others are converted from video memory: 0x001F is full red, with red
    // in the low five bits.
    vram_[0] = 0x0000;
    vram_[1] = 0x8000;
    vram_[2] = 0x7FFF;
    vram_[3] = 0x001F;
    TesselTextureMatch p = part(1, 2, 0, 1, 1, 1);
    g_tessel.parts = {p};  // covers only U 2 of 0..3: composed
    g_tessel.images = {solid_image(1, 1, 10, 20, 30, 200)};
    int r;
    GpuHdTextureImage img = acquire(0x100, {{0, 0, 3, 0}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(img.width, 4u);
    const uint8_t* px = img.pixels;
    EXPECT_EQ(std::vector<uint8_t>(px, px + 16),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 128, 255, 0, 0, 255}))
        << "native 0x0000 transparent, 0x8000 black at 128, ST alpha 200 at 128, red opaque";
    gpu_hd_textures_release_image(&img);

    // The flag is now off and the image's alpha lower, while the part still covers U 2 alone.
    // Bytes 8 to 11 are that texel: it comes out fully transparent, and the 0x7FFF beneath must
    // not show through.
    g_tessel.parts[0].key.st = 0;
    g_tessel.images = {solid_image(1, 1, 10, 20, 30, 100)};
    g_tessel.parts[0].entry_id = 1;
    img = acquire(0x100, {{0, 0, 3, 0}}, 0, false, &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(std::vector<uint8_t>(img.pixels + 8, img.pixels + 12), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "without ST, alpha 100 hides the white texel below";
    gpu_hd_textures_release_image(&img);
}

TEST_F(Session, DumpSwitchAndDumpErrors) {
    ASSERT_EQ(configure(dir_ / "t", 0, 0), 1);
    const int resets = g_tessel.resets;
    // Switching on synchronises with the render thread and resets the tracking. Asking for the
    // state already set must do neither.
    gpu_hd_textures_set_dump_enabled(1);
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_EQ(g_renderer.syncs, (std::vector<std::string>{"hd_set_dump"})) << "the second changes nothing";
    EXPECT_EQ(g_tessel.resets, resets + 1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_active(), 1);

    g_tessel.dump_result = -1;
    g_tessel.dump_message = "cannot write dump";
    const int box[4] = {0, 0, 15, 15};
    gpu_hd_textures_observe_draw(0x100, 0, 480, box, 0, 0);
    gpu_hd_textures_observe_draw(0x100, 0, 480, box, 0, 0);
    // The first failure is remembered, so the second draw no longer reaches the pack.
    EXPECT_EQ(g_tessel.dump_calls, 1) << "a dump error stops later dumps";
    GpuHdTextureDiag d, again;
    gpu_hd_textures_get_diag(&d);
    gpu_hd_textures_get_diag(&again);
    EXPECT_STREQ(d.diagnostic, "cannot write dump");
    // Compares the two addresses, not the characters.
    EXPECT_EQ(d.diagnostic, again.diagnostic) << "the same text element is handed out again";
    EXPECT_EQ(d.dump, 0u);

    gpu_hd_textures_set_dump_enabled(0);
    gpu_hd_textures_set_dump_enabled(1);
    g_tessel.dump_result = 0;
    gpu_hd_textures_observe_draw(0x100, 0, 480, box, 0, 0);
    EXPECT_EQ(g_tessel.dump_calls, 2) << "switching off and on clears the failure";
    gpu_hd_textures_suppress_dumps(1);
    gpu_hd_textures_observe_draw(0x100, 0, 480, box, 0, 0);
    EXPECT_EQ(g_tessel.dump_calls, 2);

    // Switching off flushes the pending dumps first. When that fails the switch stays on, but the
    // diagnostics report dumping as 0 along with the reason.
    g_tessel.flush_result = -1;
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "a failed flush keeps the switch";
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.dump, 0u);
    EXPECT_STREQ(d.diagnostic, "flush failed");
}

}  // namespace
