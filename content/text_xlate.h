// The game-text translation layer: translation files under <project>/translations turn the
// game's Shift-JIS strings into full-width Shift-JIS text in another language, without changing
// guest code. Four ways in:
//   - strings passed in a0..a3 to a dispatched function are looked up by a hash of their bytes,
//     and a translated copy is written below the guest stack pointer (text_xlate_dispatch.cpp);
//   - glyph labels, in-place messages and separators at fixed guest addresses are overwritten
//     once their source bytes appear (text_xlate_patch.cpp);
//   - rectangles of font pixels are replaced whenever the game uploads their source pixels
//     (text_xlate_patch.cpp);
//   - a capture mode records untranslated Japanese strings for translators, and the "xlate"
//     debug report shows all of it (text_xlate_report.cpp).
// Loading and the file format: text_xlate_load.cpp; the shared text rules: text_xlate_text.cpp.
// Every function runs on the emulation thread.
#pragma once

#include <cstdint>

#include "runtime/bus/cpu_state.h"

// Start-up: the translations folder is `base_dir`/translations (nothing when null or empty);
// the language is PSX_LANG when set, else `language` (null keeps "en"). Reads PSX_XLATE_CAPTURE
// and loads the tables. Never fails: a bad file is skipped with one "[xlate] skipped" line.
void text_xlate_init(const char* base_dir, const char* language);
// Selects the language (PSX_LANG, when set, wins) and reloads the tables when it changed.
void text_xlate_set_language(const char* language);
// Back to the state before text_xlate_init: no tables, nothing captured, counters at zero, the
// environment switches read again at their next use.
void text_xlate_reset(void);

// Run at each dispatched function entry, before its first instruction; may point a0..a3 at
// translated copies of the strings they point at.
extern "C" void text_xlate_on_dispatch(CPUState* ctx, uint32_t target);
// Run after each CPU-to-VRAM transfer with its rectangle in VRAM pixels.
void text_xlate_vram_upload(int x, int y, int w, int h);

// The "xlate" debug command: "stats" (also for null), "glyph", "reload", "vpatch", "todo", or
// anything else for every captured string. Writes JSON into `out` and returns the length that
// printf-style formatting reports, which exceeds `size` - 1 when the text was cut; 0 for a null
// buffer or a size below 1.
int32_t text_xlate_debug_json(const char* sub, char* out, int32_t size);

// ---- neighbours, as the layer reaches them ----

// The host frame counter, kept by the diagnostics, which stand above this layer: the shell fills
// the slot at start-up; the default answers 0. Captured strings carry it as their first frame.
struct TextXlateLinks {
    uint64_t (*frame_count)(void);
};
// Null restores the default; an empty slot takes its default.
void text_xlate_set_links(const TextXlateLinks* links);
