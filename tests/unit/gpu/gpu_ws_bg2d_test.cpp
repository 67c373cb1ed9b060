// Column streaming of 2D background layers, on a small guest-memory fixture: two layer records,
// a map of 4 x 4 pages per layer, 16 tiles and the layers' column rings.
//
// The map is a grid of bytes, one per 256-pixel page, naming a tile of 16 x 16 halfword cells
// (512 bytes, 32 bytes per row). Tile t's cell at row r, column c holds (t << 12) | (r << 4) | c,
// so a ring entry tells which tile and cell it came from; `model` below derives the expected
// entry from the map table of this file alone. At 16:9 native-wide on a 320-pixel display the
// reveal is 53 pixels per side: 4 extra columns left and right.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_backend.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"
#include "ws_machine.h"

namespace {

constexpr uint32_t kLayers = 0x80010000u, kRing = 0x80020000u, kMapWidth = 0x80030000u, kMapStride = 0x80030004u;
constexpr uint32_t kMap = 0x80040000u, kTiles = 0x80050000u;
constexpr uint32_t kRingCols = 64, kRingBytes = 2 * kRingCols * 64;  // two layers
constexpr uint16_t kGuard = 0xEEEE;

// Pages named by each layer's map: [layer][map row][page].
constexpr uint8_t kMapTable[2][4][4] = {
    {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 0}},
    {{15, 14, 13, 12}, {11, 10, 9, 8}, {7, 6, 5, 4}, {3, 2, 1, 0}},
};

uint16_t model(int layer, int32_t x, uint32_t row) {
    const uint32_t tile = kMapTable[layer][row >> 4][x >> 8];
    return (uint16_t)(tile << 12 | (row & 15) << 4 | ((uint32_t)x >> 4 & 15));
}

uint8_t* ram(uint32_t address) { return memory_get_ram_ptr() + (address & 0x1FFFFFu); }
void put8(uint32_t a, uint8_t v) { *ram(a) = v; }
void put16(uint32_t a, uint16_t v) {
    ram(a)[0] = (uint8_t)v;
    ram(a)[1] = (uint8_t)(v >> 8);
}
void put32(uint32_t a, uint32_t v) {
    put16(a, (uint16_t)v);
    put16(a + 2, (uint16_t)(v >> 16));
}
uint16_t get16(uint32_t a) { return (uint16_t)(ram(a)[0] | ram(a)[1] << 8); }
uint32_t entry(int layer, uint32_t column, uint32_t row) {
    return kRing + layer * kRingCols * 64 + (column + kRingCols * row) * 2;
}

struct Layer {
    int16_t x, y;
    uint8_t first, last, link;
};

class WsBg2d : public ::testing::Test {
protected:
    void SetUp() override {
        ws_start_machine(&cpu);
        ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapWidth, kMapStride, kRingCols, 2, 84, 1000), 0);
        put8(kMapWidth, 4);
        put32(kMapStride, 16);
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < 4; ++r)
                for (int p = 0; p < 4; ++p) put8(kMap + 16 * l + 4 * r + p, kMapTable[l][r][p]);
        for (uint32_t t = 0; t < 16; ++t)
            for (uint32_t r = 0; r < 16; ++r)
                for (uint32_t c = 0; c < 16; ++c)
                    put16(kTiles + 512 * t + 32 * r + 2 * c, (uint16_t)(t << 12 | r << 4 | c));
        psx_host_write_word(0x1F800004u, kMap);
        psx_host_write_word(0x1F800008u, kTiles);
        set_layer(0, {0, 0, 0, 2, 0x80});
        set_layer(1, {0, 0, 0, 2, 0});
        guard_ring();
    }
    void TearDown() override {
        gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
        gpu_ws_bg2d_set_parent_links(1);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_vezt_set_freshfix(1);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_clear_reveal(0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_bg2d_set_independent_layers(0);
        gr_install_backend(nullptr);
        s_frame_count = 0;
        machine_stop();
    }
    static void set_layer(int i, Layer l) {
        const uint32_t base = kLayers + 84 * i;
        put16(base + 10, (uint16_t)l.x);
        put16(base + 14, (uint16_t)l.y);
        put8(base + 77, l.first);
        put8(base + 78, l.last);
        put8(base + 82, l.link);
    }
    // A new machine and fixture inside one test (table cases).
    void fresh() {
        TearDown();
        SetUp();
    }
    static void guard_ring() {
        for (uint32_t a = kRing; a < kRing + kRingBytes; a += 2) put16(a, kGuard);
    }
    // Native wide at 16:9 on a 320-pixel display: 4 columns revealed per side.
    static void wide169() {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ASSERT_EQ(ws_nw_configured_offset(), 53);
    }
    CPUState cpu{};
};

// What a layer's ring should hold: written columns with their first row and row count, and
// cleared columns; every other entry keeps the guard.
struct Column {
    int layer;
    int32_t x;  // the column's map x; ring column (x >> 4) & 63
    uint32_t first_row, rows;
    bool cleared;
};

::testing::AssertionResult ring_holds(const std::vector<Column>& columns) {
    std::vector<uint16_t> want(kRingBytes / 2, kGuard);
    for (const Column& c : columns)
        for (uint32_t i = 0; i < c.rows; ++i) {
            const uint32_t row = c.first_row + i;
            const uint32_t at = (entry(c.layer, (uint32_t)(c.x >> 4) & 63, row % 32) - kRing) / 2;
            want[at] = c.cleared ? 0 : model(c.layer, c.x, row);
        }
    for (uint32_t i = 0; i < want.size(); ++i) {
        const uint16_t got = get16(kRing + 2 * i);
        if (got != want[i]) {
            const uint32_t layer = i / (kRingCols * 32), rest = i % (kRingCols * 32);
            return ::testing::AssertionFailure()
                   << "layer " << layer << " column " << rest % kRingCols << " row " << rest / kRingCols << ": 0x"
                   << std::hex << got << ", want 0x" << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(WsBg2d, FillWritesTheMapsTilesIntoTheColumnsRingEntries) {
    struct Case {
        const char* why;
        int layer;
        int32_t x, row_y;
        uint32_t first_row, rows;
    } cases[] = {
        {"row y 40: rows 2 to 19, crossing into map row 1 at row 16", 0, 272, 40, 2, 18},
        {"row y 16: the first with 18 rows", 1, 300, 16, 1, 18},
        {"row y 15: 17 rows from row 0", 0, 272, 15, 0, 17},
        {"a row y above the map starts at row 0", 0, 272, -40, 0, 17},
        {"rows past 31 wrap in the ring", 0, 16, 480, 30, 18},
        {"the last page of the layer", 1, 767, 100, 6, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        guard_ring();
        EXPECT_EQ(bg2d_fill_column(c.layer, c.x, c.row_y), 1);
        EXPECT_TRUE(ring_holds({{c.layer, c.x, c.first_row, c.rows, false}}));
    }
    // The first case by hand: ring column 17; row 2 is tile 2's cell (2, 1), row 16 tile 6's (0, 1).
    guard_ring();
    bg2d_fill_column(0, 272, 40);
    EXPECT_EQ(get16(kRing + (17 + 64 * 2) * 2), 0x2021);
    EXPECT_EQ(get16(kRing + (17 + 64 * 16) * 2), 0x6001);
    EXPECT_EQ(get16(kRing + (17 + 64 * 19) * 2), 0x6031);
    EXPECT_EQ(get16(kRing + (17 + 64 * 20) * 2), kGuard);
}

TEST_F(WsBg2d, FillRefusesWithoutWritingAnything) {
    struct Case {
        const char* why;
        std::function<void()> setup;
        int layer;
        int32_t x;
        int result;
    } cases[] = {
        {"negative x", [] {}, 0, -16, 0},
        {"page above the layer's last", [] {}, 0, 768, 2},
        {"page below the layer's first",
         [] {
             set_layer(0, {0, 0, 1, 2, 0x80});
         },
         0, 100, 2},
        {"page past the map's width",
         [] {
             set_layer(0, {0, 0, 0, 5, 0x80});
         },
         0, 1024, 2},
        {"no map width", [] { put8(kMapWidth, 0); }, 0, 16, 0},
        {"no map pointer", [] { psx_host_write_word(0x1F800004u, 0); }, 0, 16, 0},
        {"no tile pointer", [] { psx_host_write_word(0x1F800008u, 0); }, 0, 16, 0},
        {"map pointer at a device port", [] { psx_host_write_word(0x1F800004u, 0x1F801810u); }, 0, 16, 0},
        {"tile data at an odd address", [] { psx_host_write_word(0x1F800008u, kTiles + 1); }, 0, 16, 0},
        {"layer past the count", [] {}, 2, 16, 0},
        {"negative layer", [] {}, -1, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fresh();
        c.setup();
        EXPECT_EQ(bg2d_fill_column(c.layer, c.x, 40), c.result);
        EXPECT_TRUE(ring_holds({}));
    }
}

TEST_F(WsBg2d, ARingPastTheEndOfRamIsNeverWritten) {
    // Accepted for an 8 MB machine, but this one has 2 MB: 0x801FF000 + 8 KB would wrap onto
    // the mirror at 0x80000000.
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, 0x801FF000u, kMapWidth, kMapStride, kRingCols, 2, 84, 1000), 0);
    set_layer(0, {40, 40, 0, 2, 0x80});
    for (uint32_t a = 0x80000000u; a < 0x80001000u; a += 2) put16(a, kGuard);
    for (uint32_t a = 0x801FF000u; a < 0x80200000u; a += 2) put16(a, kGuard);
    EXPECT_EQ(bg2d_fill_column(0, 16, 40), 0);
    wide169();
    psx_ws_vezt_bg_cols(3);
    psx_ws_vezt_bg_refill_all();
    for (uint32_t a = 0x80000000u; a < 0x80001000u; a += 2) ASSERT_EQ(get16(a), kGuard) << std::hex << a;
    for (uint32_t a = 0x801FF000u; a < 0x80200000u; a += 2) ASSERT_EQ(get16(a), kGuard) << std::hex << a;
}

// Layer 0 scrolled to (40, 40) names itself, which gives it no parent; layer 1 at (700, 0) names
// layer 0, so with parent links it sits at (740, 40). Three native columns plus 4 revealed on
// each side.
class WsBg2dRefill : public WsBg2d {
protected:
    void SetUp() override {
        WsBg2d::SetUp();
        set_layer(0, {40, 40, 0, 2, 0});
        set_layer(1, {700, 0, 0, 2, 0});
        wide169();
    }
};

TEST_F(WsBg2dRefill, WidensByTheRevealClearsLeftOfZeroAndSkipsPagesOutsideTheLayer) {
    EXPECT_EQ(psx_ws_vezt_bg_cols(3), 11);
    // Layer 0: x 40 - 64 = -24 and -8 are cleared, 8 to 136 (nine columns) written. Layer 1:
    // 676 to 756 (page 2, six columns) written, 772 to 836 (page 3) outside the layer. Row y is
    // 40 - 16 = 24: 18 rows from row 1.
    std::vector<Column> want = {{0, -24, 1, 18, true}, {0, -8, 1, 18, true}};
    for (int32_t x = 8; x <= 136; x += 16) want.push_back({0, x, 1, 18, false});
    for (int32_t x = 676; x <= 756; x += 16) want.push_back({1, x, 1, 18, false});
    EXPECT_TRUE(ring_holds(want));
    EXPECT_EQ(gpu_ws_vezt_refill_cols(), 15u);
    EXPECT_EQ(get16(entry(0, 62, 1)), 0);       // x -24: ring column 62
    EXPECT_EQ(get16(entry(1, 42, 1)), 0xD01A);  // x 676: tile 13 (map row 0, page 2), cell (1, 10)
}

TEST_F(WsBg2dRefill, WithoutParentLinksALayerKeepsItsOwnScroll) {
    gpu_ws_bg2d_set_parent_links(0);
    psx_ws_vezt_bg_cols(3);
    // Layer 1 at (700, 0): row y -16, 17 rows from row 0; 636 to 764 in page 2 (nine columns).
    std::vector<Column> want = {{0, -24, 1, 18, true}, {0, -8, 1, 18, true}};
    for (int32_t x = 8; x <= 136; x += 16) want.push_back({0, x, 1, 18, false});
    for (int32_t x = 636; x <= 764; x += 16) want.push_back({1, x, 0, 17, false});
    EXPECT_TRUE(ring_holds(want));
    EXPECT_EQ(gpu_ws_vezt_refill_cols(), 18u);
}

TEST_F(WsBg2dRefill, RunsOncePerFrameFromTheCountOrStartColumnHook) {
    psx_ws_vezt_bg_cols(3);
    const uint32_t a = entry(0, 3, 5);  // x 56
    const uint16_t v = get16(a);
    EXPECT_EQ(v, model(0, 56, 5));
    put16(a, 0x1234);
    EXPECT_EQ(psx_ws_vezt_bg_startcol(2), 62);  // (2 - 4) & 63
    psx_ws_vezt_bg_cols(3);
    EXPECT_EQ(get16(a), 0x1234);  // same frame
    s_frame_count = 1;
    psx_ws_vezt_bg_startx(100);
    psx_ws_vezt_bg_stream_right(100);
    EXPECT_EQ(get16(a), 0x1234);  // neither samples
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 31), 30);
    EXPECT_EQ(get16(a), v);
}

TEST_F(WsBg2dRefill, ValidateComparesTheNativeColumnsWithoutWriting) {
    gpu_ws_vezt_set_freshfix(0);
    EXPECT_EQ(gpu_ws_vezt_freshfix_get(), 0u);
    psx_ws_vezt_bg_cols(3);  // stores 3 native columns; the fix is off
    EXPECT_TRUE(ring_holds({}));
    // Layer 0: x 40, 56, 72 (18 rows each); layer 1: 740, 756, and 772 in page 3 (not counted).
    int32_t bad = -1;
    EXPECT_EQ(gpu_ws_vezt_validate(&bad), 90);
    EXPECT_EQ(bad, 90);
    EXPECT_TRUE(ring_holds({}));

    EXPECT_EQ(gpu_ws_vezt_set_freshfix(7), 1);
    s_frame_count = 1;
    psx_ws_vezt_bg_cols(3);
    EXPECT_EQ(gpu_ws_vezt_validate(&bad), 90);
    EXPECT_EQ(bad, 0);
    put16(entry(0, 3, 7), 0);    // x 56, a native column
    put16(entry(0, 0, 7), 0);    // x 8, revealed only
    put16(entry(1, 46, 18), 0);  // x 740, the last row
    EXPECT_EQ(gpu_ws_vezt_validate(nullptr), 90);
    EXPECT_EQ(gpu_ws_vezt_validate(&bad), 90);
    EXPECT_EQ(bad, 2);
}

TEST_F(WsBg2dRefill, LeavesTheRingAloneWhenTheSwitchesOrTheGuestSaySo) {
    struct Case {
        const char* why;
        std::function<void()> setup;
        int32_t n, cols;
    } cases[] = {
        {"refill fix off", [] { gpu_ws_vezt_set_freshfix(0); }, 3, 11},
        {"squash mode", [] { gpu_ws_configure(16, 9, 0, 0, 1); }, 3, 3},
        {"4:3", [] { gpu_ws_configure(4, 3, 0, 0, 2); }, 3, 3},
        {"host arena", [] { gpu_ws_bg2d_set_host_arena(0x80100000u, 4096); }, 3, 3},
        {"display of 512", [] { gp1(0x08000002u); }, 3, 3},
        {"a guest column count wider than the ring", [] {}, 60, 68},
        {"a guest column count near 2^31 (the sum saturates)", [] {}, 0x7FFFFFFC, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fresh();
        c.setup();
        EXPECT_EQ(psx_ws_vezt_bg_cols(c.n), c.cols);
        psx_ws_vezt_bg_refill_all();
        EXPECT_TRUE(ring_holds({}));
    }
}

TEST_F(WsBg2d, FixedValueHooks) {
    wide169();
    EXPECT_EQ(psx_ws_vezt_bg_cols(21), 29);
    EXPECT_EQ(psx_ws_vezt_bg_startcol(70), 2);  // (70 - 4) & 63
    EXPECT_EQ(psx_ws_vezt_bg_startx(100), 36);
    EXPECT_EQ(psx_ws_vezt_bg_stream_left(100), 36);
    EXPECT_EQ(psx_ws_vezt_bg_stream_right(100), 164);
    EXPECT_EQ(psx_ws_vezt_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_vezt_bg_undercap(1000), 0);
    EXPECT_EQ(psx_ws_vezt_bg_bufbase(0x80123456u), 0x80123456u);
    // While columns are added the configured cap counts, not the guest's.
    ASSERT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapWidth, kMapStride, kRingCols, 2, 84, 500), 0);
    EXPECT_EQ(psx_ws_vezt_bg_undercap(600), 0);
    EXPECT_EQ(psx_ws_bg2d_undercap(600, 2000), 0);

    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_vezt_bg_cols(21), 21);
    EXPECT_EQ(psx_ws_vezt_bg_startcol(70), 70);
    EXPECT_EQ(psx_ws_vezt_bg_startx(100), 100);
    EXPECT_EQ(psx_ws_vezt_bg_stream_right(100), 100);
    EXPECT_EQ(psx_ws_vezt_bg_undercap(600), 1);
    EXPECT_EQ(psx_ws_bg2d_undercap(600, 600), 0);
}

std::vector<std::string>& clears() {
    static std::vector<std::string> log;
    return log;
}

TEST_F(WsBg2d, StageInitClearsTheRememberedDisplayAreasOncePerFrame) {
    static GpuBackend b = SW_BACKEND;
    b.wide_clear_margins = [](int x, int y, int h, uint16_t c, int f) {
        clears().push_back(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(h) + " " +
                           std::to_string(c) + " " + std::to_string(f));
    };
    gr_install_backend_for_test(&b, 0);
    g_gpu.ws_fb_n = 2;
    g_gpu.ws_fb_base[0] = 0;
    g_gpu.ws_fb_base[1] = 320;
    gpu_ws_configure(16, 9, 0, 0, 2);
    const std::vector<std::string> both = {"0 0 512 0 3", "320 0 512 0 3"};

    clears().clear();
    psx_ws_vezt_bg_stage_init();
    EXPECT_TRUE(clears().empty());  // clear-reveal off
    gpu_ws_set_clear_reveal(1);
    psx_ws_vezt_bg_stage_init();
    EXPECT_EQ(clears(), both);
    clears().clear();
    psx_ws_vezt_bg_stage_init();
    EXPECT_TRUE(clears().empty());  // same frame
    s_frame_count = 1;
    psx_ws_vezt_bg_stage_init();
    EXPECT_EQ(clears(), both);

    clears().clear();
    s_frame_count = 2;
    gpu_ws_bg2d_set_host_arena(0x80100000u, 4096);
    psx_ws_vezt_bg_stage_init();
    EXPECT_TRUE(clears().empty());
    gpu_ws_bg2d_set_host_arena(0, 0);
    s_frame_count = 3;
    gpu_ws_configure(16, 9, 0, 0, 1);
    psx_ws_vezt_bg_stage_init();
    EXPECT_TRUE(clears().empty());
    g_gpu.ws_fb_n = 0;
}

TEST_F(WsBg2d, ConfigurationThatCouldWriteOutsideRamOrRunUnboundedIsRefused) {
    struct Case {
        const char* why;
        uint32_t ring;
        int32_t columns, layers;
        const char* message;
    } cases[] = {
        {"48 columns", kRing, 48, 2, "48 ring columns are not a power of two"},
        {"no columns", kRing, 0, 2, "0 ring columns are not a power of two"},
        {"a negative column count", kRing, INT32_MIN, 2, "are not a power of two"},
        {"no layers", kRing, 64, 0, "a layer count of 0 is outside 1 to 8"},
        {"nine layers", kRing, 64, 9, "a layer count of 9 is outside 1 to 8"},
        {"2^32 - 1 layers from the configuration", kRing, 64, -1, "a layer count of -1 is outside 1 to 8"},
        {"a ring on the GPU's ports", 0x1F801810u, 64, 2, "at 0x1F801810 does not lie in main RAM"},
        {"a ring in KSEG2", 0xC0000000u, 64, 2, "does not lie in main RAM"},
        {"a ring past 8 MB", 0x807FF000u, 64, 2, "does not lie in main RAM"},
        {"2^30 columns", kRing, 1 << 30, 1, "does not lie in main RAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, c.ring, kMapWidth, kMapStride, c.columns, c.layers, 84, 1000), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("unchanged"), std::string::npos) << err;
    }
    // The fixture's settings still hold.
    guard_ring();
    EXPECT_EQ(bg2d_fill_column(1, 16, 40), 1);
    EXPECT_TRUE(ring_holds({{1, 16, 2, 18, false}}));

    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapWidth, kMapStride, 1, 8, 84, 1000), 0);
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, 0xA07FFFC0u, kMapWidth, kMapStride, 1, 1, 84, 1000), 0);
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, 0x007FFF80u, kMapWidth, kMapStride, 1, 2, 84, 1000), 0);
}

// The view anchor's camera, level bounds and active byte.
constexpr uint32_t kCamera = 0x80060000u, kMinX = 0x80060002u, kMaxX = 0x80060004u, kActive = 0x80060006u;

void anchor(int16_t camera, int16_t lo, int16_t hi) {
    put16(kCamera, (uint16_t)camera);
    put16(kMinX, (uint16_t)lo);
    put16(kMaxX, (uint16_t)hi);
    put8(kActive, 1);
    gpu_ws_set_view_anchor(kCamera, kMinX, kMaxX, kActive);
}

using View = std::vector<int32_t>;
View saved_view(int32_t layer, int32_t* width) {
    int32_t v[5] = {-7, -7, -7, -7, -7};
    *width = gpu_ws_bg2d_get_view(layer, v);
    return View(v, v + 5);
}

TEST_F(WsBg2d, ViewLayerBracketsRecordTheLayerAndSaveItsView) {
    wide169();
    // Camera at the level's left bound: left 0, right 2 x 53, shift -53, once sampled. Unsampled,
    // the view is the neutral 53 per side.
    anchor(0, 0, 10000);
    const View sampled = {0, 106, -53, 0, 0}, neutral = {53, 53, 0, 0, 0};
    s_frame_count = 10;
    const uint32_t gen = g_bg2d_host_generation;
    int32_t width = -1;

    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0), 0);
    EXPECT_EQ(g_bg2d_host_generation, gen);  // no host arena: no sample, no new generation
    gpu_ws_bg2d_end_view_layer();
    EXPECT_EQ(saved_view(0, &width), neutral);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(saved_view(1, &width), View(5, 0));  // never bracketed

    gpu_ws_bg2d_set_host_arena(0x80100000u, 4096);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(1), 0);
    EXPECT_EQ(g_bg2d_host_generation, gen);  // only layer 0 starts a generation
    gpu_ws_bg2d_end_view_layer();
    EXPECT_EQ(saved_view(1, &width), sampled);  // begin sampled the view
    EXPECT_EQ(width, 320);
    EXPECT_EQ(saved_view(0, &width), neutral);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0), 0);
    gpu_ws_bg2d_end_view_layer();
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(0), 0);
    EXPECT_EQ(g_bg2d_host_generation, gen + 2);
    gpu_ws_bg2d_end_view_layer();
    EXPECT_EQ(saved_view(0, &width), sampled);

    for (int32_t layer : {-1, 8, INT32_MIN}) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(layer), -1);
        EXPECT_EQ(g_bg2d_host_generation, gen + 2);
        EXPECT_EQ(saved_view(layer, &width), View(5, -7));
        EXPECT_EQ(width, 0);
    }

    // The view is copied whatever the width answer.
    gp1(0x08000002u);  // a 512-pixel display
    EXPECT_EQ(saved_view(1, &width), sampled);
    EXPECT_EQ(width, 0);
    gp1(0x08000001u);
    gpu_ws_configure(16, 9, 0, 0, 1);  // squash: native-wide not active
    EXPECT_EQ(saved_view(1, &width), sampled);
    EXPECT_EQ(width, 0);
    wide169();

    // Without the anchor no layer is recorded, so end saves nothing.
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(2), 0);
    gpu_ws_bg2d_end_view_layer();
    EXPECT_EQ(saved_view(2, &width), View(5, 0));

    // A GPU reset (as on a snapshot load) forgets the saved views.
    gpu_ws_reset_scene_state();
    EXPECT_EQ(saved_view(1, &width), View(5, 0));
}

// Layer 0 is drawn inside a bracket with the camera mid-level (53 per side). An independent
// layer's reveal stops at its map: [first page x 256, (last page + 1) x 256) against its scroll
// and the 320-pixel display.
TEST_F(WsBg2d, AnIndependentLayersRevealStaysInsideItsMap) {
    struct Case {
        const char* why;
        Layer layer0;
        uint32_t mask;
        int32_t cols, startcol, startx, right, undercap;
        View saved;
    } cases[] = {
        {"20 pixels from the map's left end: 2 columns left",
         {20, 0, 0, 2, 0x80},
         1,
         9,
         8,
         68,
         164,
         0,
         {20, 53, 0, 0, 0}},
        {"28 pixels short of the right end (768 - 740): 2 columns right",
         {420, 0, 0, 2, 0x80},
         1,
         9,
         6,
         36,
         132,
         0,
         {53, 28, 0, 0, 0}},
        {"at the right end", {448, 0, 0, 2, 0x80}, 1, 7, 6, 36, 100, 0, {53, 0, 0, 0, 0}},
        {"scrolled left of the first page", {100, 0, 1, 3, 0x80}, 1, 7, 10, 100, 164, 0, {0, 53, 0, 0, 0}},
        {"a one-page map narrower than the display: no columns added",
         {256, 0, 1, 1, 0x80},
         1,
         3,
         10,
         100,
         100,
         1,
         {0, 0, 0, 0, 0}},
        {"not in the mask", {20, 0, 0, 2, 0x80}, 2, 11, 6, 36, 164, 0, {53, 53, 0, 0, 0}},
        {"the record's bit 7 clear", {20, 0, 0, 2, 0x00}, 1, 11, 6, 36, 164, 0, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fresh();
        wide169();
        anchor(1000, 0, 10000);
        set_layer(0, c.layer0);
        gpu_ws_bg2d_set_independent_layers(c.mask);
        ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(0), 0);
        EXPECT_EQ(psx_ws_vezt_bg_cols(3), c.cols);
        EXPECT_EQ(psx_ws_vezt_bg_startcol(10), c.startcol);
        EXPECT_EQ(psx_ws_vezt_bg_startx(100), c.startx);
        EXPECT_EQ(psx_ws_vezt_bg_stream_left(100), c.startx);
        EXPECT_EQ(psx_ws_vezt_bg_stream_right(100), c.right);
        EXPECT_EQ(psx_ws_bg2d_undercap(1500, 2000), c.undercap);  // the configured cap 1000 while columns are added
        EXPECT_EQ(gpu_ws_bg2d_begin_view_layer(9), -1);           // refused: layer 0 stays current
        EXPECT_EQ(psx_ws_vezt_bg_cols(3), c.cols);
        gpu_ws_bg2d_end_view_layer();
        int32_t width = 0;
        EXPECT_EQ(saved_view(0, &width), c.saved);
        // Outside the bracket the hooks use the plain view.
        EXPECT_EQ(psx_ws_vezt_bg_cols(3), 11);
        EXPECT_EQ(psx_ws_vezt_bg_stream_right(100), 164);
    }
    // Without the anchor begin makes no layer current.
    fresh();
    wide169();
    set_layer(0, {20, 0, 0, 2, 0x80});
    gpu_ws_bg2d_set_independent_layers(1);
    ASSERT_EQ(gpu_ws_bg2d_begin_view_layer(0), 0);
    EXPECT_EQ(psx_ws_vezt_bg_cols(3), 11);
    gpu_ws_bg2d_end_view_layer();
}

TEST_F(WsBg2dRefill, RefillsAnIndependentLayerOnlyInsideItsMap) {
    // Layer 0 at (40, 40): 40 pixels of map to its left, 3 columns: x -8 cleared, 8 to 136
    // written, and -24 (4 columns) left alone. Layer 1 at (400, 0) in pages 0 to 2: 768 - 720 =
    // 48 pixels to the right, 3 columns: 336 to 480 written (17 rows from row 0), 496 not.
    set_layer(0, {40, 40, 0, 2, 0x80});
    set_layer(1, {400, 0, 0, 2, 0x80});
    gpu_ws_bg2d_set_independent_layers(3);
    EXPECT_EQ(psx_ws_vezt_bg_cols(3), 11);  // no layer is current: the plain view
    std::vector<Column> want = {{0, -8, 1, 18, true}};
    for (int32_t x = 8; x <= 136; x += 16) want.push_back({0, x, 1, 18, false});
    for (int32_t x = 336; x <= 480; x += 16) want.push_back({1, x, 0, 17, false});
    EXPECT_TRUE(ring_holds(want));
    EXPECT_EQ(gpu_ws_vezt_refill_cols(), 19u);
}

}  // namespace
