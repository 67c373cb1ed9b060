#include "diag/debug_server.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_commands.h"
#include "diag/debug_switches.h"
#include "diag/diag.h"
#include "diag/diag_globals.h"
#include "diag/guest_cycle_profile.h"
#include "platform/host_clock.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/exec/ls_shadow.h"
#include "runtime/links/links_view.h"

namespace {

constexpr int32_t kDefaultPort = 4370;
constexpr size_t kReqSize = DEBUG_REQUEST_MAX + 1;
constexpr size_t kRespStart = 65536;
constexpr size_t kRespMax = 64u * 1024 * 1024;
// Room kept past the limit for the line that says the reply was cut.
constexpr size_t kRespReserve = 256;
constexpr size_t kSendPiece = 1024 * 1024;
constexpr uint32_t kSendPieceMs = 2000;
constexpr uint64_t kSendTotalMs = 15000;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kBadRequest[] = "{\"id\":0,\"ok\":false,\"error\":\"bad request\"}\n";

enum : int { kIdle = 0, kPosted = 1, kReady = 2 };

struct Server {
    int32_t port = kDefaultPort;
    PsxSocket listen = PSX_SOCKET_INVALID;
    int32_t listen_err = 0;
    std::atomic<int> io_running{0};
    PsxThread* io_thread = nullptr;
    std::atomic<bool> started{false};  // the lock and the slot exist
    PsxMutex mutex;
    PsxCond req_cv, resp_cv;
    // The slot, under the mutex. `generation` names the posted request; the dispatch marks a
    // reply ready only for the request it served, so a reply that comes after its client gave
    // up is discarded rather than sent to the next client.
    int state = kIdle;
    uint64_t generation = 0;
    char req[kReqSize];
    // The reply, written by the emulation thread while `in_command` is set.
    char* resp = nullptr;
    size_t resp_len = 0, resp_cap = 0;
    bool resp_cut = false;
    std::atomic<uint8_t> in_command{0};
    // Limits (tests lower them).
    uint32_t wait_rounds = 30, wait_ms = 1000, line_ms = 5000;
};

Server s;

// --- Reply buffer ---

bool resp_reserve(size_t need) {
    if (need <= s.resp_cap) return true;
    size_t cap = s.resp_cap ? s.resp_cap : kRespStart;
    while (cap < need) cap *= 2;
    if (cap > kRespMax + kRespReserve) cap = kRespMax + kRespReserve;
    if (cap < need) return false;
    char* grown = static_cast<char*>(std::realloc(s.resp, cap));
    if (!grown) return false;
    s.resp = grown;
    s.resp_cap = cap;
    return true;
}

// Room for a line of `n` characters within `limit`; false drops it and every later line.
bool resp_room(size_t n, size_t limit = kRespMax) {
    if (s.resp_cut) return false;
    const size_t need = s.resp_len + n + 2;
    if (need > limit || !resp_reserve(need)) {
        s.resp_cut = true;
        return false;
    }
    return true;
}

void resp_append(const char* text, size_t n, size_t limit = kRespMax) {
    if (!s.in_command.load(std::memory_order_relaxed) || !resp_room(n, limit)) return;
    std::memcpy(s.resp + s.resp_len, text, n);
    s.resp[s.resp_len + n] = '\n';
    s.resp[s.resp_len + n + 1] = '\0';
    s.resp_len += n + 1;
}

// --- The command run ---

void run_command(const char* line, int32_t* id_out) {
    s.resp_len = 0;
    s.resp_cut = false;
    if (s.resp) s.resp[0] = '\0';
    s.in_command.store(1);
    if (line[0] != '\0') {
        DebugRequest* parsed = static_cast<DebugRequest*>(std::malloc(sizeof(DebugRequest)));
        if (parsed) debug_request_parse(line, parsed);
        debug_request_set_current(line, parsed);
        const int32_t id = debug_request_id(line);
        *id_out = id;
        if (parsed && parsed->status < 0) {
            // The I/O thread answers these itself; a line served here anyway gets the same.
            resp_append(kBadRequest, sizeof kBadRequest - 2);
        } else {
            char name[64];
            debug_request_command(line, name);
            if (DebugCommandHandler h = debug_command_find(name)) {
                ls_suppress_begin();
                h(id, line);
                ls_suppress_end();
            } else {
                debug_server_send_error(id, "unknown command");
            }
        }
        debug_request_set_current(nullptr, nullptr);
        std::free(parsed);
        if (s.resp_cut) {
            char last[96];
            const int n = std::snprintf(last, sizeof last, "{\"id\":%d,\"ok\":false,\"error\":\"reply truncated\"}", id);
            s.resp_cut = false;
            resp_append(last, static_cast<size_t>(n), kRespMax + kRespReserve);
            s.resp_cut = true;
        }
    }
    s.in_command.store(0);
}

// --- The I/O thread ---

struct Client {
    PsxSocket sock;
    char line[kReqSize];
};

// Sends everything, in pieces, within the send limits; the time spent goes to the send total.
void send_all_blocking(PsxSocket c, const char* data, size_t len) {
    const uint64_t start = psx_host_mono_ms();
    psx_socket_set_blocking(c, true);
    psx_socket_set_timeouts(c, 0, kSendPieceMs);
    size_t sent = 0;
    while (sent < len && psx_host_mono_ms() - start <= kSendTotalMs) {
        const size_t piece = len - sent < kSendPiece ? len - sent : kSendPiece;
        const long n = psx_socket_send(c, data + sent, piece, nullptr);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    psx_socket_set_blocking(c, false);
    s_tcp_send_stall_ms += psx_host_mono_ms() - start;
}

// The request line: up to the first newline (one carriage return before it removed), or the
// first 8,191 characters. False when the client closes, fails or sends no line in time.
bool read_line(Client* cl) {
    const uint64_t deadline = psx_host_mono_ms() + s.line_ms;
    size_t got = 0;
    for (;;) {
        const uint64_t now = psx_host_mono_ms();
        if (now >= deadline || !s.io_running.load()) return false;
        // Short waits, so that a shutdown is seen while a client dawdles.
        const uint64_t left = deadline - now;
        const int ready = psx_socket_wait_readable(cl->sock, left < 100 ? static_cast<uint32_t>(left) : 100);
        if (ready < 0) return false;
        if (ready == 0) continue;
        const long n = psx_socket_recv(cl->sock, cl->line + got, DEBUG_REQUEST_MAX - got, nullptr);
        if (n <= 0) return false;
        const char* nl = static_cast<const char*>(std::memchr(cl->line + got, '\n', static_cast<size_t>(n)));
        got += static_cast<size_t>(n);
        if (nl || got == DEBUG_REQUEST_MAX) {
            size_t len = nl ? static_cast<size_t>(nl - cl->line) : got;
            if (len > 0 && cl->line[len - 1] == '\r') --len;
            cl->line[len] = '\0';
            return true;
        }
    }
}

// Answers the I/O thread gives itself; null when the emulation thread must serve the line.
const char* io_thread_answer(const char* line) {
    if (line[0] != '{') return nullptr;
    DebugRequest* r = static_cast<DebugRequest*>(std::malloc(sizeof(DebugRequest)));
    if (!r) return kBusy;
    const char* answer = nullptr;
    if (debug_request_parse(line, r) < 0) {
        answer = kBadRequest;
    } else if (const DebugRequestKey* k = debug_request_find(r, "cmd")) {
        if (k->kind == DEBUG_VALUE_STRING && k->value_len == 4 && std::memcmp(r->text + k->value, "ping", 4) == 0)
            answer = kPong;
    }
    std::free(r);
    return answer;
}

void serve_client(Client* cl) {
    uint32_t uid = 0;
    if (psx_socket_peer_uid(cl->sock, &uid) != 1) {
        std::fprintf(stderr, "morvex: debug server refused a connection whose owner could not be established\n");
        std::fflush(stderr);
        return;
    }
    if (uid != psx_process_uid()) {
        std::fprintf(stderr, "morvex: debug server refused a connection from another user\n");
        std::fflush(stderr);
        return;
    }
    if (!read_line(cl)) return;
    if (const char* answer = io_thread_answer(cl->line)) {
        send_all_blocking(cl->sock, answer, std::strlen(answer));
        return;
    }
    psx_mutex_lock(&s.mutex);
    std::memcpy(s.req, cl->line, std::strlen(cl->line) + 1);
    const uint64_t gen = ++s.generation;
    s.state = kPosted;
    psx_cond_signal(&s.req_cv);
    uint32_t timeouts = 0;
    while (s.state != kReady && s.io_running.load() && timeouts < s.wait_rounds)
        if (!psx_cond_wait_ms(&s.resp_cv, &s.mutex, s.wait_ms)) ++timeouts;
    const bool ready = s.state == kReady && s.generation == gen;
    // Served or withdrawn: a late reply to this request is discarded by the dispatch.
    s.state = kIdle;
    psx_mutex_unlock(&s.mutex);
    // The reply stays as it is until the next request is posted, which only this thread does.
    if (ready)
        send_all_blocking(cl->sock, s.resp, s.resp_len);
    else
        send_all_blocking(cl->sock, kBusy, sizeof kBusy - 1);
}

int io_thread_main(void*) {
    Client* cl = static_cast<Client*>(std::malloc(sizeof(Client)));
    if (!cl) return 1;
    while (s.io_running.load()) {
        cl->sock = psx_socket_accept(s.listen, nullptr);
        if (cl->sock == PSX_SOCKET_INVALID) {
            if (!s.io_running.load()) break;
            psx_host_sleep_ms(5);
            continue;
        }
        serve_client(cl);
        psx_socket_close(cl->sock);
    }
    std::free(cl);
    return 0;
}

// The listener and the I/O thread. 1 when listening.
int start_transport(int32_t port) {
    int err = 0;
    const PsxSocket sock = psx_socket_tcp(&err);
    if (sock == PSX_SOCKET_INVALID) {
        s.listen_err = err;
        std::printf("morvex: debug server socket() FAILED\n");
        std::fflush(stdout);
        return 0;
    }
    if (psx_socket_bind_loopback(sock, static_cast<uint16_t>(port), &err) != 0 ||
        psx_socket_listen(sock, 16, &err) != 0) {
        s.listen_err = err;
        std::printf("morvex: debug server bind(%d) FAILED\n", port);
        std::fflush(stdout);
        psx_socket_close(sock);
        return 0;
    }
    s.listen = sock;
    s.listen_err = 0;
    s.state = kIdle;
    s.port = psx_socket_local_port(sock);
    std::printf("morvex: debug server LISTENING on 127.0.0.1:%d\n", s.port);
    std::fflush(stdout);

    debug_switches_start_sampler();
    if (!s.started.load()) {
        psx_mutex_init(&s.mutex);
        psx_cond_init(&s.req_cv);
        psx_cond_init(&s.resp_cv);
        s.started.store(true);
    }
    if (!resp_reserve(kRespStart)) return 1;
    s.io_running.store(1);
    s.io_thread = psx_thread_start("psx-dbg-io", io_thread_main, nullptr, PSX_THREAD_PRIORITY_NORMAL);
    if (!s.io_thread) s.io_running.store(0);
    return 1;
}

}  // namespace

extern "C" {

void debug_server_set_cpu(CPUState* cpu) {
    links_set_debug_cpu(cpu);
    guest_cycle_profile_install();
}

void debug_server_init(int32_t port) {
    if (port > 0) s.port = port;
    cdrom_debug_arm_trace(1);  // the drive's register trace is read only from here
    debug_switches_read_early();
    start_transport(s.port);
    debug_switches_read_late();
}

void debug_server_poll(void) {
    if (!s.started.load(std::memory_order_relaxed) || s.in_command.load(std::memory_order_relaxed)) return;
    char line[kReqSize];
    psx_mutex_lock(&s.mutex);
    if (s.state != kPosted) {
        psx_mutex_unlock(&s.mutex);
        return;
    }
    std::memcpy(line, s.req, kReqSize);
    const uint64_t gen = s.generation;
    psx_mutex_unlock(&s.mutex);
    int32_t id = 0;
    run_command(line, &id);
    psx_mutex_lock(&s.mutex);
    if (s.state == kPosted && s.generation == gen) {
        s.state = kReady;
        psx_cond_signal(&s.resp_cv);
    }
    psx_mutex_unlock(&s.mutex);
}

void debug_server_get_status(int32_t* running, int32_t* port, int32_t* listen_error) {
    if (running) *running = s.listen != PSX_SOCKET_INVALID ? 1 : 0;
    if (port) *port = s.port;
    if (listen_error) *listen_error = s.listen_err;
}

void debug_server_shutdown(void) {
    s.io_running.store(0);
    if (s.listen != PSX_SOCKET_INVALID) psx_socket_shutdown(s.listen);
    if (s.io_thread && s.started.load()) {
        psx_mutex_lock(&s.mutex);
        // A command that stops the server from inside still sends what it has so far.
        if (s.in_command.load() && s.state == kPosted) s.state = kReady;
        psx_cond_signal(&s.resp_cv);
        psx_mutex_unlock(&s.mutex);
    }
    if (s.io_thread) {
        psx_thread_join(s.io_thread);
        s.io_thread = nullptr;
    }
    psx_socket_close(s.listen);
    s.listen = PSX_SOCKET_INVALID;
}

int debug_server_is_connected(void) { return 0; }

void debug_server_send_line(const char* text) {
    if (text) resp_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* fmt, ...) {
    if (!s.in_command.load(std::memory_order_relaxed) || s.resp_cut) return;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    // Formatted in place when it fits the room there is, else again once the room is made.
    const size_t room = s.resp_cap > s.resp_len + 2 ? s.resp_cap - s.resp_len - 2 : 0;
    const int n = std::vsnprintf(room ? s.resp + s.resp_len : nullptr, room ? room + 1 : 0, fmt, ap);
    va_end(ap);
    if (n >= 0 && resp_room(static_cast<size_t>(n))) {
        if (static_cast<size_t>(n) > room) std::vsnprintf(s.resp + s.resp_len, static_cast<size_t>(n) + 1, fmt, again);
        s.resp[s.resp_len + n] = '\n';
        s.resp[s.resp_len + n + 1] = '\0';
        s.resp_len += static_cast<size_t>(n) + 1;
    } else if (s.resp) {
        s.resp[s.resp_len] = '\0';  // a failed format leaves nothing
    }
    va_end(again);
}

void send_ok(int32_t id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

}  // extern "C"

void debug_server_send_text(const char* text, size_t n) {
    if (text) resp_append(text, n);
}

void debug_server_send_error(int32_t id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

bool debug_text_open(DebugText* t, size_t cap) {
    t->buf = static_cast<char*>(std::malloc(cap));
    t->cap = cap;
    t->len = 0;
    if (t->buf) t->buf[0] = '\0';
    return t->buf != nullptr;
}

void debug_text_put(DebugText* t, const char* fmt, ...) {
    if (t->len + 1 >= t->cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
    va_end(ap);
    if (n > 0) t->len = t->len + static_cast<size_t>(n) < t->cap ? t->len + static_cast<size_t>(n) : t->cap - 1;
}

void debug_text_send(DebugText* t) {
    debug_server_send_text(t->buf, t->len);
    std::free(t->buf);
    t->buf = nullptr;
}

int debug_server_start(int32_t port) {
    s.port = port;
    cdrom_debug_arm_trace(1);
    return start_transport(port);
}

void debug_server_set_limits(uint32_t rounds, uint32_t ms, uint32_t line_ms) {
    if (rounds) s.wait_rounds = rounds;
    if (ms) s.wait_ms = ms;
    if (line_ms) s.line_ms = line_ms;
}

size_t debug_server_run_line(const char* line, char* out, size_t size) {
    char copy[kReqSize];
    std::snprintf(copy, sizeof copy, "%s", line);
    int32_t id = 0;
    run_command(copy, &id);
    if (out && size) std::snprintf(out, size, "%s", s.resp && s.resp_len ? s.resp : "");
    return s.resp_len;
}
