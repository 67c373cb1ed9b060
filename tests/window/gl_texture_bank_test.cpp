// A mod texture bank drawn by OpenGL: a shaded textured triangle whose packet lies in a texture
// packet arena names bank 5 in its colour bytes, a resolver defines the bank as 2 x 2 known
// texels on the renderer's first ask, and the picture read back at 1x shows them.
#include <gtest/gtest.h>

#include <cstdint>

#include "gl_fixture_stream.h"
#include "gl_window_env.h"
#include "gpu_test_util.h"
#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "render/gl/gl_internal.h"

namespace {

const uint16_t kTexels[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
int s_resolves = 0;

void resolve(uint64_t key, int*, int*) {
    ++s_resolves;
    if ((key & 0xFFFF) == 5) psx_mod_define_texture_bank(5, 2, 2, kTexels);
}

// Shaded textured triangle (0x34) at neutral modulation, 15-bit page 0: vertices (x, y) with texel (u, v).
struct Vertex {
    int x, y, u, v;
};

void send_packet(uint32_t address, const Vertex (&v)[3], uint32_t bank) {
    const uint32_t page = 2u << 7;  // 15-bit texels at page (0, 0)
    const uint32_t words[9] = {
        0x34808080u,
        (uint32_t)(v[0].y << 16 | v[0].x),
        (uint32_t)(v[0].v << 8 | v[0].u),
        (bank & 0xFF) << 24 | 0x808080u,
        (uint32_t)(v[1].y << 16 | v[1].x),
        page << 16 | (uint32_t)(v[1].v << 8 | v[1].u),
        (bank >> 8) << 24 | 0x808080u,
        (uint32_t)(v[2].y << 16 | v[2].x),
        (uint32_t)(v[2].v << 8 | v[2].u),
    };
    for (int i = 0; i < 9; ++i) {
        gpu_set_gp0_source(address + 4 * i);
        gpu_write_gp0(words[i]);
    }
}

}  // namespace

TEST(GlTextureBank, ABankTriangleShowsTheResolversTexels) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    full_draw_area();
    mod_runtime_install_links();
    psx_mod_set_texture_bank_resolver(resolve);
    ASSERT_EQ(gl_renderer_texture_banks_supported(), 1);
    // A packet of 36 bytes without precision data.
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(arena, 0u);
    // Video memory under the page holds other texels: the bank, not video memory, is sampled.
    gp0({0x02123456u, 0, 2u << 16 | 16u});
    // Two texels per pixel column pair: a 4 x 4 triangle over texels (0..1, 0..1) doubled.
    const Vertex tri[3] = {{100, 100, 0, 0}, {104, 100, 2, 0}, {100, 104, 0, 2}};
    send_packet(arena, tri, 5);
    gl_renderer_sync_cpu();
    EXPECT_EQ(s_resolves, 1);
    // At 1x, pixel (100 + x, 100 + y) samples texel (x / 2, y / 2); modulation 0x80 keeps it.
    EXPECT_EQ(px(100, 100) & 0x7FFF, kTexels[0]);
    EXPECT_EQ(px(102, 100) & 0x7FFF, kTexels[1]);
    EXPECT_EQ(px(100, 102) & 0x7FFF, kTexels[2]);
    EXPECT_EQ(px(101, 101) & 0x7FFF, kTexels[0]);
    // The same packet outside an arena draws from video memory.
    const Vertex tri2[3] = {{200, 100, 0, 0}, {204, 100, 2, 0}, {200, 104, 0, 2}};
    send_packet(0x80010000u, tri2, 5);
    gl_renderer_sync_cpu();
    EXPECT_EQ(px(200, 100), gpu_color24_to_15(0x123456u));
    psx_mod_set_texture_bank_resolver(nullptr);
    mod_set_links(nullptr);
}

namespace {
int s_netplay_active = 0, s_needs_banks = 0;
int netplay_active(void) { return s_netplay_active; }
int needs_banks(void) { return s_needs_banks; }
}  // namespace

// Dual authority keeps banks only while a netplay session runs whose title needs them.
TEST(GlTextureBank, DualAuthorityKeepsBanksOnlyForANetplayTitleThatNeedsThem) {
    ASSERT_NE(gl_test_window(), nullptr);
    ASSERT_EQ(gl_test_bring_up(1), 1);
    fresh_gl_gpu();
    ModLinks links{};
    links.psx_mod_netplay_is_active = netplay_active;
    links.psx_mod_netplay_requires_texture_banks = needs_banks;
    mod_set_links(&links);
    const int dual = g_glr.cpu_auth_dual;
    struct Case {
        bool dual;
        int active, needs, supported;
    };
    const Case cases[] = {
        {false, 0, 0, 1}, {true, 0, 0, 0}, {true, 1, 0, 0}, {true, 0, 1, 0}, {true, 1, 1, 1},
    };
    for (const Case& c : cases) {
        g_glr.cpu_auth_dual = c.dual;
        s_netplay_active = c.active;
        s_needs_banks = c.needs;
        EXPECT_EQ(gl_renderer_texture_banks_supported(), c.supported)
            << "dual " << c.dual << " active " << c.active << " needs " << c.needs;
    }
    g_glr.cpu_auth_dual = dual;
    mod_set_links(nullptr);
}
