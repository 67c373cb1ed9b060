// Tags on GPU packets: short-lived records keyed by a packet's guest address and stamped with
// the frame, telling the widescreen layer which primitives are HUD, backdrop, masks or world
// geometry. Each table is open-addressed with a few probes; guarded entries die as soon as
// the packet's words change.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "runtime/bus/cpu_state.h"
#include "runtime/bus/cycles.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_commands.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_link.h"
#include "runtime/gpu/gpu_ws_prepass.h"
#include "runtime/links/diag_links.h"

// Setters key a packet by its guest address, read its command words from memory, and store a
// record stamped with the current frame. Most records also keep a hash of those words. While a GP0
// command is being handled, the queries rebuild the key from its source address, probe the same
// slots and compare that hash with the command buffer. A packet must therefore be tagged after its
// words are final and before it is drawn. The tables share one struct, so a render pass can copy
// them out and back whole, while counters and debug figures stay outside it.
int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0, ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0;
int32_t ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
uint16_t gp0_ot_rank = 0xFFFF;
uint32_t ws_local_viewport_state_addr = 0;
int32_t ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[16] = {};

namespace {

constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kFnvStart = 0x14650fb0739d0383ull;
constexpr int kMaxWords = 12;

// Key 0 marks an empty slot. The tile and source-span fields stay zero for a plain tag, and
// guarded is zero for tags written by psx_ws_sprite_tag.
struct WsScreenTag {
    uint32_t key, stamp;
    int32_t anchor, tile_pitch, tile_width;
    uint32_t guarded;
    WsPacketGuard guard;
    int32_t src_left, src_right, left_anchor, right_anchor;
};
// Occupancy is held in valid, not in the key, so a reset can empty the table by clearing that one
// byte.
struct WsAnchorTag {
    uint32_t key, stamp;
    int8_t side;
    uint8_t valid;
    WsPacketGuard guard;
};
struct WsRepeatRectTag {
    WsAnchorTag a;
    uint32_t period;
};
struct WsRadialMaskTag {
    WsAnchorTag a;
    float scale;
};
// Roles carry no guard: a hit depends on address and age alone, even if the packet's words have
// changed.
struct WsPrimitiveRole {
    uint32_t key, stamp;
    int8_t hud_side;
    uint8_t world;
};

// Everything the render-pass checkpoint carries, byte for byte.
struct WsTagTables {
    WsScreenTag tags[4096];
    WsAnchorTag hud[4096], background[4096], reveal[4096], mask[4096];
    WsRepeatRectTag repeat[256];
    WsRadialMaskTag radial[256];
    WsPrimitiveRole roles[4096];
    uint32_t background_used, background_frame;
};
WsTagTables s_t, s_t_saved;
WsTagStats s_hud_stats, s_bg_stats;

// Debug figures gathered over a frame. They are outside WsTagTables, so gpu_ws_pass_restore does
// not roll them back.
struct WsPhaseTrack {
    uint32_t src_frame = 0xFFFFFFFFu, src_lo = 0, src_hi = 0;
    uint32_t match_n = 0, match_tagged = 0;
};
WsPhaseTrack s_phase;

uint32_t frame_now() { return (uint32_t)s_frame_count; }
// An entry lives for its own frame and the next two: stamp 10 is fresh at frame 12 and stale at
// 13. Unsigned subtraction keeps this right across counter wrap, and a stamp ahead of f gives a
// huge difference and so counts as stale.
bool fresh(uint32_t stamp, uint32_t f) { return f - stamp <= 2; }
// Packets are word-aligned, so the two low bits carry nothing and are dropped. Key 0x1008 with
// mask 0xFFF lands in slot 0x402; keys 0x4000 apart share a home slot there.
uint32_t home(uint32_t key, uint32_t mask) { return (key >> 2) & mask; }
bool wide_aspect_mode2() { return ws_mode == 2 && ws_wider_than_43(); }
uint32_t source() { return g_gpu.gp0_cmd_source_addr; }

bool readable(uint32_t address, uint32_t bytes) {
    // The segment bits are stripped before the RAM check, while the mod memory check gets the
    // address as given.
    return (address & 0x1FFFFFFFu) + bytes <= g_psx_ram_size || psx_mod_gpu_dma_memory_contains(address, bytes);
}

// The command words of a tagged packet (header word first, command at packet + 4).
int command_words(uint32_t packet, uint32_t* words) {
    // Besides misaligned addresses this refuses 0xFFFFFFFC, where packet + 4 would wrap to 0.
    if ((packet & 3) || packet >= 0xFFFFFFFCu) return 0;
    uint32_t cmd = packet + 4;
    if (!readable(cmd, 4)) return 0;
    uint32_t w0 = psx_read_word(cmd), op = w0 >> 24;
    // Opcodes 0x20 to 0x7F are the drawing commands: polygons, lines and rectangles. Anything else
    // cannot be tagged.
    if (op < 0x20 || op > 0x7F) return 0;
    int32_t n = gp0_command_word_count(op);
    // The kMaxWords limit keeps the copy inside the callers' arrays, and the whole command must be
    // readable before its remaining words are fetched.
    if (n <= 0 || n > kMaxWords || !readable(cmd, 4u * (uint32_t)n)) return 0;
    words[0] = w0;
    for (int32_t i = 1; i < n; ++i) words[i] = psx_read_word(cmd + 4u * (uint32_t)i);
    return n;
}

bool guard_matches_current(const WsPacketGuard& g) {
    uint32_t n = g_gpu.gp0_words_needed;
    if (n > 16) return false;
    // Hashes what the GPU actually received, so a packet rewritten since it was tagged no longer
    // matches.
    WsPacketGuard now = ws_packet_guard(g_gpu.gp0_cmd_buf, n);
    return g.count == now.count && g.hash == now.hash;
}

// The slot a setter writes: the first empty or same-key probe, else the highest-numbered
// stale probe after the home slot, else the home slot.
template <typename T, typename KeyOf, typename Used>
T* insert_slot(T* table, uint32_t mask, int probes, uint32_t key, uint32_t f, KeyOf key_of, Used used) {
    // Slots are never emptied one at a time, so a key cannot sit beyond an empty slot in its
    // window. Stopping at the first empty slot therefore cannot create a second copy of a key.
    uint32_t h = home(key, mask);
    for (int i = 0; i < probes; ++i) {
        T& e = table[(h + (uint32_t)i) & mask];
        if (!used(e) || key_of(e).key == key) return &e;
    }
    // The home slot needs no staleness test, because it is the fallback anyway. When all probes
    // hold fresh entries, the home entry is overwritten, so an insert succeeds even in a full
    // window at the cost of a live tag.
    for (int i = probes - 1; i >= 1; --i) {
        T& e = table[(h + (uint32_t)i) & mask];
        if (!fresh(key_of(e).stamp, f)) return &e;
    }
    return &table[h];
}

struct KeyStamp {
    uint32_t key, stamp;
};

WsAnchorTag* ws_hud_anchor_insert(WsAnchorTag* table, uint32_t mask, uint32_t key, uint32_t f) {
    return insert_slot(
        table, mask, 8, key, f,
        [](const WsAnchorTag& e) {
            return KeyStamp{e.key, e.stamp};
        },
        [](const WsAnchorTag& e) { return e.valid != 0; });
}

template <typename T>
WsAnchorTag* anchor_of(T* table, uint32_t i) {
    if constexpr (std::is_same_v<T, WsAnchorTag>)
        return &table[i];
    else
        return &table[i].a;
}

// Inserts into one of the anchor-layout tables; null when the packet is refused.
template <typename T>
T* anchor_insert(T* table, uint32_t mask, uint32_t packet, int8_t side, const uint32_t* words, int n) {
    // These tables are keyed by the command word's address, not the header's, so lookups can use
    // the GP0 source address without subtracting 4. Screen tags and roles use the packet address
    // instead.
    uint32_t key = psx_gpu_packet_key(packet + 4);
    if (!key) return nullptr;
    uint32_t f = frame_now();
    T* e;
    if constexpr (std::is_same_v<T, WsAnchorTag>) {
        e = ws_hud_anchor_insert(table, mask, key, f);
    } else {
        e = insert_slot(
            table, mask, 8, key, f,
            [](const T& x) {
                return KeyStamp{x.a.key, x.a.stamp};
            },
            [](const T& x) { return x.a.valid != 0; });
    }
    WsAnchorTag* a = anchor_of(e, 0);
    a->key = key;
    a->stamp = f;
    a->side = side;
    a->valid = 1;
    // The words come from guest memory at tagging time; lookups hash the command buffer, and the
    // two agree only if the packet is unchanged.
    a->guard = ws_packet_guard(words, (uint32_t)n);
    return e;
}

// 1 found and matching, 0 not found, -1 stale, -2 guard mismatch.
template <typename T>
int ws_hud_anchor_lookup_result(const T* table, uint32_t mask, uint32_t key, uint32_t count, uint32_t f, int* side,
                                const T** hit = nullptr) {
    uint32_t h = home(key, mask);
    for (int i = 0; i < 8; ++i) {
        const T* e = &table[(h + (uint32_t)i) & mask];
        const WsAnchorTag* a = anchor_of(const_cast<T*>(e), 0);
        // An empty slot is skipped, not treated as the end of the search. The first valid entry
        // with the key settles the result, since an insert keeps one copy per key.
        if (!a->valid || a->key != key) continue;
        if (!fresh(a->stamp, f)) return -1;
        if (count > 16) return -2;
        WsPacketGuard now = ws_packet_guard(g_gpu.gp0_cmd_buf, count);
        // The count is compared as well as the hash. The out parameters are written only on a full
        // match, so callers must check for 1 before using them.
        if (a->guard.count != count || a->guard.hash != now.hash) return -2;
        if (side) *side = a->side;
        if (hit) *hit = e;
        return 1;
    }
    return 0;
}

void count_lookup(WsTagStats& s, int r, uint32_t f) {
    // A result of 0 changes no counter: an untagged packet is neither a hit nor a failure.
    if (r == 1) {
        s.hits++;
        s.last_hit_frame = f;
    } else if (r == -1) {
        s.stale++;
    } else if (r == -2) {
        s.guard_mismatches++;
    }
}

// A fresh, unguarded entry of ws_tags for the key; null for key 0.
WsScreenTag* screen_tag_write(uint32_t key, int32_t anchor) {
    // The record is cleared before it is filled, so tagging a packet again as a plain primitive
    // drops any tile or stretch values it had.
    if (!key) return nullptr;
    uint32_t f = frame_now();
    WsScreenTag* e = insert_slot(
        s_t.tags, 0xFFF, 8, key, f,
        [](const WsScreenTag& x) {
            return KeyStamp{x.key, x.stamp};
        },
        [](const WsScreenTag& x) { return x.key != 0; });
    *e = WsScreenTag{};
    e->key = key;
    e->stamp = f;
    e->anchor = anchor;
    return e;
}

// The shared writer of the screen, tiled-strip and stretched tags.
WsScreenTag* ws_tag_screen_packet(uint32_t packet, int32_t anchor) {
    if (ws_mode == 0) return nullptr;
    uint32_t words[kMaxWords];
    // Zero words means an unreadable or non-drawing packet. It is refused here, leaving any
    // earlier entry for that address in place.
    int n = command_words(packet, words);
    if (!n) return nullptr;
    WsScreenTag* e = screen_tag_write(psx_gpu_packet_key(packet), anchor);
    if (!e) return nullptr;
    e->guarded = 1;
    e->guard = ws_packet_guard(words, (uint32_t)n);
    return e;
}

// Accepts a screen-tag entry in the two-pass lookup of the tagged queries.
bool accept_screen_entry(const WsScreenTag& e, bool pass1) {
    // Unguarded entries are accepted in both passes. Guarded ones need the first pass, ws_mode 1
    // and unchanged words.
    if (!e.guarded) return true;
    if (!pass1 || ws_mode != 1) return false;
    return guard_matches_current(e.guard);
}

// The source address points at the command word, so pass 1 steps back 4 to the header, where
// guarded tags are keyed. Pass 2 tries the command address itself and can only find unguarded
// tags.
const WsScreenTag* two_pass_lookup() {
    uint32_t src = source(), f = frame_now();
    if (ws_mode == 0 || src == GPU_SOURCE_NONE) return nullptr;
    for (int pass = 1; pass <= 2; ++pass) {
        uint32_t key = psx_gpu_packet_key(pass == 1 ? src - 4 : src);
        uint32_t h = home(key, 0xFFF);
        for (int i = 0; i < 8; ++i) {
            const WsScreenTag& e = s_t.tags[(h + (uint32_t)i) & 0xFFF];
            // The key test against 0 matters because empty records also hold key 0 and would
            // otherwise compare equal.
            if (e.key == key && key != 0 && fresh(e.stamp, f) && accept_screen_entry(e, pass == 1)) return &e;
        }
    }
    return nullptr;
}

WsPrimitiveRole* role_insert(uint32_t packet) {
    uint32_t key = psx_gpu_packet_key(packet), f = frame_now();
    if (!key) return nullptr;
    WsPrimitiveRole* e = insert_slot(
        s_t.roles, 0xFFF, 4, key, f,
        [](const WsPrimitiveRole& x) {
            return KeyStamp{x.key, x.stamp};
        },
        [](const WsPrimitiveRole& x) { return x.key != 0; });
    // Within one frame the two roles add up; a new key or a new frame starts both from zero.
    // Tagging HUD and then world in frame 100 keeps both, but tagging only world in frame 101
    // clears the HUD side.
    if (e->key != key || e->stamp != f) {
        e->hud_side = 0;
        e->world = 0;
    }
    e->key = key;
    e->stamp = f;
    return e;
}

const WsPrimitiveRole* role_lookup() {
    uint32_t src = source(), f = frame_now();
    if (src == GPU_SOURCE_NONE) return nullptr;
    uint32_t key = psx_gpu_packet_key(src - 4);
    if (!key) return nullptr;
    uint32_t h = home(key, 0xFFF);
    // The probe count must equal the one in role_insert, or entries placed further along would not
    // be found.
    for (int i = 0; i < 4; ++i) {
        const WsPrimitiveRole& e = s_t.roles[(h + (uint32_t)i) & 0xFFF];
        if (e.key == key && fresh(e.stamp, f)) return &e;
    }
    return nullptr;
}

int8_t sign_of(int32_t v) { return (int8_t)(v > 0 ? 1 : (v < 0 ? -1 : 0)); }

bool textured_command(uint32_t w0) {
    // The first test needs a polygon with the texture bit, the second a variable-size textured
    // rectangle. 0x2C and 0x64 pass, 0x28 fails, and fixed-size rectangles such as 0x74 do not
    // count.
    return (w0 & 0xE4000000u) == 0x24000000u || (w0 >= 0x64000000u && w0 <= 0x67FFFFFFu);
}

bool background_phase(uint32_t f) {
    // background_used stays set once a background was tagged, so the frame check is what ends the
    // phase, two frames after the latest tag.
    return s_t.background_used && ws_mode == 2 && !gpu_ws_present_native_43() && fresh(s_t.background_frame, f);
}

int dbg_gate(uint32_t src) {
    const uint32_t* c = g_gpu.gp0_cmd_buf;
    bool tex = textured_command(c[0]);
    bool match = false;
    switch (g_dbg_mode) {
    case 1:
        // The range includes g_dbg_hi, and lo must be below hi or nothing matches. The source is
        // masked but the limits are not, so they must be physical addresses.
        match = g_dbg_lo < g_dbg_hi && (src & 0x1FFFFFFFu) >= g_dbg_lo && (src & 0x1FFFFFFFu) <= g_dbg_hi;
        break;
    case 2:
        match = tex && (c[2] >> 16) == g_dbg_clut;
        break;
    case 3:
        match = tex && ((c[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu);
        break;
    case 4:
        match = psx_ws_prim_is_tagged() != 0;
        break;
    case 5:
        match = tex && !psx_ws_prim_is_tagged();
        break;
    case 6:
        match = tex;
        break;
    case 7:
        match = true;
        break;
    case 8:
        match = !tex;
        break;
    default:
        return 0;
    }
    if (!match) return 0;
    s_phase.match_n++;
    // Matches that are also tagged are counted separately, so match_tagged never exceeds match_n
    // between snapshots.
    if (psx_ws_prim_is_tagged()) s_phase.match_tagged++;
    return 1;
}

}  // namespace

WsPacketGuard ws_packet_guard(const uint32_t* words, uint32_t count) {
    // FNV-1a over the bytes of each word, lowest byte first, so the result does not depend on host
    // byte order. The count is folded in last. Setters and lookups must both use this function,
    // since stored hashes are compared directly.
    uint64_t h = kFnvStart;
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFF;
            h *= kFnvPrime;
        }
    h = (h ^ count) * kFnvPrime;
    return WsPacketGuard{count, h};
}

// ---- setters ----

void psx_ws_sprite_tag(CPUState* cpu) {
    if (ws_mode == 0 || !ws_anchor_addr || !cpu) return;
    uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (!key) return;
    // The anchor is the low half of the guest word, sign-extended: 0xFFF0 becomes -16. No guard is
    // stored, so the tag survives changes to the packet's words until it ages out or is replaced.
    if (screen_tag_write(key, (int16_t)(cpu->read_word(ws_anchor_addr) & 0xFFFF))) ws_last_tag_stamp = frame_now();
}

void gpu_ws_tag_screen_prim(uint32_t packet, int32_t anchor) { (void)ws_tag_screen_packet(packet, anchor); }

void gpu_ws_tag_tiled_strip(uint32_t packet, int32_t anchor, int32_t pitch, int32_t tile_width) {
    // A pitch below the tile width would make tiles overlap. Bad values are refused before any
    // write, so an earlier tag for the packet is left as it was.
    if (tile_width < 1 || tile_width > 256 || pitch < tile_width || pitch > 4096) return;
    if (WsScreenTag* e = ws_tag_screen_packet(packet, anchor)) {
        e->tile_pitch = pitch;
        e->tile_width = tile_width;
    }
}

void gpu_ws_tag_stretched_prim(uint32_t packet, int32_t src_left, int32_t src_right, int32_t left_anchor,
                               int32_t right_anchor) {
    // An empty or reversed span is refused, so a stretched tag always has src_left below
    // src_right, whereas a plain tag has both at 0.
    if (src_left >= src_right) return;
    if (WsScreenTag* e = ws_tag_screen_packet(packet, left_anchor)) {
        e->src_left = src_left;
        e->src_right = src_right;
        e->left_anchor = left_anchor;
        e->right_anchor = right_anchor;
    }
}

void gpu_ws_tag_hud_prim(uint32_t packet, int32_t side) {
    s_hud_stats.requests++;
    uint32_t words[kMaxWords];
    int n = 0;
    // The order of the conditions matters: n must be filled by command_words before anchor_insert
    // hashes that many words. A request that fails any step counts as refused.
    if ((wide_aspect_mode2() || ws_xnum != ws_xden) && (n = command_words(packet, words)) &&
        anchor_insert(s_t.hud, 0xFFF, packet, sign_of(side), words, n)) {
        s_hud_stats.last_tag_frame = frame_now();
        return;
    }
    s_hud_stats.refused++;
}

void gpu_ws_tag_background_prim(uint32_t packet) {
    s_bg_stats.requests++;
    uint32_t words[kMaxWords];
    int n = 0;
    // The mask admits only opaque polygons: 0x2C passes, while its semi-transparent form 0x2E
    // fails.
    if (wide_aspect_mode2() && (n = command_words(packet, words)) && (words[0] & 0xE2000000u) == 0x20000000u &&
        anchor_insert(s_t.background, 0xFFF, packet, 0, words, n)) {
        s_t.background_used = 1;
        s_t.background_frame = frame_now();
        s_bg_stats.last_tag_frame = s_t.background_frame;
        return;
    }
    s_bg_stats.refused++;
}

void gpu_ws_tag_black_reveal_rect(uint32_t packet) {
    uint32_t words[kMaxWords];
    int n = 0;
    if (!wide_aspect_mode2() || !(n = command_words(packet, words))) return;
    uint32_t op = words[0] >> 24;
    // Only opaque textured rectangles of variable size qualify; other packets are ignored without
    // being counted.
    if (op == 0x64 || op == 0x65) anchor_insert(s_t.reveal, 0xFFF, packet, 0, words, n);
}

void gpu_ws_tag_repeat_rect(uint32_t packet, uint32_t period) {
    uint32_t words[kMaxWords];
    int n = 0;
    if (!wide_aspect_mode2() || period < 1 || period > 4096 || !(n = command_words(packet, words))) return;
    uint32_t op = words[0] >> 24, w = words[3] & 0xFFFF, h = words[3] >> 16, u = words[2] & 0xFF;
    // The last test keeps the texture span within the 256 texels of a page row: u 200 with width
    // 56 is accepted, width 57 is not.
    if ((op != 0x64 && op != 0x65) || w < 1 || w > 256 || h < 1 || h > 511 || u + w > 256) return;
    if (WsRepeatRectTag* e = anchor_insert(s_t.repeat, 0xFF, packet, 0, words, n)) e->period = period;
}

void gpu_ws_tag_screen_mask_quad(uint32_t packet) {
    uint32_t words[kMaxWords];
    int n = 0;
    if (!wide_aspect_mode2() || !(n = command_words(packet, words))) return;
    // The mask ignores the semi-transparency bit, so 0x28 and 0x2A, the flat untextured quads,
    // both qualify.
    if (n == 5 && (words[0] & 0xFD000000u) == 0x28000000u) anchor_insert(s_t.mask, 0xFFF, packet, 0, words, n);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t packet, float scale) {
    uint32_t words[kMaxWords];
    int n = 0;
    // The isfinite test is needed for NaN, which would slip through both range comparisons because
    // they are false for it.
    if (!wide_aspect_mode2() || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
    if (!(n = command_words(packet, words))) return;
    bool flat = n == 5 && (words[0] & 0xFD000000u) == 0x28000000u;
    bool shaded = n == 8 && (words[0] & 0xFD000000u) == 0x38000000u;
    if (!flat && !shaded) return;
    if (WsRadialMaskTag* e = anchor_insert(s_t.radial, 0xFF, packet, 0, words, n)) e->scale = scale;
}

void gpu_ws_tag_hud_primitive(uint32_t packet, int32_t side) {
    if (WsPrimitiveRole* e = role_insert(packet)) e->hud_side = sign_of(side);
}

void gpu_ws_tag_world_primitive(uint32_t packet, int flag) {
    if (WsPrimitiveRole* e = role_insert(packet)) e->world = flag != 0;
}

// ---- queries ----

int ws_explicit_hud_anchor(int* side) {
    uint32_t src = source(), n = g_gpu.gp0_words_needed, f = frame_now();
    if (src == GPU_SOURCE_NONE || n < 1 || n > kMaxWords || (src & 3) || !readable(src, 4)) return 0;
    int s = 0;
    // The source address is used unshifted, matching the packet + 4 key that anchor_insert stored.
    int r = ws_hud_anchor_lookup_result(s_t.hud, 0xFFF, psx_gpu_packet_key(src), n, f, &s);
    count_lookup(s_hud_stats, r, f);
    if (r != 1) return 0;
    if (side) *side = s;
    return 1;
}

int psx_ws_prim_is_tagged() { return two_pass_lookup() ? 1 : 0; }

int ws_screen_tag(WsScreenTagView* out) {
    uint32_t src = source(), f = frame_now();
    if (ws_mode != 1 || ws_xnum == ws_xden || src == GPU_SOURCE_NONE || gpu_ws_present_native_43()) return 0;
    uint32_t key = psx_gpu_packet_key(src - 4);
    uint32_t h = home(key, 0xFFF);
    for (int i = 0; i < 8; ++i) {
        const WsScreenTag& e = s_t.tags[(h + (uint32_t)i) & 0xFFF];
        // Unlike two_pass_lookup, this looks only under the header key and skips unguarded
        // entries, so sprite tags are never reported here.
        if (key == 0 || e.key != key || !e.guarded || !fresh(e.stamp, f) || !guard_matches_current(e.guard)) continue;
        if (out)
            *out = WsScreenTagView{e.anchor,    e.tile_pitch,  e.tile_width,  e.src_left,
                                   e.src_right, e.left_anchor, e.right_anchor};
        return 1;
    }
    return 0;
}

int ws_tagged_anchor(int32_t* anchor) {
    if (ws_xnum == ws_xden || source() == GPU_SOURCE_NONE || gpu_ws_present_native_43()) return 0;
    // An explicit HUD tag takes precedence over a screen tag on the same packet. This check also
    // runs the HUD hit and mismatch counters.
    if (ws_explicit_hud_anchor(nullptr)) return 0;
    const WsScreenTag* e = two_pass_lookup();
    if (!e) return 0;
    if (anchor) *anchor = e->anchor;
    return 1;
}

int ws_tagged_world_primitive() {
    const WsPrimitiveRole* e = role_lookup();
    return e ? e->world : 0;
}

int ws_hud_role_side() {
    const WsPrimitiveRole* e = role_lookup();
    return e ? e->hud_side : 0;
}

int ws_radial_mask_lookup(float* scale) {
    uint32_t src = source();
    if (src == GPU_SOURCE_NONE) return 0;
    const WsRadialMaskTag* hit = nullptr;
    if (ws_hud_anchor_lookup_result(s_t.radial, 0xFF, psx_gpu_packet_key(src), g_gpu.gp0_words_needed, frame_now(),
                                    nullptr, &hit) != 1)
        return 0;
    if (scale) *scale = hit->scale;
    return 1;
}

int ws_screen_mask_lookup(uint32_t key, uint32_t words, uint32_t frame) {
    // The caller supplies address, word count and frame, but the hash is still taken from the
    // current command buffer, so the arguments must describe the command now in it.
    return ws_hud_anchor_lookup_result(s_t.mask, 0xFFF, psx_gpu_packet_key(key), words, frame, nullptr) == 1;
}

int ws_reveal_clear_lookup(uint32_t key, uint32_t words, uint32_t frame) {
    return ws_hud_anchor_lookup_result(s_t.reveal, 0xFFF, psx_gpu_packet_key(key), words, frame, nullptr) == 1;
}

uint32_t ws_repeat_rect_period(uint32_t address, uint32_t words, uint32_t frame) {
    const WsRepeatRectTag* hit = nullptr;
    if (ws_hud_anchor_lookup_result(s_t.repeat, 0xFF, psx_gpu_packet_key(address), words, frame, nullptr, &hit) != 1)
        return 0;
    return hit->period;
}

// Rules are tried in order: a matching background tag, the debug gate, the world role, textured
// edges, then the frame's phase. The result 2 is reserved for the textured-edge case.
int psx_ws_prim_in_backdrop() {
    uint32_t src = source(), n = g_gpu.gp0_words_needed, f = frame_now();
    if (n >= 1 && n <= kMaxWords && src != GPU_SOURCE_NONE && background_phase(f) && !(src & 3) &&
        (src & 0x1FFFFFFFu) < 0x200000u) {
        int r = ws_hud_anchor_lookup_result(s_t.background, 0xFFF, src & 0x1FFFFFFFu, n, f, nullptr);
        count_lookup(s_bg_stats, r, f);
        if (r == 1) return 1;
    }
    if (src != GPU_SOURCE_NONE) {
        if (s_phase.src_frame != f) {
            // The first primitive of a new frame restarts the address range, which then grows to
            // cover each later source in that frame.
            s_phase.src_frame = f;
            s_phase.src_lo = s_phase.src_hi = src;
        }
        s_phase.src_lo = src < s_phase.src_lo ? src : s_phase.src_lo;
        s_phase.src_hi = src > s_phase.src_hi ? src : s_phase.src_hi;
    }
    // Any nonzero debug mode decides the answer alone, so none of the rules below it apply.
    if (g_dbg_mode != 0) return dbg_gate(src);
    if (ws_tagged_world_primitive()) return 0;
    if (ws_nw_textured_edges && (g_gpu.gp0_cmd_buf[0] & 0xE4000000u) == 0x24000000u) return 2;
    ws_bg_phase_note(0);  // a new frame starts its phase over
    if (ws_nw_phase_backdrop) return s_bg_phase_over ? 0 : 1;
    return s_bg_phase_over ? 0 : psx_ws_prim_is_tagged();
}

uint32_t ws_bg_phase_note(uint32_t opcode) {
    uint32_t f = frame_now();
    if ((uint32_t)s_bg_phase_frame != f) {
        s_bg_phase_frame = (int32_t)f;
        s_bg_phase_over = 0;
    }
    // The first shaded polygon (0x30 to 0x3F) ends the backdrop phase for the rest of the frame.
    // Opcode 0 only performs the new-frame check above.
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = (int32_t)f;
    }
    return f;
}

// There is no age test here, unlike the stretch query below: once a background was tagged the
// answer holds, while the mode is active, until the tables are reset or restored.
int gpu_ws_background_requires_full_composite() { return s_t.background_used && wide_aspect_mode2(); }

int gpu_ws_background_stretch_active() { return background_phase(frame_now()); }

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
    if (hud) *hud = s_hud_stats;
    if (background) *background = s_bg_stats;
}

int gpu_ws_display_width() {
    int32_t w = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &w, nullptr)) return w;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    return d.width ? (int)d.width : 320;
}

// ---- split-screen gate ----

void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int32_t count) {
    // The old gate is cleared first, so passing null or a count of 0 switches it off. Values past
    // the sixteenth are dropped, as the array holds 16.
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    if (!values || count <= 0) return;
    ws_local_viewport_state_addr = address;
    ws_local_viewport_state_value_count = count > 16 ? 16 : count;
    for (int32_t i = 0; i < ws_local_viewport_state_value_count; ++i) ws_local_viewport_state_values[i] = values[i];
}

int ws_local_viewport_state_gate_ok() {
    // Without a gate the answer is yes; with one, the guest word must equal one of the listed
    // values.
    if (!ws_local_viewport_state_addr || ws_local_viewport_state_value_count <= 0) return 1;
    uint32_t w = psx_read_word(ws_local_viewport_state_addr);
    for (int32_t i = 0; i < ws_local_viewport_state_value_count; ++i)
        if (w == ws_local_viewport_state_values[i]) return 1;
    return 0;
}

int gpu_last_frame_vertical_split_screen() { return ws_vertical_split_active(); }

void gpu_vertical_split_debug(int* split, int* left_age, int* right_age) {
    if (split) *split = ws_vertical_split_active();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

// ---- native-wide switches ----

void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on != 0; }
int gpu_ws_set_nw_hud_tag_rects(int on) { return ws_nw_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
void gpu_ws_set_nw_textured_edges(int on, int32_t percent) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = percent;
}

int ws_in_left_hud_range() {
    uint32_t src = source();
    // The default limits of 0 and 0 make an empty range. The low end is included and the high end
    // is not.
    if (src == GPU_SOURCE_NONE || ws_nw_left_hud_packet_lo >= ws_nw_left_hud_packet_hi) return 0;
    src &= 0x1FFFFFFFu;
    return src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
}

uint32_t psx_ws_dbg_gate_frame_snapshot() {
    g_dbg_match_n = s_phase.match_n;
    g_dbg_match_tagged = s_phase.match_tagged;
    g_bdg_src_lo = s_phase.src_lo;
    g_bdg_src_hi = s_phase.src_hi;
    // Only the match counts restart here; the address range restarts when the next frame's first
    // primitive arrives.
    s_phase.match_n = s_phase.match_tagged = 0;
    return g_dbg_match_tagged;
}

// ---- linked-list rank ----

extern "C" {
void gpu_ws_begin_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list(void) { gp0_ot_rank = 0xFFFF; }
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t words) {
    // Only empty nodes advance the rank. From 0xFFFF the first one wraps it to 0 and the second
    // makes it 1, so packets met before any empty node keep 0xFFFF.
    if (words == 0) gp0_ot_rank = (uint16_t)(gp0_ot_rank + 1);
}
void gpu_ws_restore_linked_list_rank(int32_t rank) { gp0_ot_rank = (uint16_t)rank; }
}

// ---- reset and checkpoints ----

void ws_tags_reset() {
    for (WsAnchorTag* t : {s_t.hud, s_t.background, s_t.reveal, s_t.mask})
        for (int i = 0; i < 4096; ++i) t[i].valid = 0;
    for (int i = 0; i < 256; ++i) {
        s_t.repeat[i].a.valid = 0;
        s_t.radial[i].a.valid = 0;
    }
    s_t.background_used = 0;
    // Backdating the stamp by 1000 frames keeps tags made before the reset from looking recent.
    ws_last_tag_stamp = frame_now() - 1000;
}

void gpu_ws_pass_save() {
    // There is one saved copy, so a second save replaces the first and saves cannot be nested. A
    // byte copy works because the records hold only plain values.
    std::memcpy(&s_t_saved, &s_t, sizeof(s_t));
    ws_scene_checkpoint(0);
    ws_ui_prepass_checkpoint(0);
}

void gpu_ws_pass_restore() {
    // Tags added since the save are lost, so a repeated pass starts from the same tables. The tag
    // statistics are not rolled back.
    std::memcpy(&s_t, &s_t_saved, sizeof(s_t));
    ws_scene_checkpoint(1);
    ws_ui_prepass_checkpoint(1);
}

// Restores the scene checkpoint alone, keeping the tags and the UI prepass state as they are now.
void gpu_ws_pass_restore_scene_words() { ws_scene_checkpoint(1); }
