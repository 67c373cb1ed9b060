#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/hex_digit.h"

namespace {

// The lookup here is never null: psx_socket_set_links puts the default back when given none, so
// psx_socket_peer_uid calls it unchecked. No lock guards it.
PsxSocketLinks s_links = {.uid_lookup = psx_socket_proc_uid_lookup};

// Reads errno at the moment of the call, so it must run before any cleanup such as close, which
// may overwrite it.
int fail(int* err) {
    if (err) *err = errno;
    return -1;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The address stays in network byte order while the port is turned into host order, the same form
// parse_table_endpoint produces, so same_end can compare the two directly. Families other than
// IPv4 and IPv6 give false and a zeroed result.
bool endpoint_of(const sockaddr_storage& ss, PsxSocketEndpoint* out) {
    *out = PsxSocketEndpoint{};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        out->family = 4;
        std::memcpy(out->addr, &a->sin_addr, 4);
        out->port = ntohs(a->sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        out->family = 6;
        std::memcpy(out->addr, &a->sin6_addr, 16);
        out->port = ntohs(a->sin6_port);
        return true;
    }
    return false;
}

// An IPv4 end as the IPv6 tables show it: ::ffff:a.b.c.d.
PsxSocketEndpoint mapped6(const PsxSocketEndpoint& e) {
    if (e.family != 4) return e;
    PsxSocketEndpoint m{};
    m.family = 6;
    m.addr[10] = 0xFF;
    m.addr[11] = 0xFF;
    std::memcpy(m.addr + 12, e.addr, 4);
    m.port = e.port;
    return m;
}

// "ADDR:PORT" of a socket table: the address as 32-bit words printed in the host's order of
// their bytes in memory, the port as a number. Advances *p past it.
bool parse_table_endpoint(const char** p, int family, PsxSocketEndpoint* out) {
    const char* s = *p;
    while (*s == ' ') ++s;
    *out = PsxSocketEndpoint{};
    out->family = family;
    const int words = family == 4 ? 1 : 4;
    for (int w = 0; w < words; ++w) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) {
            const int d = hex_digit_value(*s++);
            if (d < 0) return false;
            v = v << 4 | static_cast<uint32_t>(d);
        }
        // Copying the word back into memory undoes the kernel's printing on either byte order. On
        // a little-endian host "0100007F" gives 0x0100007F, stored as 7F 00 00 01, which is
        // 127.0.0.1.
        std::memcpy(out->addr + 4 * w, &v, 4);
    }
    if (*s++ != ':') return false;
    uint32_t port = 0;
    int digits = 0;
    // Four hex digits at most, so the value fits 16 bits: "1F90" gives 8080.
    for (int d; (d = hex_digit_value(*s)) >= 0 && digits < 4; ++s, ++digits) port = port << 4 | static_cast<uint32_t>(d);
    if (digits == 0) return false;
    out->port = static_cast<uint16_t>(port);
    *p = s;
    return true;
}

bool same_end(const PsxSocketEndpoint& a, const PsxSocketEndpoint& b) {
    const size_t n = a.family == 4 ? 4 : 16;
    return a.family == b.family && a.port == b.port && std::memcmp(a.addr, b.addr, n) == 0;
}

// Skips `n` blank-separated fields.
const char* skip_fields(const char* s, int n) {
    // Stops just behind the last skipped field, or at the end of the text when the row is too
    // short; the number read after that then finds no digits and fails.
    for (int i = 0; i < n; ++i) {
        while (*s == ' ') ++s;
        if (!*s) return s;
        while (*s && *s != ' ') ++s;
    }
    return s;
}

// One field of decimal digits (at most 20); false when there is none or it overflows 64 bits.
bool read_decimal(const char** p, uint64_t* out) {
    const char* s = *p;
    while (*s == ' ') ++s;
    uint64_t v = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
        const uint64_t d = static_cast<uint64_t>(*s - '0');
        // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit
        // of 5 is accepted and gives the largest 64-bit value, while 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (digits == 0) return false;
    *out = v;
    *p = s;
    return true;
}

bool read_hex_field(const char** p, uint32_t* out) {
    const char* s = *p;
    while (*s == ' ') ++s;
    uint32_t v = 0;
    int digits = 0;
    for (int d; (d = hex_digit_value(*s)) >= 0 && digits < 8; ++s, ++digits) v = v << 4 | static_cast<uint32_t>(d);
    if (digits == 0) return false;
    *out = v;
    *p = s;
    return true;
}

// The kernel's TCP states that leave a socket with the process that opened it: a connection
// that is open, or one whose owner has only ended its sending side.
bool owned_state(uint32_t st) { return st == 0x01 || st == 0x04 || st == 0x05; }  // ESTABLISHED, FIN_WAIT1/2

// One table: the row of the live socket whose local end is `peer` and whose remote end is
// `ours`. Rows of the same ends that are not live (time-wait, an orphan) are passed over.
int lookup_in(const char* path, int family, const PsxSocketEndpoint& peer, const PsxSocketEndpoint& ours,
              uint32_t* uid) {
    std::FILE* f = std::fopen(path, "re");
    // A table that can't be opened, as on a system without IPv6, counts as no match.
    if (!f) return 0;
    char line[512];
    int found = 0;
    bool header = true;
    while (!found && std::fgets(line, sizeof line, f)) {
        // The first line of the table holds column titles.
        if (header) {
            header = false;
            continue;
        }
        found = psx_socket_table_row_owner(line, family, &peer, &ours, uid);
    }
    std::fclose(f);
    return found;
}

}  // namespace

PsxSocket psx_socket_tcp(int* err) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail(err);
        return PSX_SOCKET_INVALID;
    }
    const int one = 1;
    // Allows binding a port again while old connections on it are still in time-wait.
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        fail(err);
        ::close(s);
        return PSX_SOCKET_INVALID;
    }
    return s;
}

int psx_socket_bind_loopback(PsxSocket s, uint16_t port, int* err) {
    // With port 0 the kernel picks a free port, which psx_socket_local_port then reports.
    const sockaddr_in a = loopback(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail(err);
    return 0;
}

int psx_socket_listen(PsxSocket s, int backlog, int* err) {
    if (::listen(s, backlog) != 0) return fail(err);
    return 0;
}

uint16_t psx_socket_local_port(PsxSocket s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    PsxSocketEndpoint e;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || !endpoint_of(ss, &e)) return 0;
    return e.port;
}

PsxSocket psx_socket_accept(PsxSocket listener, int* err) {
    for (;;) {
        const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) return c;
        if (errno == EINTR) continue;
        fail(err);
        return PSX_SOCKET_INVALID;
    }
}

PsxSocket psx_socket_connect_loopback(uint16_t port, int* err) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail(err);
        return PSX_SOCKET_INVALID;
    }
    const sockaddr_in a = loopback(port);
    while (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (errno == EINTR) continue;
        fail(err);
        ::close(s);
        return PSX_SOCKET_INVALID;
    }
    return s;
}

int psx_socket_set_timeouts(PsxSocket s, uint32_t recv_ms, uint32_t send_ms) {
    // 1500 ms becomes 1 s and 500000 us. Zero means no timeout, so the call may block forever.
    const timeval r{static_cast<time_t>(recv_ms / 1000), static_cast<suseconds_t>(recv_ms % 1000 * 1000)};
    const timeval w{static_cast<time_t>(send_ms / 1000), static_cast<suseconds_t>(send_ms % 1000 * 1000)};
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return -1;
    if (::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return -1;
    return 0;
}

int psx_socket_set_blocking(PsxSocket s, bool blocking) {
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return -1;
    const int want = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return want == flags || ::fcntl(s, F_SETFL, want) == 0 ? 0 : -1;
}

int psx_socket_wait_readable(PsxSocket s, uint32_t timeout_ms) {
    pollfd p{s, POLLIN, 0};
    for (;;) {
        // poll takes a signed int and treats a negative one as an endless wait, hence the cap.
        const int n = ::poll(&p, 1, timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeout_ms));
        // Also reached on hang-up or error, so 1 means that a receive won't block, not that data
        // has arrived.
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

long psx_socket_recv(PsxSocket s, void* buf, size_t size, int* err) {
    for (;;) {
        // Zero for a non-empty buffer means the peer has ended its sending side. An expired
        // receive timeout comes back as -1 with EAGAIN.
        const ssize_t n = ::recv(s, buf, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return fail(err);
    }
}

long psx_socket_send(PsxSocket s, const void* data, size_t size, int* err) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and by default
        // end the process; now it fails with EPIPE. The count may be less than size, so the caller
        // sends the rest.
        const ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return fail(err);
    }
}

void psx_socket_shutdown_send(PsxSocket s) {
    if (s != PSX_SOCKET_INVALID) ::shutdown(s, SHUT_WR);
}

void psx_socket_shutdown(PsxSocket s) {
    // Wakes a thread blocked in recv on this socket but keeps the descriptor, which still needs
    // psx_socket_close.
    if (s != PSX_SOCKET_INVALID) ::shutdown(s, SHUT_RDWR);
}

void psx_socket_close(PsxSocket s) {
    if (s == PSX_SOCKET_INVALID) return;
    ::shutdown(s, SHUT_RDWR);
    ::close(s);
}

// A loopback connection has two rows, one for each end; the peer's is the one whose local end is
// the peer. In "0: 0100007F:C350 0100007F:1F90 01 ... 1000 0 12345" the peer is port 50000, we are
// 8080, the state is established and the uid is 1000. *uid is written only when 1 is returned.
int psx_socket_table_row_owner(const char* row, int family, const PsxSocketEndpoint* peer_end,
                               const PsxSocketEndpoint* our_end, uint32_t* uid) {
    if (!row || !peer_end || !our_end || !uid || (family != 4 && family != 6)) return 0;
    const char* s = std::strchr(row, ':');  // after the row number
    if (!s) return 0;
    ++s;
    PsxSocketEndpoint local, remote;
    if (!parse_table_endpoint(&s, family, &local) || !parse_table_endpoint(&s, family, &remote)) return 0;
    if (!same_end(local, *peer_end) || !same_end(remote, *our_end)) return 0;
    // st, then tx_queue:rx_queue, tr:tm->when and retrnsmt, then uid, timeout and inode.
    uint32_t st = 0;
    uint64_t owner = 0, inode = 0;
    if (!read_hex_field(&s, &st)) return 0;
    s = skip_fields(s, 3);
    if (!read_decimal(&s, &owner) || owner > 0xFFFFFFFFu) return 0;
    s = skip_fields(s, 1);
    if (!read_decimal(&s, &inode)) return 0;
    // Without a file (inode 0) the row's uid is not the owner's: the kernel shows 0 there.
    if (!owned_state(st) || inode == 0) return 0;
    *uid = static_cast<uint32_t>(owner);
    return 1;
}

int psx_socket_proc_uid_lookup(const PsxSocketEndpoint* peer_end, const PsxSocketEndpoint* our_end, uint32_t* uid) {
    if (!peer_end || !our_end || !uid) return 0;
    // An IPv4 connection may belong to an IPv6 socket and then appears only in the tcp6 table with
    // mapped addresses, so that table is searched when the first gives nothing.
    if (peer_end->family == 4 && our_end->family == 4 &&
        lookup_in("/proc/net/tcp", 4, *peer_end, *our_end, uid))
        return 1;
    return lookup_in("/proc/net/tcp6", 6, mapped6(*peer_end), mapped6(*our_end), uid);
}

void psx_socket_set_links(const PsxSocketLinks* links) {
    s_links = links ? *links : PsxSocketLinks{};
    if (!s_links.uid_lookup) s_links.uid_lookup = psx_socket_proc_uid_lookup;
}

// Returns 1 with the owner's uid, or 0 with *uid untouched. Callers must test the result first,
// since uid 0 is itself a valid answer (root).
int psx_socket_peer_uid(PsxSocket s, uint32_t* uid) {
    sockaddr_storage peer{}, ours{};
    socklen_t plen = sizeof peer, olen = sizeof ours;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return 0;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ours), &olen) != 0) return 0;
    PsxSocketEndpoint p, o;
    if (!endpoint_of(peer, &p) || !endpoint_of(ours, &o)) return 0;
    uint32_t found = 0;
    if (s_links.uid_lookup(&p, &o, &found) != 1) return 0;
    *uid = found;
    return 1;
}

uint32_t psx_process_uid(void) { return static_cast<uint32_t>(::geteuid()); }
