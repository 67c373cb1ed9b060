// The debug command server: a TCP listener on 127.0.0.1 that serves one JSON request line per
// connection, only to connections of this program's own user, and only when --debug-port asks
// for it. Its I/O thread owns the sockets; debug_server_poll, called at the emulation thread's
// safe points, runs the command's handler there, so handlers read and change the machine without
// locks. What the I/O thread answers itself: ping, and lines that begin with "{" but do not
// parse. The entry points the rest of the program calls are in diag/diag.h; this header is what
// the command families use (the tables are in diag/debug_commands.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/debug_request.h"

extern "C" {

// debug_server_init (diag/diag.h): the start switches, the listener, the phase sampler, the I/O
// thread "psx-dbg-io" and the frame history. A socket or bind failure prints its line and leaves
// the server closed; debug_server_get_status then says why.
// Always 0: no connection outlives its request.
int debug_server_is_connected(void);

// Reply text of the running command, one line per call; nothing outside a command. A line that
// would grow the reply past 64 MiB is dropped with every line after it, and the reply then ends
// with the "reply truncated" error line.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void send_ok(int32_t id);

}  // extern "C"

// `n` characters of a text a handler built itself, as one line.
void debug_server_send_text(const char* text, size_t n);
// "{"id":%d,"ok":false,"error":"%s"}".
void debug_server_send_error(int32_t id, const char* message);

// A text a handler builds in one block of fixed size and sends as one line; what does not fit
// is cut. debug_text_open answers false when the block cannot be had.
struct DebugText {
    char* buf;
    size_t cap, len;
};
bool debug_text_open(DebugText* t, size_t cap);
void debug_text_put(DebugText* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends the text as one line and frees the block.
void debug_text_send(DebugText* t);

// Tests and benchmarks.
// The start of debug_server_init with the port taken as given: 0 lets the system pick a free one,
// which debug_server_get_status then reports. 1 when listening.
int debug_server_start(int32_t port);
// The wait for a reply: `rounds` waits of `ms` milliseconds (30 of 1,000 normally), and the time
// a client has to send its line (5,000 ms normally). Zero keeps a value.
void debug_server_set_limits(uint32_t rounds, uint32_t ms, uint32_t line_ms);
// Serves the request line on the calling thread as a poll would, and copies the reply into
// `out` (cut to size - 1); answers the reply's full length. No server needs to run.
size_t debug_server_run_line(const char* line, char* out, size_t size);
