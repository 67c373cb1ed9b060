// The debug server's request reader. A request is one line. A line that begins with "{" is read
// once as a flat JSON object: its top-level keys with their values, escapes decoded; nested
// objects and arrays are checked and skipped (a key whose value is one reads as absent). Bare
// values need not be JSON numbers: any run of characters up to white space, ",", ":", a quote or
// a bracket is one (0x1000, 1FF, true). A line that does not begin with "{" has no keys: it names
// a command by itself. The argument readers look keys up in the object; a repeated key finds its
// first value.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t DEBUG_REQUEST_MAX = 8191;  // characters of a request line

enum DebugValueKind : uint8_t { DEBUG_VALUE_STRING = 0, DEBUG_VALUE_BARE = 1, DEBUG_VALUE_NESTED = 2 };

struct DebugRequestKey {
    uint16_t key, key_len;      // offset and length in `text`
    uint16_t value, value_len;  // the decoded string or the bare token; nothing for a nested value
    uint8_t kind;
};

struct DebugRequest {
    int status;  // 1 object, 0 not an object, -1 a "{" line that does not parse
    uint32_t count;
    DebugRequestKey keys[2048];  // a line of 8,191 characters holds fewer than 1,400 keys
    char text[DEBUG_REQUEST_MAX + 1];
};

// Reads at most DEBUG_REQUEST_MAX characters of `line` (ended by a zero) into *out; answers
// out->status. Nested values deeper than 64 levels count as not parsing.
int debug_request_parse(const char* line, DebugRequest* out);
// The first entry of `key`, or null.
const DebugRequestKey* debug_request_find(const DebugRequest* r, const char* key);

// The reader of the request being served: handlers pass their request line and the dispatcher
// has read it already; any other line is read on the spot.
const DebugRequest* debug_request_of(const char* line);
// Set by the dispatcher around a handler call (null: none).
void debug_request_set_current(const char* line, const DebugRequest* parsed);

extern "C" {

// The text argument: a string value decoded, a bare value as it stands, cut to size - 1
// characters; a bare value of decimal digits alone is rewritten as "0x%llX" of its value, so
// readers that take hexadecimal read a bare number as decimal. `out` when found, else null.
char* json_get_str(const char* line, const char* key, char* out, size_t size);

}  // extern "C"

// The number argument: a string or bare value whose first character is "-" or a decimal digit,
// converted like strtol in base 0 (decimal, 0x hexadecimal, or octal after a leading 0) up to
// the first character that does not fit. 1 with *out set, 0 when absent or not a number.
int json_get_num(const char* line, const char* key, long* out);
// The number argument, or `fallback` when absent.
long json_get_num_or(const char* line, const char* key, long fallback);
// A count argument: `fallback` when absent, values below 2 become 1 and values above `max` max.
long json_get_count(const char* line, const char* key, long fallback, long max);
// A switch argument: its value when it is 0 or 1, else -1 (absent, or any other value).
int json_get_switch(const char* line, const char* key);
// An address argument: the text argument (at most 31 characters) without a leading "0x" or "0X",
// read as unsigned hexadecimal (a bare number arrives rewritten, so it counts as decimal).
// 1 with *out set, 0 when absent.
int json_get_addr(const char* line, const char* key, uint32_t* out);
// The request id: the number argument "id" as a 32-bit value; 0 when absent.
int32_t debug_request_id(const char* line);
// The command name: "cmd" (at most 63 characters), or else the first 63 characters of the whole
// line without trailing spaces and carriage returns. `out` holds at least 64 bytes.
void debug_request_command(const char* line, char* out);
