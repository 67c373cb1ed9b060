// PLACEHOLDER for dirty-RAM execution, the text guard and the interpreter's diagnostics, until
// the interpreter lands. Dispatch runs compiled game code whose text is unchanged and reports
// everything else as not handled; the text guard compares RAM with the registered image.
#include <cstring>

#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch_tables.h"
#include "runtime/exec/neighbours.h"

namespace {
// Borrowed pointer to the caller's bytes; offset and size place them in RAM.
const uint8_t* s_image;
uint32_t s_image_off;
uint32_t s_image_size;

// The order of the tests keeps the unsigned subtractions from wrapping. With an image at 0x10000
// of size 0x2000, off 0x11FFE and len 4 leave only 2 bytes, so the range is refused. A range must
// lie wholly inside the image to match.
bool image_matches(uint32_t off, uint32_t len) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!s_image || !ram || len == 0 || off < s_image_off || off - s_image_off > s_image_size ||
      len > s_image_size - (off - s_image_off) || off + len > g_psx_ram_size)
    return false;
  return std::memcmp(ram + off, s_image + (off - s_image_off), len) == 0;
}
}  // namespace

extern "C" {
int32_t g_exec_phase;
int32_t g_dirty_interp_active;
uint32_t g_cosim_dirty_pump_site;
int32_t g_insn_log_frozen;
PsxInterpUnsupported g_interp_unsupported;

int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t) {
  return psx_dispatch_game_compiled(ctx, target);
}

int dirty_ram_is_dirty(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  // Addresses below 8 MB are folded onto the RAM mirrors; higher ones stay as they are and fail
  // the size test next.
  const uint32_t off = phys < 0x800000u ? (phys & g_psx_ram_mask) : phys;
  if (off >= g_psx_ram_size) return 0;
  // The first 64 KB is reported clean without a comparison, whatever it holds.
  if (off < 0x10000u) return 0;
  // Compares the whole aligned word. A word outside the image, or any word while no image is
  // registered, counts as dirty.
  return image_matches(off & ~3u, 4) ? 0 : 1;
}

int dirty_ram_text_native_ok(uint32_t ram_offset) {
  return image_matches((ram_offset & 0x1FFFFFFFu & g_psx_ram_mask) & ~3u, 4) ? 1 : 0;
}

// Pairs are address then length in bytes. One mismatch, an empty range or an empty list refuses
// the whole set.
int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
  if (!pairs || count == 0 || !s_image) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!image_matches(pairs[2 * i] & 0x1FFFFFFFu, pairs[2 * i + 1])) return 0;
  return 1;
}

// Keeps the pointer without copying, so the bytes must outlive their use here. A new image
// replaces the old one; a refused call leaves the old one in place.
void dirty_ram_register_text_image(uint32_t ram_offset, const uint8_t* bytes, uint32_t size) {
  if (!bytes || size == 0 || ram_offset >= g_psx_ram_size) return;
  s_image = bytes;
  s_image_off = ram_offset;
  // Cuts the image at the end of RAM, which also keeps off + len in image_matches from
  // overflowing.
  s_image_size = size < g_psx_ram_size - ram_offset ? size : g_psx_ram_size - ram_offset;
}

int dirty_ram_text_image_registered(void) { return s_image != nullptr; }
void dirty_ram_clear_image_baseline(void) {}
int psx_kernel_bless_dispatchable(uint32_t) { return 1; }
int32_t dirty_ram_re954_json(char*, uint32_t) { return 0; }
int32_t dirty_ram_xprobe_json(char*, uint32_t) { return 0; }
int32_t stack_profile_json(char*, uint32_t) { return 0; }
}
