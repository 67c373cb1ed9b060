// The replacement-texture cache and the replacement texels in the picture, with the test's own
// answers standing in for content replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "gl_window_env.h"
#include "render/gl/gl_internal.h"
#include "runtime/gpu/gpu_backend.h"

namespace {

uint16_t s_vram[1024 * 512];

// What the service answers next, and what the renderer told it.
struct Service {
    GpuHdTextureImage next;
    int answer;
    int acquired, released, applied, created, evicted;
};
Service s_svc;

int svc_acquire(uint16_t, uint16_t, uint16_t, const int32_t*, uint32_t, int, GpuHdTextureImage* out) {
    ++s_svc.acquired;
    *out = s_svc.answer ? s_svc.next : GpuHdTextureImage{};
    return s_svc.answer;
}
void svc_release(GpuHdTextureImage* img) {
    ++s_svc.released;
    *img = GpuHdTextureImage{};
}
void svc_applied() { ++s_svc.applied; }
void svc_gl_cache(int evicted) { ++(evicted ? s_svc.evicted : s_svc.created); }

const GlHdTextureLinks kLinks = {
    .acquire_gl_draw = svc_acquire,
    .release_image = svc_release,
    .note_applied = svc_applied,
    .note_gl_cache = svc_gl_cache,
};

class GlHdCache : public ::testing::Test {
protected:
    void SetUp() override {
        s_svc = Service{};
        gl = gl_test_backend(2, s_vram);
        ASSERT_NE(gl, nullptr) << "no OpenGL window";
        gl->set_color_modulation(128, 128, 128, 1);
        gl_renderer_clear_hd_texture_cache();
        gl_renderer_set_hd_texture_links(&kLinks);
        gl_renderer_set_hd_texture_mode(1);
    }
    void TearDown() override {
        gl_renderer_clear_hd_texture_cache();
        gl_renderer_set_hd_texture_mode(0);
        gl_renderer_set_hd_texture_links(nullptr);
        gl_renderer_sync_cpu();
    }
    // A 16 x 16 sprite at (x, y) from the 15-bit page at 512, 0.
    void sprite(int x, int y) { gl->draw_textured_rect(x, y, 16, 16, 0, 0, 0, 0, 512 / 64 | 2 << 7); }
    // The service's next answer: an image of w x h RGBA over the page's first 16 x 16 texels.
    void answer(uint64_t key, const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int kind = 2) {
        s_svc.answer = 1;
        s_svc.next = GpuHdTextureImage{px.data(), w, h, (int32_t)(w * 4), key, 7, 0, 0, 16, 16, kind, nullptr};
    }
    const GpuBackend* gl = nullptr;
};

}  // namespace

TEST_F(GlHdCache, BudgetIs128MiBAndTheLeastRecentlyUsedLeaves) {
    const uint64_t mib64 = 64ull << 20;
    std::vector<uint8_t> big(4);  // never read: refused on its size alone
    std::vector<uint8_t> px((size_t)4096 * 4096 * 4, 0x80);

    // 8,192 x 8,192 is 256 MiB: refused, nothing made.
    answer(1, big, 8192, 8192);
    sprite(0, 0);
    EXPECT_EQ(hd_cache_bytes(), 0u);
    EXPECT_EQ(s_svc.created, 0);
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 7, nullptr, nullptr), 0);

    // Two of 4,096 x 4,096 fill the budget exactly; both stay.
    answer(2, px, 4096, 4096);
    sprite(0, 0);
    answer(3, px, 4096, 4096);
    sprite(16, 0);
    EXPECT_EQ(hd_cache_bytes(), 2 * mib64);
    EXPECT_EQ(s_svc.created, 2);
    EXPECT_EQ(s_svc.evicted, 0);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(2, 7, &w, &h), 1);
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
    EXPECT_EQ(gl_renderer_hd_texture_cached(3, 7, nullptr, nullptr), 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(3, 8, nullptr, nullptr), 0) << "another session generation";

    // Image 2 used again (a hit, no pixels needed), so image 3 is the least recently used.
    answer(2, {}, 4096, 4096);
    s_svc.next.pixels = nullptr;
    int applied = s_svc.applied;
    sprite(32, 0);
    EXPECT_EQ(s_svc.applied, applied + 2) << "both triangles of the sprite";
    EXPECT_EQ(s_svc.created, 2);

    answer(4, px, 4096, 4096);
    sprite(48, 0);
    EXPECT_EQ(s_svc.evicted, 1);
    EXPECT_EQ(hd_cache_bytes(), 2 * mib64);
    EXPECT_EQ(gl_renderer_hd_texture_cached(2, 7, nullptr, nullptr), 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(3, 7, nullptr, nullptr), 0);
    EXPECT_EQ(gl_renderer_hd_texture_cached(4, 7, nullptr, nullptr), 1);
    EXPECT_EQ(s_svc.released, s_svc.acquired) << "every answer handed back";
}

TEST_F(GlHdCache, ImagesThatCannotBeUsedAreSkipped) {
    std::vector<uint8_t> px(64 * 64 * 4, 0xFF);
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t stride, ew, eh;
        bool pixels;
    } cases[] = {
        {"no pixels", 64, 64, 256, 16, 16, false},
        {"zero width", 0, 64, 0, 16, 16, true},
        {"zero extent", 64, 64, 256, 0, 16, true},
        {"padded rows", 32, 32, 256, 16, 16, true},
    };
    for (const Case& c : cases) {
        answer(10, px, c.w, c.h);
        s_svc.next.stride = c.stride;
        s_svc.next.w = c.ew;
        s_svc.next.h = c.eh;
        if (!c.pixels) s_svc.next.pixels = nullptr;
        sprite(0, 0);
        EXPECT_EQ(s_svc.created, 0) << c.what;
    }
    EXPECT_EQ(hd_cache_bytes(), 0u);
    // Without HD-native authority nothing is asked.
    gl_renderer_set_hd_texture_mode(0);
    int asked = s_svc.acquired;
    answer(10, px, 64, 64);
    sprite(0, 0);
    EXPECT_EQ(s_svc.acquired, asked);
}

// A 2 x 2 image over the 16 x 16 texels: each quarter of the sprite shows one image pixel
// instead of the green native texels; kind 2 drops pixels with alpha below one half.
TEST_F(GlHdCache, ReplacementTexelsAreDrawn) {
    std::vector<uint16_t> tex(16 * 16, 0x03E0);
    gl->vram_transfer_in(512, 0, 16, 16, tex.data());
    gl->fill_rect(0, 0, 64, 64, 0);
    const std::vector<uint8_t> px = {
        255, 0,   0,   255, 0, 0, 255, 255,  // red, blue
        255, 255, 255, 255, 9, 9, 9,   100,  // white, transparent
    };
    answer(20, px, 2, 2);
    sprite(8, 8);
    std::vector<uint32_t> out(64 * 64 * 4);
    int ow = 0, oh = 0;
    ASSERT_GT(gl_renderer_read_display_hires(0, 0, 32, 32, out.data(), (int)out.size(), &ow, &oh), 0);
    ASSERT_EQ(ow, 64);
    auto at = [&](int x, int y) { return out[(size_t)(y * 2 + 1) * ow + x * 2 + 1] & 0xF8F8F8u; };
    EXPECT_EQ(at(10, 10), 0xF80000u) << "top left red";
    EXPECT_EQ(at(20, 10), 0x0000F8u) << "top right blue";
    EXPECT_EQ(at(10, 20), 0xF8F8F8u) << "bottom left white";
    EXPECT_EQ(at(20, 20), 0u) << "bottom right dropped";
    EXPECT_EQ(at(4, 4), 0u) << "outside the sprite";
}
