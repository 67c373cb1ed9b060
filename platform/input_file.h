// Reading a file that a player or a package hands the program. The name may point at anything:
// a named pipe that never delivers, a device that never ends, a link to either, a file far
// larger than its kind can be. Every such reader opens through here: the open never blocks,
// only a regular file is read, and never more than the caller's bound, even when the file grows
// (or, like the files of /proc, claims to be empty) while it is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// What an open or read came to. The error text of a failure names the file: "<shown>: " and then
// "is not a regular file", "is larger than N bytes", "cannot open: <system text>" or
// "cannot read: <system text>".
enum PsxInputStatus {
    PSX_INPUT_OK = 0,
    PSX_INPUT_MISSING = 1,  // nothing of that name (a dangling link included)
    PSX_INPUT_NOT_REGULAR = 2,  // a pipe, a device, a folder, a socket, or a link to one
    PSX_INPUT_TOO_LARGE = 3,    // more bytes than the bound
    PSX_INPUT_FAILED = 4,       // it exists but cannot be opened or read (permissions, I/O)
};

// Opens `path` for binary reading when it is a regular file of at most `max_bytes` bytes, with
// the stream at its start. `shown` is the name messages use (null: the path). Null on failure,
// with `*status` (may be null) and `*error` (may be null) set. The caller closes the stream;
// reading it to the end may still give more than `max_bytes` for a file that grows, so callers
// that take the whole file use psx_input_file_read.
std::FILE* psx_input_file_open(const char* path, uint64_t max_bytes, const char* shown, PsxInputStatus* status,
                               std::string* error);

// Reads the whole of `path` into `*out` under the same checks; more than `max_bytes` bytes read
// (a file that grew, or one whose size the system does not report) is refused like a file that
// was too large from the start. `*out` is emptied first and holds nothing useful on failure.
PsxInputStatus psx_input_file_read(const char* path, uint64_t max_bytes, const char* shown, std::string* out,
                                   std::string* error);
