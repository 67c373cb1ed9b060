// The automatic-HUD prepass over GP0 ordering-table lists (gpu_ws_prepass.cpp) and what the
// squash-mode transforms (gpu_ws_squash.cpp) read of it.
#pragma once

#include <cstdint>

#include "runtime/gpu/gpu_ws.h"

constexpr uint32_t kWsUiNodes = 8192;
constexpr uint32_t kWsUiItems = 2048;

struct WsUiNode {
    uint32_t key, header, words;
    uint64_t guard;
};

struct WsUiItem {
    uint32_t key;
    int32_t x, w, y, h;
    int32_t anchor, root;
    uint32_t src;
    uint16_t rank;
    int32_t y0, h0;
    uint8_t op, full_area, shared, not_rect;
    int32_t y_anchor;
    WsPacketGuard guard;
};

struct WsUiRankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

extern WsUiItem ws_ui_prepass[kWsUiItems];
extern uint32_t ws_ui_prepass_count;
extern WsUiNode ws_ui_prepass_nodes[kWsUiNodes];
extern uint32_t ws_ui_prepass_node_count;
extern uint32_t ws_ui_prepass_gen;
extern uint16_t ws_ui_prepass_rank;  // top rank of the last prepass, 0xFFFF for none
extern int32_t ws_auto_ui_dense;
// opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts
extern uint32_t ws_ui_reject[9];
// [1] guard mismatch, [2] node not found, [3] header, [4] word count, [5] words changed
extern uint32_t ws_ui_stale_why[6];
extern uint32_t ws_ui_stale_addr;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern uint32_t ws_ui_rankdrop_count;
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;

// Left x and width of the local viewport when one is laid out, else 0 and the display width
// (320 when 0); the display height as it is.
void ws_ui_viewport(int32_t* left, int32_t* width, int32_t* height);
// Drops every prepass result, recording the reason and the node key at fault.
void ws_ui_prepass_drop(uint32_t reason, uint32_t key);
int ws_ui_prepass_order_cmp(const void* a, const void* b);
// Records of seven i32 (key, x, w, y, h, anchor, root): fills anchor and root.
void ws_ui_group_assign(int32_t* items, int32_t count, int32_t width, int dense, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width);
// Render-pass checkpoint of the items and nodes: 0 saves, 1 restores.
void ws_ui_prepass_checkpoint(int restore);

extern "C" {
int gpu_ws_prepass_linked_list(uint32_t start);
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t words);
}
