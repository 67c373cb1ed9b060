// TCP on the loopback address: a listener bound to 127.0.0.1 only, the connections it accepts,
// a client for tests and tools, and the user that owns an accepted connection's peer socket.
// Every socket is close-on-exec (a child program never holds one) and never raises SIGPIPE.
// Functions answering int return 0 on success and -1 on failure with *err (may be null) set to
// the errno value, unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int PsxSocket;
constexpr PsxSocket PSX_SOCKET_INVALID = -1;

// A new TCP socket with SO_REUSEADDR set; PSX_SOCKET_INVALID on failure.
PsxSocket psx_socket_tcp(int* err);
// Binds to 127.0.0.1:port (0: a free port the system picks).
int psx_socket_bind_loopback(PsxSocket s, uint16_t port, int* err);
int psx_socket_listen(PsxSocket s, int backlog, int* err);
// The port the socket is bound to; 0 when unknown.
uint16_t psx_socket_local_port(PsxSocket s);

// Waits for a connection; PSX_SOCKET_INVALID on failure, also once psx_socket_shutdown has been
// called on `listener` from another thread.
PsxSocket psx_socket_accept(PsxSocket listener, int* err);
// A connection to 127.0.0.1:port; PSX_SOCKET_INVALID on failure.
PsxSocket psx_socket_connect_loopback(uint16_t port, int* err);

// Receive and send time limits in milliseconds (0: none).
int psx_socket_set_timeouts(PsxSocket s, uint32_t recv_ms, uint32_t send_ms);
int psx_socket_set_blocking(PsxSocket s, bool blocking);
// 1 when data (or the end of the stream) can be read, 0 when `timeout_ms` ran out, -1 on error.
int psx_socket_wait_readable(PsxSocket s, uint32_t timeout_ms);
// Bytes received, 0 at the end of the stream, -1 on error or time-out (EAGAIN).
long psx_socket_recv(PsxSocket s, void* buf, size_t size, int* err);
// Bytes sent (possibly fewer than `size`), -1 on error or time-out.
long psx_socket_send(PsxSocket s, const void* data, size_t size, int* err);
// Ends sending (the peer reads the end of the stream); receiving goes on.
void psx_socket_shutdown_send(PsxSocket s);
// Ends both directions: wakes a thread blocked in accept or recv on `s`. The socket stays open.
void psx_socket_shutdown(PsxSocket s);
// Shuts the socket down, then closes it; PSX_SOCKET_INVALID is ignored.
void psx_socket_close(PsxSocket s);

// One end of a TCP connection: an IPv4 or IPv6 address in network byte order, and a port.
struct PsxSocketEndpoint {
    int family;  // 4 or 6
    uint8_t addr[16];
    uint16_t port;
};
// The user that owns the socket whose own end is `peer_end` and whose far end is `our_end`: the
// socket at the other side of one of our connections. 1 with *uid set, 0 when unknown.
typedef int (*PsxSocketUidLookup)(const PsxSocketEndpoint* peer_end, const PsxSocketEndpoint* our_end,
                                  uint32_t* uid);
// The default lookup: the socket tables of /proc/net/tcp and /proc/net/tcp6 (an IPv4 peer is
// also found there as its IPv4-mapped IPv6 address). Only a live socket counts: one that is
// connected (or has only ended its sending side) and still belongs to a process (a non-zero
// inode). A peer that has closed its socket, or whose row is a time-wait or orphan, is unknown.
int psx_socket_proc_uid_lookup(const PsxSocketEndpoint* peer_end, const PsxSocketEndpoint* our_end, uint32_t* uid);
// One row of such a table (family 4 or 6), as the default lookup reads it: 1 with *uid set when
// the row is the live socket whose local end is `peer_end` and whose remote end is `our_end`.
int psx_socket_table_row_owner(const char* row, int family, const PsxSocketEndpoint* peer_end,
                               const PsxSocketEndpoint* our_end, uint32_t* uid);

struct PsxSocketLinks {
    PsxSocketUidLookup uid_lookup;
};
// Installs a copy of *links whose empty slots take the defaults; null restores every default.
void psx_socket_set_links(const PsxSocketLinks* links);

// The user owning the socket at the far end of the accepted connection `s`, found through the
// uid_lookup slot. 1 with *uid set, 0 when unknown (the peer may have closed already): a caller
// that serves only its own user refuses an unknown owner too.
int psx_socket_peer_uid(PsxSocket s, uint32_t* uid);
// The effective user of this process.
uint32_t psx_process_uid(void);
