#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/thread.h"

namespace {

struct Listener {
    PsxSocket s = PSX_SOCKET_INVALID;
    uint16_t port = 0;
    Listener() {
        int err = 0;
        s = psx_socket_tcp(&err);
        EXPECT_NE(s, PSX_SOCKET_INVALID) << err;
        EXPECT_EQ(psx_socket_bind_loopback(s, 0, &err), 0) << err;
        EXPECT_EQ(psx_socket_listen(s, 4, &err), 0) << err;
        port = psx_socket_local_port(s);
    }
    ~Listener() { psx_socket_close(s); }
};

int accept_main(void* arg) {
    auto* l = static_cast<Listener*>(arg);
    int err = 0;
    const PsxSocket c = psx_socket_accept(l->s, &err);
    psx_socket_close(c);
    return c == PSX_SOCKET_INVALID ? 1 : 0;
}

}  // namespace

TEST(Socket, ListensOnTheLoopbackAddressOnly) {
    Listener l;
    ASSERT_NE(l.port, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(l.s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    // Child programs must never hold the port.
    EXPECT_TRUE(fcntl(l.s, F_GETFD) & FD_CLOEXEC);
    int reuse = 0;
    len = sizeof reuse;
    ASSERT_EQ(getsockopt(l.s, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
    EXPECT_NE(reuse, 0);
    // A second listener on the same port fails and says why.
    int err = 0;
    const PsxSocket again = psx_socket_tcp(&err);
    EXPECT_EQ(psx_socket_bind_loopback(again, l.port, &err), -1);
    EXPECT_EQ(err, EADDRINUSE);
    psx_socket_close(again);
}

TEST(Socket, ShutdownWakesABlockedAccept) {
    Listener l;
    PsxThread* t = psx_thread_start("accept", accept_main, &l, PSX_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    usleep(50 * 1000);  // let it block; if it has not yet, accept fails at once all the same
    psx_socket_shutdown(l.s);
    EXPECT_EQ(psx_thread_join(t), 1);
}

TEST(Socket, ExchangesDataAndNeverRaisesSigpipe) {
    Listener l;
    int err = 0;
    const PsxSocket c = psx_socket_connect_loopback(l.port, &err);
    ASSERT_NE(c, PSX_SOCKET_INVALID) << err;
    const PsxSocket a = psx_socket_accept(l.s, &err);
    ASSERT_NE(a, PSX_SOCKET_INVALID) << err;
    EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(psx_socket_send(c, "hello\n", 6, &err), 6);
    ASSERT_EQ(psx_socket_wait_readable(a, 2000), 1);
    char buf[16] = {};
    EXPECT_EQ(psx_socket_recv(a, buf, sizeof buf, &err), 6);
    EXPECT_STREQ(buf, "hello\n");
    // Nothing more arrives: the wait and a receive with a time limit both run out.
    EXPECT_EQ(psx_socket_wait_readable(a, 10), 0);
    ASSERT_EQ(psx_socket_set_timeouts(a, 20, 20), 0);
    EXPECT_EQ(psx_socket_recv(a, buf, sizeof buf, &err), -1);
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK);
    // The end of sending reads as the end of the stream.
    psx_socket_shutdown_send(c);
    EXPECT_EQ(psx_socket_recv(a, buf, sizeof buf, &err), 0);
    // Sending to a peer that has gone fails with an error instead of a signal.
    psx_socket_close(c);
    long n = 0;
    for (int i = 0; i < 100 && n >= 0; ++i) n = psx_socket_send(a, "x", 1, &err);
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
    psx_socket_close(a);
}

TEST(Socket, FindsThePeerUserInTheKernelTables) {
    Listener l;
    int err = 0;
    const PsxSocket c = psx_socket_connect_loopback(l.port, &err);
    const PsxSocket a = psx_socket_accept(l.s, &err);
    ASSERT_NE(a, PSX_SOCKET_INVALID);
    uint32_t uid = 0xFFFFFFFFu;
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 1);
    EXPECT_EQ(uid, psx_process_uid());
    psx_socket_close(a);
    psx_socket_close(c);

    // An IPv6 client reaches the IPv4 listener by its mapped address; the IPv6 table holds it.
    const int c6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(c6, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(l.port);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
    if (connect(c6, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(c6);
        GTEST_SKIP() << "no IPv4-mapped IPv6 connections here";
    }
    const PsxSocket a6 = psx_socket_accept(l.s, &err);
    uid = 0xFFFFFFFFu;
    EXPECT_EQ(psx_socket_peer_uid(a6, &uid), 1);
    EXPECT_EQ(uid, psx_process_uid());
    psx_socket_close(a6);
    close(c6);
}

namespace {

PsxSocketEndpoint g_seen_peer, g_seen_ours;
int fake_lookup(const PsxSocketEndpoint* peer, const PsxSocketEndpoint* ours, uint32_t* uid) {
    g_seen_peer = *peer;
    g_seen_ours = *ours;
    *uid = 4242;
    return 1;
}
int unknown_lookup(const PsxSocketEndpoint*, const PsxSocketEndpoint*, uint32_t*) { return 0; }

}  // namespace

TEST(Socket, TheLookupSlotIsReplaceable) {
    Listener l;
    int err = 0;
    const PsxSocket c = psx_socket_connect_loopback(l.port, &err);
    const PsxSocket a = psx_socket_accept(l.s, &err);
    const PsxSocketLinks fake = {.uid_lookup = fake_lookup};
    psx_socket_set_links(&fake);
    uint32_t uid = 0;
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 1);
    EXPECT_EQ(uid, 4242u);
    // The lookup is asked about the client's own end and our end as its far end.
    EXPECT_EQ(g_seen_ours.family, 4);
    EXPECT_EQ(g_seen_ours.port, l.port);
    EXPECT_EQ(g_seen_peer.port, psx_socket_local_port(c));
    const uint8_t lo[4] = {127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(g_seen_ours.addr, lo, 4), 0);
    const PsxSocketLinks unknown = {.uid_lookup = unknown_lookup};
    psx_socket_set_links(&unknown);
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 0);
    psx_socket_set_links(nullptr);
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 1);
    EXPECT_EQ(uid, psx_process_uid());
    psx_socket_close(a);
    psx_socket_close(c);
}

TEST(Socket, AnEndNotInTheTablesIsUnknown) {
    // Port 1 of 127.0.0.2 talking to port 1 of 127.0.0.3: no such connection.
    PsxSocketEndpoint peer{4, {127, 0, 0, 2}, 1}, ours{4, {127, 0, 0, 3}, 1};
    uint32_t uid = 77;
    EXPECT_EQ(psx_socket_proc_uid_lookup(&peer, &ours, &uid), 0);
    EXPECT_EQ(uid, 77u);
    EXPECT_EQ(psx_socket_proc_uid_lookup(nullptr, &ours, &uid), 0);
}

// Rows as the kernel prints them (net/ipv4/tcp_ipv4.c): the ends as address words in memory
// order and hexadecimal ports, the state, queues, timers, uid, timeout and inode. The peer is
// 127.0.0.1:54178, our end 127.0.0.1:8080.
TEST(Socket, OnlyTheLiveRowOfTheExactEndsNamesTheOwner) {
    const PsxSocketEndpoint peer{4, {127, 0, 0, 1}, 54178}, ours{4, {127, 0, 0, 1}, 8080};
    struct Case {
        const char* row;
        int want;
        uint32_t uid;
        const char* why;
    } cases[] = {
        {"   3: 0100007F:D3A2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 48213 1 "
         "0000000000000000 20 4 30 10 -1",
         1, 1000, "a connected socket"},
        {"   4: 0100007F:D3A2 0100007F:1F90 05 00000000:00000000 00:00000000 00000000  1000        0 48213 1 "
         "0000000000000000 20 4 30 10 -1",
         1, 1000, "its owner only ended the sending side"},
        {"   5: 0100007F:D3A2 0100007F:1F90 06 00000000:00000000 03:00001736 00000000     0        0 0 3 "
         "0000000000000000",
         0, 0, "a time-wait row: the socket is gone, its uid reads 0"},
        {"   6: 0100007F:D3A2 0100007F:1F90 05 00000000:00000000 00:00000000 00000000     0        0 0 1 "
         "0000000000000000 20 4 30 10 -1",
         0, 0, "an orphan: closed by its owner, no inode"},
        {"   7: 0100007F:D3A2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 0 1 "
         "0000000000000000 20 4 30 10 -1",
         0, 0, "connected but without an inode"},
        {"   8: 0100007F:1F90 0100007F:D3A2 01 00000000:00000000 00:00000000 00000000  1000        0 48214 1 "
         "0000000000000000 20 4 30 10 -1",
         0, 0, "our own end of the connection"},
        {"   9: 0100007F:D3A3 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 48215 1 "
         "0000000000000000 20 4 30 10 -1",
         0, 0, "another port"},
        {"  10: 0100007F:D3A2 0100007F:1F90 0A 00000000:00000000 00:00000000 00000000  1000        0 48216 1 "
         "0000000000000000 20 4 30 10 -1",
         0, 0, "a listening socket"},
        {"  11: 0100007F:D3A2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  99999999999        0 48217 1",
         0, 0, "a uid past 32 bits"},
        {"  12: 0100007F:D3A2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000", 0, 0,
         "cut before the inode"},
        {"  13: 0100007F:D3A2 0100007F:1F90", 0, 0, "cut after the ends"},
    };
    for (const Case& c : cases) {
        uint32_t uid = 4242;
        EXPECT_EQ(psx_socket_table_row_owner(c.row, 4, &peer, &ours, &uid), c.want) << c.why;
        EXPECT_EQ(uid, c.want ? c.uid : 4242u) << c.why;
    }
    uint32_t uid = 0;
    EXPECT_EQ(psx_socket_table_row_owner(cases[0].row, 5, &peer, &ours, &uid), 0) << "no such family";
    EXPECT_EQ(psx_socket_table_row_owner(nullptr, 4, &peer, &ours, &uid), 0);
}

namespace {

constexpr uid_t kNobody = 65534;

// A child under another user that connects to `port`, then either holds its socket open until
// the parent lets it go (a byte on `release`) or closes it at once. Its pid, or -1.
pid_t client_as_nobody(uint16_t port, bool close_early, int release) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    const PsxSocket c = psx_socket_connect_loopback(port, nullptr);
    if (c == PSX_SOCKET_INVALID) _exit(3);
    if (!close_early) {
        char b;
        (void)!read(release, &b, 1);
    }
    psx_socket_close(c);
    _exit(0);
}

int child_status(pid_t pid) {
    int st = 0;
    return waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// The owner of a connection is the user of the process that holds the far end while it is held;
// once that end is closed (it waits as a time-wait or orphan row, whose uid reads 0) the owner is
// unknown, never root's.
TEST(Socket, APeerOfAnotherUserIsThatUserAndUnknownOnceItHasClosed) {
    if (geteuid() != 0) GTEST_SKIP() << "changing to another user needs root; run as root to test it";
    Listener l;
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const pid_t live = client_as_nobody(l.port, false, release[0]);
    ASSERT_GT(live, 0);
    const PsxSocket a = psx_socket_accept(l.s, nullptr);
    ASSERT_NE(a, PSX_SOCKET_INVALID);
    uint32_t uid = 0;
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 1);
    EXPECT_EQ(uid, kNobody);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    EXPECT_EQ(child_status(live), 0);
    uid = 4242;
    EXPECT_EQ(psx_socket_peer_uid(a, &uid), 0) << "uid " << uid;
    psx_socket_close(a);

    const pid_t early = client_as_nobody(l.port, true, release[0]);
    ASSERT_GT(early, 0);
    EXPECT_EQ(child_status(early), 0);
    const PsxSocket b = psx_socket_accept(l.s, nullptr);
    ASSERT_NE(b, PSX_SOCKET_INVALID);
    uid = 4242;
    EXPECT_EQ(psx_socket_peer_uid(b, &uid), 0) << "uid " << uid;
    psx_socket_close(b);
    close(release[0]);
    close(release[1]);
}
