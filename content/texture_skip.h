// Replacement images that a pack leaves out, and why. Both pack kinds read their image files
// through `texture_skip_read_file` and report every file they leave out (at the scan, at the
// read, at the decode) through `texture_skip_note`, which says so in one line on standard error,
// once per file and reason in a run, and counts the files by reason for the debug report.
// Any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "content/texture_image.h"

enum TextureSkipReason : uint32_t {
    TEXTURE_SKIP_NOT_FILE = 0,   // a folder or another thing that is no regular file
    TEXTURE_SKIP_UNREADABLE,     // cannot be opened or read whole
    TEXTURE_SKIP_EMPTY,          // 0 bytes
    TEXTURE_SKIP_TOO_LARGE,      // above 64 MiB encoded, 8,192 pixels a side or 64 MiB of pixels
    TEXTURE_SKIP_NOT_IMAGE,      // not PNG, JPEG or WebP
    TEXTURE_SKIP_CUT,            // a damaged or cut header or pixel data, an animated WebP
    TEXTURE_SKIP_OVER_BUDGET,    // does not fit the pack's decode budget, even alone
    TEXTURE_SKIP_NO_MEMORY,      // memory for the pixels was not obtained
    TEXTURE_SKIP_REASONS
};

// The reason's key in the debug report ("not_file", "unreadable", ...).
const char* texture_skip_reason_key(TextureSkipReason reason);

// The reason behind one of the image decoder's messages.
TextureSkipReason texture_skip_reason_of_decode(const std::string& decoder_message);

// Reads a whole regular file of 1 to `max_bytes` bytes into *out (through the platform's reader
// of outside files: no blocking open, nothing but a regular file). False with *why and the
// line's text in *detail otherwise.
bool texture_skip_read_file(const std::string& path, uint64_t max_bytes, std::string* out, TextureSkipReason* why,
                            std::string* detail);

// "64 MiB" for whole mebibytes, else "4196 bytes".
std::string texture_skip_size_text(uint64_t bytes);
// The line's text for an image of `image_bytes` that does not fit a decode budget.
std::string texture_skip_budget_text(uint64_t image_bytes, uint64_t budget);

// Reads and decodes one replacement file (texture_image_decode, within `budget` bytes of RGBA):
// true with *out filled; false with the file noted as left out, and its reason.
bool texture_skip_load_image(const std::string& path, uint64_t max_file_bytes, uint64_t budget,
                             DecodedTextureImage* out);

// "morvex: texture pack: left out <path>: <detail>" on standard error, and one more in the
// reason's count, the first time this file is left out for this reason in the run.
void texture_skip_note(const std::string& path, TextureSkipReason why, const std::string& detail);

// Notes a path that names a replacement but is no regular file: a folder, a link to nothing, a
// device or a pipe.
void texture_skip_note_not_a_file(const std::string& path);

// Files left out so far in this run, by reason.
void texture_skip_counts(uint64_t out[TEXTURE_SKIP_REASONS]);

// Forgets the files and the counts (tests, which open many packs in one process).
void texture_skip_forget(void);
