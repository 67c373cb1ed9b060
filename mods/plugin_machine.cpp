// The plugin interface into the machine: guest memory (peeked and dropped inside the host-output
// sandbox, blocked for host-output plugins while only this player's own view is committed), code
// words, the mod arenas, the HD-texture dump and reload, the widescreen tags and the display size.
#include <cstdio>

#include "content/gpu_hd_textures.h"
#include "mods/mod_plugin.h"
#include "mods/mod_runtime_state.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/mod_memory.h"
#include "runtime/bus/text_guard.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_ws.h"
#include "runtime/gpu/gpu_ws_sites.h"

using MorvexV4::mod_host_output_depth;
using MorvexV4::mod_state;
using MorvexV4::RuntimeMods;

namespace {

// Both conditions must hold: at depth 1 with no active local view, plugin access still goes to the
// bus as usual.
bool in_host_output_scope() { return mod_host_output_depth() > 0 && mod_state().local_view_active; }

// Wider than in_host_output_scope: at depth 0, writes are still refused when the local view is
// active and the current plugin has host_output equal to 1. Reads have no such extra case, so that
// plugin reads through the bus while its writes are dropped.
bool writes_blocked() {
    const RuntimeMods& s = mod_state();
    if (mod_host_output_depth() <= 0)
        return s.local_view_active && s.current_plugin && s.current_plugin->host_output == 1;
    return s.local_view_active;
}

// Fetches the whole aligned word with the peek call instead of a bus read; callers cut their byte
// or half out of it. A word that cannot be peeked reads as 0.
uint32_t peek_word(uint32_t address) {
    uint32_t w = 0;
    return psx_peek_word(address & ~3u, &w) ? w : 0;
}

}  // namespace

extern "C" {

uint32_t psx_mod_read_byte(uint32_t address) {
    // The lowest address holds the low byte: an address ending in 3 shifts by 24 and leaves the
    // word's top byte.
    if (in_host_output_scope()) return (peek_word(address) >> ((address & 3u) * 8)) & 0xFFu;
    return psx_read_byte(address);
}

uint32_t psx_mod_read_half(uint32_t address) {
    // Only bit 1 of the address picks the half, so an address ending in 6 shifts by 16 and bit 0
    // is ignored.
    if (in_host_output_scope()) return (peek_word(address) >> ((address & 2u) * 8)) & 0xFFFFu;
    return psx_read_half(address);
}

uint32_t psx_mod_read_word(uint32_t address) {
    if (in_host_output_scope()) return peek_word(address);
    return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint32_t value) {
    if (!writes_blocked()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint32_t value) {
    if (!writes_blocked()) psx_host_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!writes_blocked()) psx_host_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t word) {
    if (writes_blocked()) return;
    psx_host_write_word(address, word);
    // The range is given by its 29-bit physical address: 0x80012340 marks four bytes at
    // 0x00012340. A blocked write has returned by now, so it marks nothing either.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

int psx_mod_host_output_scope(void) { return in_host_output_scope() ? 1 : 0; }

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
    // Inside the scope the arena is left untouched and the plugin gets 0.
    return in_host_output_scope() ? 0 : psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
    return in_host_output_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

int psx_mod_set_hd_texture_dump(int enabled) {
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // Without a root folder the request is refused with 0 and the dump setting stays as it was.
    if (!diag.root || !diag.root[0]) return 0;
    gpu_hd_textures_set_dump_enabled(enabled);
    return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
    char error[512] = {};
    if (gpu_hd_textures_reload(error, sizeof error)) return 1;
    std::fprintf(stderr, "morvex: HD textures: %s\n", error);
    return 0;
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
void psx_mod_tag_hud_primitive(uint32_t packet, int side) { gpu_ws_tag_hud_primitive(packet, side); }
// Passes an anchor, where psx_mod_tag_hud_primitive passes a side. The two GPU calls differ only
// in prim and primitive and both take a packet and an integer, so swapping them would still
// compile.
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_tag_screen_mask_quad(uint32_t packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float value) {
    gpu_ws_tag_radial_screen_mask_quad(packet, value);
}
void psx_mod_tag_world_primitive(uint32_t packet, int flag) { gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

int psx_mod_display_width(void) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return (int)d.width;
}

int psx_mod_display_height(void) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return (int)d.height;
}

}  // extern "C"
