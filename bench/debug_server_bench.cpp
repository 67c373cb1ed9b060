// The debug server's cost to the emulation thread and to a client: ns per debug_server_poll
// with nothing posted, before the server was started and while it listens idle, and µs per
// "frame" request over a loopback connection (connect, send, the poll that serves it, read until
// closed), polled by a thread of its own as the emulation thread would.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "diag/debug_server.h"
#include "diag/diag.h"
#include "platform/socket.h"

namespace {

void BM_PollNeverStarted(benchmark::State& state) {
    for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_PollNeverStarted);

int32_t listening_port() {
    int32_t running = 0, port = 0, err = 0;
    debug_server_get_status(&running, &port, &err);
    return running ? port : 0;
}

void BM_PollIdle(benchmark::State& state) {
    if (!listening_port() && !debug_server_start(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    for (auto _ : state) debug_server_poll();
}
BENCHMARK(BM_PollIdle);

void BM_FrameRoundTrip(benchmark::State& state) {
    if (!listening_port() && !debug_server_start(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    const uint16_t port = static_cast<uint16_t>(listening_port());
    std::atomic<bool> run{true};
    std::thread poller([&] {
        while (run) debug_server_poll();
    });
    static const char kLine[] = "{\"cmd\":\"frame\",\"id\":1}\n";
    char buf[256];
    for (auto _ : state) {
        int err = 0;
        const PsxSocket c = psx_socket_connect_loopback(port, &err);
        psx_socket_send(c, kLine, sizeof kLine - 1, &err);
        while (psx_socket_recv(c, buf, sizeof buf, &err) > 0) {
        }
        psx_socket_close(c);
    }
    run = false;
    poller.join();
    debug_server_shutdown();
}
BENCHMARK(BM_FrameRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
