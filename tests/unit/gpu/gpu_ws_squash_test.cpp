// Squash mode at 16:9 (factor 3/4): the linked-list prepass finds the HUD of an ordering
// table built by DMA channel 6 and sent by channel 2, groups it, and the transforms squeeze each
// group toward its anchor in video memory. Expected columns are worked out by hand:
// anchor + (3 (x - anchor) +- 2) / 4, widths (3 w + 2) / 4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_prepass.h"
#include "runtime/gpu/gpu_ws_sites.h"
#include "ws_machine.h"

namespace {

constexpr uint32_t kOt = 0x80010000u, kSlots = 8;
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kWhite = 0x7FFF;

class WsSquash : public ::testing::Test {
protected:
    void SetUp() override {
        ws_start_machine(&cpu);
        psx_write_word(0x1F8010F0u, psx_read_word(0x1F8010F0u) | (8u << 8) | (8u << 24));  // DMA 2 and 6 on
        gp0({0x02000000u | 0x0000FFu, 480u << 16, (1u << 16) | 16u});                      // CLUT at (0, 480): red
        gp0({0xA0000000u, (480u << 16) | 1u, (1u << 16) | 1u, kWhite});                    // CLUT entry 1: white
        gp0({0x02204088u, 528u, (16u << 16) | 16u});  // texels 64 to 127 of rows 0 to 15: index 1
        gp0({0xE1000008u});                           // texture page at x 512, 4-bit
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
    }
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        machine_stop();
    }
    // The ordering table: slot i links to slot i - 1, slot 0 ends the list.
    void clear_ot() {
        psx_write_word(0x1F8010E0u, kOt + 4 * (kSlots - 1));
        psx_write_word(0x1F8010E4u, kSlots);
        psx_write_word(0x1F8010E8u, 0x11000002u);
        ASSERT_EQ(psx_read_word(kOt), 0x00FFFFFFu);
        ASSERT_EQ(psx_read_word(kOt + 4), kOt & 0xFFFFFFu);
    }
    // Puts a packet at `at` and links it in front of the slot's list.
    void add(uint32_t slot, uint32_t at, std::initializer_list<uint32_t> words) {
        const uint32_t entry = kOt + 4 * slot;
        const uint32_t next = psx_read_word(entry) & 0xFFFFFFu;
        psx_write_word(at, ((uint32_t)words.size() << 24) | next);
        uint32_t a = at + 4;
        for (uint32_t w : words) {
            psx_write_word(a, w);
            a += 4;
        }
        psx_write_word(entry, (psx_read_word(entry) & 0xFF000000u) | (at & 0xFFFFFFu));
    }
    // Text 20 wide; from texel 64 on it is white, before that red (one CLUT for both).
    void text(uint32_t slot, uint32_t at, int32_t x, uint32_t u = 0) {
        add(slot, at, {0x65808080u, (102u << 16) | (uint32_t)x, 0x78000000u | u, (16u << 16) | 20u});
    }
    // The walk starts at the last slot: the last slot drawn is the top rank.
    void build() {
        clear_ot();
        add(6, 0x80011000u, {0x20FF0000u, (50u << 16) | 100u, (50u << 16) | 200u, (150u << 16) | 150u});
        add(1, 0x80011100u, {0x6000FF00u, (100u << 16) | 276u, (20u << 16) | 44u});
        add(0, 0x80011200u, {0x65808080u, (102u << 16) | 20u, 0x78000000u, (16u << 16) | 40u});
        text(0, 0x80011300u, 150);
        text(0, 0x80011400u, 280);
        text(0, 0x80011500u, 300, 64);
    }
    void send() {
        psx_write_word(0x1F8010A0u, kOt + 4 * (kSlots - 1));
        psx_write_word(0x1F8010A8u, 0x01000401u);
        ASSERT_EQ(psx_read_word(0x1F8010A8u) & (1u << 24), 0u);
    }
    // First and last column of colour c on the row, -1 when none.
    std::pair<int, int> span(int y, uint16_t c, int from, int to) {
        int first = -1, last = -1;
        for (int x = from; x <= to; ++x)
            if ((px(x, y) & 0x7FFF) == c) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
    CPUState cpu{};
};

TEST_F(WsSquash, HudGroupsSqueezeTowardTheirAnchors) {
    build();
    send();
    EXPECT_EQ(span(110, kRed, 0, 100), std::make_pair(15, 44));        // 20 (40) about 0
    EXPECT_EQ(span(110, kRed, 100, 250), std::make_pair(152, 166));    // 150 (20) about 160
    EXPECT_EQ(span(110, kRed, 250, 319), std::make_pair(290, 304));    // 280 (20) about 320
    EXPECT_EQ(span(110, kWhite, 250, 319), std::make_pair(305, 319));  // 300 (20) about 320
    EXPECT_EQ(span(101, kGreen, 250, 319), std::make_pair(287, 319));  // the backing box, 276 (44)
    EXPECT_EQ(ws_ui_prepass_rank, 7);
    EXPECT_EQ(ws_ui_prepass_count, 5u);
    EXPECT_EQ(ws_ui_reject[7], 1u);  // the backing box
    EXPECT_EQ(ws_ui_reject[5], 1u);  // the world triangle is dropped by rank
    char buf[4096];
    const int32_t n = psx_ws_ui_groups_json(buf, sizeof buf);
    ASSERT_LT(n, (int32_t)sizeof buf);
    const std::string s(buf);
    EXPECT_NE(s.find("\"op\":\"60\",\"key\":"), std::string::npos) << s;
    EXPECT_NE(s.find("\"x\":276,\"w\":44,\"y\":100,\"h\":20,\"band\":4,\"family\":2,\"anchor\":320"), std::string::npos)
        << s;
    EXPECT_NE(s.find("\"rank_dropped\":[{\"op\":\"20\",\"rank\":1,\"x\":100,\"w\":100,\"y\":50,\"h\":100}]"),
              std::string::npos)
        << s;
}

// The groups report into buffers too small for it: nothing past the end is written, the text is
// the start of the uncut report, and the length adds up what each piece would have written. A
// list entry is only written with room to spare: 120 bytes for a rank drop, 220 for an item.
TEST_F(WsSquash, GroupsReportIntoSmallBuffers) {
    build();
    send();
    char big[8192];
    const int32_t full = psx_ws_ui_groups_json(big, sizeof big);
    ASSERT_LT(full, (int32_t)sizeof big);
    const std::string report(big);
    ASSERT_EQ(report.rfind("\"active\":1,\"squash\":1,", 0), 0u) << report;
    const size_t drops = report.find("\"rank_dropped\":[") + std::strlen("\"rank_dropped\":[");
    const size_t items = report.find("],\"items\":[");
    ASSERT_NE(items, std::string::npos);
    const std::string head = report.substr(0, drops), drop = report.substr(drops, items - drops);
    ASSERT_EQ(drop.rfind("{\"op\":\"20\",", 0), 0u);
    const std::string bare = head + "],\"items\":[]", with_drop = head + drop + "],\"items\":[]";
    const int32_t h = (int32_t)head.size();
    struct Case {
        int32_t size;
        const std::string* whole;
    };
    const Case cases[] = {
        {0, &bare}, {1, &bare}, {199, &bare}, {200, &bare}, {h, &bare}, {h + 120, &bare}, {h + 121, &with_drop},
    };
    for (const Case& c : cases) {
        std::vector<char> b((size_t)c.size + 16, '\x5A');
        const int32_t len = psx_ws_ui_groups_json(b.data(), c.size);
        EXPECT_EQ(len, (int32_t)c.whole->size()) << "size " << c.size;
        for (size_t i = (size_t)c.size; i < b.size(); ++i) ASSERT_EQ(b[i], '\x5A') << "size " << c.size;
        if (c.size > 0) {
            EXPECT_EQ(std::string(b.data()), c.whole->substr(0, (size_t)c.size - 1)) << "size " << c.size;
        }
    }
}

TEST_F(WsSquash, ASharedSplitScreenElementIsDrawnOnceForEachHalf) {
    // A vertical split seen this frame with the netplay local viewport on: text at x 150 (w 20)
    // straddles the middle of the 320-pixel display, so it is drawn twice, squeezed about 160 to
    // 152 (w 15) and moved by -320 / 4 and +320 / 4: 72 and 232.
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    clear_ot();
    text(0, 0x80011300u, 150);
    send();
    EXPECT_EQ(span(110, kRed, 0, 159), std::make_pair(72, 86));
    EXPECT_EQ(span(110, kRed, 160, 319), std::make_pair(232, 246));
    EXPECT_EQ(ws_shared_ui_copy, -1);

    // Without the split it is one element again.
    gp0({0x02000000u, 0, (240u << 16) | 320u});
    split_recent_left_age = split_recent_right_age = 9;
    send();
    EXPECT_EQ(span(110, kRed, 0, 319), std::make_pair(152, 166));
    gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST_F(WsSquash, ANodeChangedAfterThePrepassDropsTheResults) {
    build();
    gpu_ws_prepass_linked_list(kOt + 4 * (kSlots - 1));
    ASSERT_EQ(ws_ui_prepass_count, 5u);
    psx_write_word(0x80011404u, 0x65808081u);  // the text at 280 changes colour
    // The walk visits the top slot, then the texts at 300 and at 280.
    const uint32_t walk[] = {kOt, 0x80011500u, 0x80011400u};
    for (uint32_t node : walk) {
        const uint32_t a = psx_mod_gpu_dma_resolve_address(node & 0xFFFFFFu);
        const uint32_t header = psx_read_word(node);
        gpu_ws_validate_linked_list_header(a, header);
        gpu_ws_validate_linked_list_node(a, header >> 24);
        if (node != 0x80011400u) {
            ASSERT_EQ(ws_ui_prepass_count, 5u);
        }
    }
    EXPECT_EQ(ws_ui_prepass_count, 0u);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
    EXPECT_EQ(ws_ui_stale_why[5], 1u);
    EXPECT_EQ(ws_ui_stale_addr, psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(0x011400u)));
    EXPECT_EQ(ws_ui_reject[6], 1u);
}

TEST_F(WsSquash, HudSpriteSquashUsesTheThirdsRule) {
    gpu_ws_configure(16, 9, 0, 1, 1);
    gp0({0x780000FFu, (20u << 16) | 300u});  // 16 x 16 at x 300, through the port
    EXPECT_EQ(span(28, kRed, 250, 319), std::make_pair(305, 316));
    gpu_ws_configure(16, 9, 0, 0, 1);
    gp0({0x7800FF00u, (60u << 16) | 300u});  // without HUD sprite squash it stays
    EXPECT_EQ(span(68, kGreen, 250, 319), std::make_pair(300, 315));
}

TEST_F(WsSquash, GroupingJoinsNeighboursAndSameKeysWithinTheGap) {
    // key, x, w, y, h, anchor, root
    int32_t near[] = {7, 100, 20, 50, 10, 0, 0, 7, 140, 20, 50, 10, 0, 0};  // 20 apart, same key
    ws_ui_group_assign(near, 2, 320, 0, 0);
    EXPECT_EQ(near[6], 0);
    EXPECT_EQ(near[13], 0);
    EXPECT_EQ(near[5], 160);                                               // span 100..160: 3 x 260 in the middle third
    int32_t far[] = {7, 100, 20, 50, 10, 0, 0, 9, 150, 20, 90, 10, 0, 0};  // 30 apart
    ws_ui_group_assign(far, 2, 320, 0, 0);
    EXPECT_EQ(far[13], 1);
    int32_t in_place[] = {7, 10, 20, 50, 10, 0, 0};
    ws_ui_group_assign(in_place, 1, 320, 0, 1);
    EXPECT_EQ(in_place[5], 20);
    ws_ui_group_assign(in_place, 1, 320, 1, 0);
    EXPECT_EQ(in_place[5], 160);  // dense: the viewport centre
    EXPECT_EQ(ws_ui_anchor_for_bounds(10, 20, 320), 0);
    EXPECT_EQ(ws_ui_anchor_for_bounds(290, 20, 320), 320);
}

}  // namespace
