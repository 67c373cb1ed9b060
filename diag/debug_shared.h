// Reply and argument helpers that several command families share: texts escaped for JSON, a
// JSON array of guest words in a fixed buffer, one memory-card transaction as a JSON object, the
// arguments of the function-trace dumps, the active renderer backend, and guest memory read the
// way the memory commands read it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SioCardTxnRecord;

// The active renderer backend by its table's name: 1 OpenGL, 2 Vulkan, 0 anything else (the
// software rasteriser).
int debug_backend_kind(void);
// "opengl", "vulkan" or "software" for a kind of debug_backend_kind.
const char* debug_backend_name(int kind);

// `text` as the inside of a JSON string in `out` (`size` bytes, always terminated): a quote and
// a backslash get a backslash before them, bytes below 0x20 become \u00XX (upper-case digits).
// A text that does not fit is cut before the escape that would not fit. Answers the length.
size_t debug_json_escape(const char* text, char* out, size_t size);

// Appends "[" at *pos, the words as "0x%08X" strings joined by ",", and "]". Before each further
// word it stops once *pos has reached size - 16, so a full buffer still gets a closed array.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, uint32_t count);

// Sends one card transaction as a JSON object, piece by piece (so it spans many reply lines);
// `live` says whether the transaction is still open.
void emit_card_txn_json(const SioCardTxnRecord* txn, bool live);

struct DebugText;
// debug_text_open, or `error` sent in the error form and false when the block cannot be had.
bool debug_text_open_or_fail(int32_t id, DebugText* t, size_t cap, const char* error);
// Opens a ring dump's reply ("oom" when the text of `cap` bytes cannot be had) with its head: the
// records ever written and the oldest that a ring of `slots` still holds (*oldest).
bool debug_ring_reply_open(int32_t id, DebugText* t, size_t cap, uint64_t total, uint64_t slots, uint64_t* oldest);

// The file commands: the client's "path" (`fallback` when absent, at most `max_len` characters)
// placed under morvex-diag/ with its "overwrite" ("bad path" when refused), written by `write`
// (the entries written, negative when the file cannot be made: the error `failure`), and
// {"id":%d,"ok":true,"file":"<the name, escaped>","entries":%d} with a line feed.
void send_client_file(int32_t id, const char* line, const char* fallback, size_t max_len,
                      int64_t (*write)(const char* path), const char* failure);

struct FnDumpArgs {
    uint64_t seq_lo, seq_hi;    // "seq_lo", "seq_hi": decimal, 0x hex or octal; default 0
    uint32_t addr_lo, addr_hi;  // "addr_lo", "addr_hi": hexadecimal, "0x" optional; 0 .. 0xFFFFFFFF
    uint32_t count;             // "count": 1 .. 2,048, default 256
};
void fn_dump_parse(const char* line, FnDumpArgs* out);

// Plain memory (RAM, scratchpad, BIOS) through the side-effect-free peek; anything else as a
// guest load reads it, device registers with their read effects.
uint32_t debug_peek_or_read_byte(uint32_t address);
uint32_t debug_peek_or_read_word(uint32_t address);
