// Background compiler runs: one child at a time in its own process group, its output watched on
// a thread, each announced library prepared on another and committed by the main thread, one
// per frame.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_compile_internal.h"
#include "runtime/overlay/overlay_loader.h"

namespace {

// Runs an external compiler and brings the libraries it announces into the running game.
// autocompile_request resets the run's counters, spawns the child and starts two threads: the
// watch thread turns output lines into paths in s_raw, and the prepare thread turns those into
// loaded items in s_ready. autocompile_poll_main commits them and, once the run has ended and
// nothing is in flight, judges it and sets the next retry time. The queues and run counters are
// shared under s_out_lock, and s_state goes from 0 to 1 to 2 and back to 0. autocompile_lock_init
// must come first, as requests and polls do nothing without it.
constexpr size_t LINE_CAP = 1024;
// The last bytes of output kept for failure messages, the status text and a second search for the
// result line.
constexpr size_t OUT_CAP = 8192;
constexpr size_t PUBLISH_PATH_MAX = 767;
// The trailing space belongs to the mark, so the path starts right after it.
constexpr char PUBLISH_MARK[] = "PSX_SHARD_PUBLISHED ";
constexpr char RESULT_MARK[] = "PSX_SHARD_RESULT";

// Deleting an item does not release prepared; it must first be committed or discarded through the
// loader.
struct PublishItem {
    PublishItem* next = nullptr;
    OverlayPrepared* prepared = nullptr;
    std::string path;
};

// Copying a Queue copies just its two pointers. publish_discard_all uses this to take over a whole
// list and then empties the original.
struct Queue {
    PublishItem* head = nullptr;
    PublishItem* tail = nullptr;
    void push(PublishItem* it) {
        it->next = nullptr;
        if (tail)
            tail->next = it;
        else
            head = it;
        tail = it;
    }
    PublishItem* pop() {
        PublishItem* it = head;
        if (it) {
            head = it->next;
            if (!head) tail = nullptr;
            it->next = nullptr;
        }
        return it;
    }
};

// A run thread that reports when it has ended, so shutdown can wait for it with a bound.
struct RunThread {
    PsxThread* handle = nullptr;
    // Starts at 1, as no thread is running. It is set to 0 before a start and back to 1 as the
    // thread's last step.
    std::atomic<int> done{1};
};

bool s_lock_ready = false;
PsxMutex s_out_lock;
PsxCond s_publish_cv;

// 0 is idle, 1 is running, and 2 means the prepare thread has finished but autocompile_poll_main
// has not yet settled the run.
std::atomic<int> s_state{0};
PsxChild s_child;           // L
// True from a successful spawn until the child is closed; shutdown signals the process group just
// while this is set.
bool s_child_live = false;  // L
RunThread s_prepare_thread, s_watch_thread;
uint32_t s_runs = 0, s_fails = 0, s_consecutive_fails = 0, s_rescans = 0;
// Earliest time for the next run on the monotonic clock; 0 means no wait.
uint64_t s_retry_not_before_ms = 0;
bool s_reported_broken = false;
int32_t s_exit_code = -1;
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0, s_shard_fail_total = 0;
bool s_shard_result_seen = false;
// Holds an unfinished line between reads, since a block of output may end anywhere.
char s_child_line[LINE_CAP];
size_t s_child_line_len = 0;
bool s_child_line_overflow = false;
char s_out[OUT_CAP];
size_t s_out_len = 0;
// s_raw holds announced paths in order. s_ready holds at most one prepared item, because the
// prepare thread waits for it to be empty before adding another.
Queue s_raw, s_ready;
uint32_t s_publish_ready_count = 0, s_publish_ready_highwater = 0, s_publish_preparing = 0, s_publish_commit_active = 0;
bool s_publish_input_done = false, s_publish_stop = false;
uint32_t s_publish_drops_run = 0, s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0;
uint32_t s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0,
         s_publish_prepare_giveup = 0;
uint64_t s_publish_prepare_total_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_last_us = 0;

uint64_t mono_us() {
    const timespec t = psx_host_mono_deadline_micros(0);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

const char* state_name(int s) { return s == 1 ? "running" : s == 2 ? "done" : "idle"; }

bool is_tail_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Rest of a result line: blanks and KEY=DIGITS tokens only.
bool result_rest_ok(const char* p) {
    for (;;) {
        while (is_tail_blank(*p)) ++p;
        if (!*p || *p == '\n') return true;
        const char* k = p;
        while (key_char(*p)) ++p;
        if (p == k || *p != '=') return false;
        ++p;
        const char* d = p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == d) return false;
        if (*p && *p != '\n' && !is_tail_blank(*p)) return false;
    }
}

void cond_wake_all() { psx_cond_broadcast(&s_publish_cv); }

// Under the lock: one complete output line.
void handle_line_locked(const char* line) {
    uint32_t ok, failed, skipped;
    if (autocompile_parse_result(line, &ok, &failed, &skipped)) {
        s_shard_ok = ok;
        s_shard_fail = failed;
        s_shard_skipped = skipped;
        s_shard_result_seen = true;
        return;
    }
    const size_t mark = sizeof PUBLISH_MARK - 1;
    // The mark must open the line, and a mark with no path after it is ignored.
    if (std::strncmp(line, PUBLISH_MARK, mark) != 0 || !line[mark]) return;
    const char* path = line + mark;
    if (std::strlen(path) > PUBLISH_PATH_MAX) {
        ++s_publish_parse_fail_run;
        return;
    }
    PublishItem* it = new (std::nothrow) PublishItem;
    if (!it) {
        // The library is lost to this run, and the count makes the run be judged as failed.
        ++s_publish_drops_run;
        return;
    }
    it->path = path;
    s_raw.push(it);
    psx_cond_signal(&s_publish_cv);
}

// Needs the lock held. Feeds the bytes to the line splitter and then adds them to the output tail.
void take_block_locked(const char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = buf[i];
        // Dropped so that lines ending in CR LF give the same text as those ending in LF.
        if (c == '\r') continue;
        if (c == '\n') {
            s_child_line[s_child_line_len] = 0;
            // A line longer than 1023 characters is counted as a failure instead of handled,
            // because a path cut short would name another file.
            if (s_child_line_overflow)
                ++s_publish_parse_fail_run;
            else
                handle_line_locked(s_child_line);
            s_child_line_len = 0;
            s_child_line_overflow = false;
            continue;
        }
        if (s_child_line_len < LINE_CAP - 1)
            s_child_line[s_child_line_len++] = c;
        else
            s_child_line_overflow = true;
    }
    if (n >= OUT_CAP) {
        std::memcpy(s_out, buf + n - OUT_CAP, OUT_CAP);
        s_out_len = OUT_CAP;
    } else {
        // Drops the oldest bytes to make room: with 8000 kept and 1000 new, 808 go and the tail is
        // again 8192 long.
        if (s_out_len + n > OUT_CAP) {
            const size_t drop = s_out_len + n - OUT_CAP;
            std::memmove(s_out, s_out + drop, s_out_len - drop);
            s_out_len -= drop;
        }
        std::memcpy(s_out + s_out_len, buf, n);
        s_out_len += n;
    }
}

int watch_main(void*) {
    char buf[1024];
    PsxChild* child = &s_child;
    uint64_t exited_at = 0;
    for (;;) {
        const long n = psx_child_read(child, buf, sizeof buf, 200);
        if (n > 0) {
            PsxMutexGuard g(&s_out_lock);
            take_block_locked(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || n == -2) break;
        // Quiet pipe: once the child has ended, its leftovers get a moment to close the pipe.
        bool stop;
        {
            PsxMutexGuard g(&s_out_lock);
            stop = s_publish_stop;
        }
        if (stop) break;
        // A wait of 0 ms just asks whether the child has ended. From then on, reading goes on for
        // about two seconds, so a process that still holds the pipe cannot keep this thread here.
        if (!exited_at && psx_child_wait(child, 0)) exited_at = psx_host_mono_ms();
        if (exited_at && psx_host_mono_ms() - exited_at > 2000) break;
    }
    psx_child_kill_group(child);  // nothing the run started outlives it
    psx_child_wait(child, AUTOCOMPILE_STOP_BOUND_MS);
    // A child that could not be reaped gets -1, which counts as a failed run.
    const int status = child->reaped ? child->status : -1;
    {
        PsxMutexGuard g(&s_out_lock);
        // Output that ends in the middle of a line is counted and not acted on, since its path may
        // be incomplete.
        if (s_child_line_len || s_child_line_overflow) {
            ++s_publish_parse_fail_run;
            s_child_line_len = 0;
            s_child_line_overflow = false;
        }
        psx_child_close(child);
        s_child_live = false;
        s_exit_code = status;
        // Set after the last line was handled, so the prepare thread can take an empty s_raw as
        // the end of the work.
        s_publish_input_done = true;
        cond_wake_all();
    }
    s_watch_thread.done.store(1);
    return 0;
}

// Takes one path at a time and waits until the main thread has committed the previous library
// before it prepares the next. It holds the lock except while it loads, sleeps or discards.
int prepare_main(void*) {
    psx_mutex_lock(&s_out_lock);
    for (;;) {
        while (!s_raw.head && !s_publish_stop && !s_publish_input_done) psx_cond_wait(&s_publish_cv, &s_out_lock);
        // Preparation does not start while an earlier item is waiting or being committed.
        while (s_raw.head && !s_publish_stop && (s_publish_commit_active || s_ready.head))
            psx_cond_wait(&s_publish_cv, &s_out_lock);
        if (s_publish_stop || (!s_raw.head && s_publish_input_done)) {
            // After a stop the state is left alone, because autocompile_shutdown or the failed
            // request sets it to 0 itself.
            if (!s_publish_stop) s_state.store(2);
            break;
        }
        PublishItem* it = s_raw.pop();
        // The item is now in neither queue; this flag tells the main thread that work is still in
        // flight.
        s_publish_preparing = 1;
        psx_mutex_unlock(&s_out_lock);
        OverlayPrepared* prepared = nullptr;
        uint64_t us = 0;
        // Up to three attempts, 100 ms apart. The time recorded is that of the last attempt, not
        // the sum.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt) {
                bool stop;
                {
                    PsxMutexGuard g(&s_out_lock);
                    ++s_publish_prepare_retry;
                    stop = s_publish_stop;
                }
                if (stop) break;
                psx_host_sleep_ms(100);
            }
            const uint64_t t0 = mono_us();
            prepared = overlay_loader_prepare_published(it->path.c_str());
            us = mono_us() - t0;
            if (prepared) break;
        }
        psx_mutex_lock(&s_out_lock);
        s_publish_preparing = 0;
        ++s_publish_prepare_count;
        s_publish_prepare_total_us += us;
        s_publish_prepare_last_us = us;
        if (us > s_publish_prepare_max_us) s_publish_prepare_max_us = us;
        if (!prepared) {
            ++s_publish_prepare_fail;
            ++s_publish_prepare_giveup;
            ++s_publish_load_fail_run;
            delete it;
            cond_wake_all();
            continue;
        }
        it->prepared = prepared;
        while (s_ready.head && !s_publish_stop) psx_cond_wait(&s_publish_cv, &s_out_lock);
        // A stop that came during loading means no commit will follow, so the prepared library is
        // given back here, without the lock held.
        if (s_publish_stop) {
            psx_mutex_unlock(&s_out_lock);
            overlay_loader_discard_prepared(prepared);
            delete it;
            psx_mutex_lock(&s_out_lock);
            break;
        }
        s_ready.push(it);
        s_publish_ready_count = 1;
        if (s_publish_ready_highwater < 1) s_publish_ready_highwater = 1;
        cond_wake_all();
    }
    cond_wake_all();
    psx_mutex_unlock(&s_out_lock);
    s_prepare_thread.done.store(1);
    return 0;
}

// Waits at most the stop bound for a run thread; one that does not end is left to finish alone.
void join_bounded(RunThread* t) {
    if (!t->handle) return;
    const uint64_t deadline = psx_host_mono_ms() + AUTOCOMPILE_STOP_BOUND_MS;
    while (!t->done.load() && psx_host_mono_ms() < deadline) psx_host_sleep_ms(2);
    if (t->done.load())
        psx_thread_join(t->handle);
    else
        psx_thread_detach(t->handle);
    t->handle = nullptr;
}

// Doubles from one second: 1 failure gives 1000 ms, 4 give 8000 and 9 give 256000; from 10 on the
// limit of 300000 applies. The shift stops at 18, so the value cannot overflow.
uint64_t backoff_ms(uint32_t consecutive) {
    const uint32_t shift = consecutive ? (consecutive - 1 > 18 ? 18 : consecutive - 1) : 0;
    const uint64_t ms = 1000ull << shift;
    return ms > 300000 ? 300000 : ms;
}

}  // namespace

void autocompile_lock_init(void) {
    if (s_lock_ready) return;
    psx_mutex_init(&s_out_lock);
    psx_cond_init(&s_publish_cv);
    s_lock_ready = true;
}

// Writes plain ASCII and returns its length. Bytes from 0x80 up are escaped one by one, so a tail
// that begins inside a UTF-8 character still gives valid JSON. Carriage returns are dropped.
size_t json_escape_into(char* dst, size_t size, const char* src, size_t len) {
    if (!dst || !size) return 0;
    size_t o = 0;
    // Leaves room for the longest escape, six characters, and the final zero. Long input is cut
    // between characters and not inside an escape.
    for (size_t i = 0; i < len && o + 8 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '\t')
            dst[o++] = '\\', dst[o++] = 't';
        else if (c == '\n')
            dst[o++] = '\\', dst[o++] = 'n';
        else if (c == '\r')
            continue;
        else if (c == '"' || c == '\\')
            dst[o++] = '\\', dst[o++] = static_cast<char>(c);
        else if (c < 0x20 || c >= 0x80)
            o += static_cast<size_t>(std::snprintf(dst + o, size - o, "\\u%04x", c));
        else
            dst[o++] = static_cast<char>(c);
    }
    dst[o] = 0;
    return o;
}

// Line "PSX_SHARD_RESULT ok=3 failed=0 skipped=1 ms=40" gives 3, 0 and 1. The outputs are written
// just on success, so a caller may pass its live counters.
int autocompile_parse_result(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    unsigned a = 0, b = 0, c = 0;
    int used = 0;
    // used stays 0 unless scanning reached the end of the format; sscanf does not count it among
    // the three values.
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &used) != 3 || used <= 0)
        return 0;
    if (!result_rest_ok(line + used)) return 0;
    *ok = a;
    *failed = b;
    *skipped = c;
    return 1;
}

// Takes s_out_lock itself, so callers must have released it. The third failure in a row marks the
// compiler as degraded and prints the warning once.
void autocompile_note_failure(void) {
    ++s_fails;
    // Stops at 31, far beyond the point where the wait has reached its limit.
    if (s_consecutive_fails <= 30) ++s_consecutive_fails;
    s_retry_not_before_ms = psx_host_mono_ms() + backoff_ms(s_consecutive_fails);
    if (s_consecutive_fails < 3 || s_reported_broken) return;
    s_reported_broken = true;
    autocompile_set_degraded(
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, so "
        "overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every path "
        "in "
        "it must resolve from the process working directory.",
        s_consecutive_fails, s_exit_code);
    std::string tail;
    if (s_lock_ready) {
        PsxMutexGuard g(&s_out_lock);
        const size_t n = s_out_len > OUT_CAP - 1 ? OUT_CAP - 1 : s_out_len;
        tail.assign(s_out + s_out_len - n, n);
    }
    // The text must not be empty, because tail.back() is read below.
    if (tail.empty()) tail = "    (no output captured)\n";
    std::fprintf(stdout,
                 "morvex: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                 "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                 "  frame times will be far worse than this build is capable of.\n"
                 "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                 "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
                 "  Last compiler output:\n%s%s",
                 s_consecutive_fails, s_exit_code, tail.c_str(), tail.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

// Returns 0 and frees nothing while an item is being prepared or committed, since that item is in
// neither queue.
int publish_discard_all(void) {
    if (!s_lock_ready) return 1;
    Queue raw, ready;
    {
        PsxMutexGuard g(&s_out_lock);
        if (s_publish_commit_active || s_publish_preparing) return 0;
        // The lists are taken over under the lock and freed after it, so the loader is not called
        // with the lock held.
        raw = s_raw;
        ready = s_ready;
        s_raw = Queue{};
        s_ready = Queue{};
        s_publish_ready_count = 0;
        cond_wake_all();
    }
    while (PublishItem* it = raw.pop()) delete it;
    while (PublishItem* it = ready.pop()) {
        overlay_loader_discard_prepared(it->prepared);
        delete it;
    }
    return 1;
}

// A finished run counts as busy until autocompile_poll_main has settled it.
int autocompile_busy(void) { return s_state.load() != 0 ? 1 : 0; }

// Returns 1 when a run has started. It returns 0 if no command is set, a run is unsettled, the
// retry wait is not over or the start fails.
int autocompile_request(void) {
    if (g_ac.argv.empty() || !s_lock_ready || s_state.load() != 0) return 0;
    if (s_retry_not_before_ms && psx_host_mono_ms() < s_retry_not_before_ms) return 0;
    if (!publish_discard_all()) return 0;
    {
        PsxMutexGuard g(&s_out_lock);
        // Reset before the spawn, so the counters and the output tail describe this run alone.
        s_publish_ready_count = s_publish_ready_highwater = s_publish_preparing = s_publish_commit_active = 0;
        s_publish_input_done = s_publish_stop = false;
        s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = 0;
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_child_line_len = 0;
        s_child_line_overflow = false;
        s_out_len = 0;
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_shard_result_seen = false;
        s_exit_code = -1;
    }
    // The child gets its own environment; ours is not touched while threads run.
    std::vector<std::string> env = psx_env_snapshot();
    if (!g_ac.cache_dir.empty()) psx_env_list_set(&env, "PSX_OVERLAY_CACHE_DIR", g_ac.cache_dir.c_str());
    if (!g_ac.captures.empty()) psx_env_list_set(&env, "PSX_OVERLAY_CAPTURES", g_ac.captures.c_str());
    psx_env_list_set(&env, "PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    psx_env_list_set(&env, "PSX_OVERLAY_FLAVOR", "2");
    psx_env_list_set(&env, "PSX_OVERLAY_ARCH_ABI", "linux-x64");
    std::string error;
    PsxChild child;
    if (psx_child_spawn(g_ac.argv, env, g_ac.cwd.c_str(), &child, &error) != 0) {
        {
            PsxMutexGuard g(&s_out_lock);
            const std::string line = "morvex: overlay autocompile could not start: " + error + "\n";
            // The error goes into the output tail, where the failure warning and the status text
            // pick it up.
            take_block_locked(line.data(), line.size());
        }
        autocompile_note_failure();
        return 0;
    }
    {
        PsxMutexGuard g(&s_out_lock);
        s_child = child;
        s_child_live = true;
    }
    // Must come before the threads start, or this store could overwrite the 2 of a run that ended
    // at once.
    s_state.store(1);
    ++s_runs;
    s_prepare_thread.done.store(0);
    s_prepare_thread.handle = psx_thread_start("ovl-prepare", prepare_main, nullptr, PSX_THREAD_PRIORITY_BELOW_NORMAL);
    if (s_prepare_thread.handle) {
        s_watch_thread.done.store(0);
        s_watch_thread.handle = psx_thread_start("ovl-watch", watch_main, nullptr, PSX_THREAD_PRIORITY_BELOW_NORMAL);
        if (s_watch_thread.handle) return 1;
        {
            PsxMutexGuard g(&s_out_lock);
            // Without a watch thread no one would report the end of input, so the prepare thread
            // has to be stopped this way.
            s_publish_stop = true;
            cond_wake_all();
        }
        join_bounded(&s_prepare_thread);
    }
    {
        PsxMutexGuard g(&s_out_lock);
        psx_child_close(&s_child);
        s_child_live = false;
    }
    s_state.store(0);
    autocompile_note_failure();
    return 0;
}

// Commits at most one library per call, which bounds the work added to a frame.
void autocompile_poll_main(void) {
    if (!s_lock_ready) return;
    PublishItem* it = nullptr;
    {
        PsxMutexGuard g(&s_out_lock);
        it = s_ready.pop();
        if (it) {
            s_publish_ready_count = 0;
            // Set under the same lock as the pop, so the prepare thread cannot see an empty
            // s_ready and take the commit for finished.
            ++s_publish_commit_active;
        }
    }
    if (it) {
        // Runs without the lock, so the watch thread can go on taking output meanwhile.
        const int loaded = overlay_loader_commit_published(it->prepared);
        delete it;
        {
            PsxMutexGuard g(&s_out_lock);
            if (loaded <= 0) ++s_publish_load_fail_run;
            if (s_publish_commit_active) --s_publish_commit_active;
            cond_wake_all();
        }
        ++s_rescans;
    }
    if (s_state.load() != 2) return;
    {
        PsxMutexGuard g(&s_out_lock);
        // State 2 can be reached while the last prepared item still waits; the run is settled on a
        // later call, after its commit.
        if (s_raw.head || s_ready.head || s_publish_preparing || s_publish_commit_active) return;
    }
    join_bounded(&s_prepare_thread);
    join_bounded(&s_watch_thread);
    bool failed;
    {
        PsxMutexGuard g(&s_out_lock);
        // The result may follow other text on the same line, as in "note PSX_SHARD_RESULT ok=2
        // failed=0 skipped=0", which the line handler does not match. The last mark in the kept
        // output is tried instead.
        if (!s_shard_result_seen) {
            const std::string out(s_out, s_out_len);
            const size_t at = out.rfind(RESULT_MARK);
            if (at != std::string::npos) {
                std::string line = out.substr(at, out.find('\n', at) - at);
                if (line.size() > 255) line.resize(255);
                if (autocompile_parse_result(line.c_str(), &s_shard_ok, &s_shard_fail, &s_shard_skipped))
                    s_shard_result_seen = true;
            }
        }
        if (s_shard_result_seen && s_shard_fail) s_shard_fail_total += s_shard_fail;
        // Exit status 0 is not enough: a missing result line, a failed shard or an announced
        // library that was not loaded also fails the run.
        failed = s_exit_code != 0 || !s_shard_result_seen || s_shard_fail || s_publish_drops_run ||
                 s_publish_parse_fail_run || s_publish_load_fail_run;
    }
    s_state.store(0);
    overlay_loader_rescan();
    ++s_rescans;
    if (failed) {
        autocompile_note_failure();
    } else {
        // One good run ends the streak, so the next failure waits one second again.
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    }
}

namespace {

bool child_live() {
    PsxMutexGuard g(&s_out_lock);
    return s_child_live;
}

// The watch thread ends once the child and everything holding its pipe are gone.
bool wait_for_watch(uint32_t ms) {
    const uint64_t deadline = psx_host_mono_ms() + ms;
    while (s_watch_thread.handle && !s_watch_thread.done.load() && psx_host_mono_ms() < deadline) psx_host_sleep_ms(5);
    return !s_watch_thread.handle || s_watch_thread.done.load();
}

}  // namespace

// A wait of 0 goes straight to shutdown. Otherwise a live child may first finish by itself, and
// shutdown follows in either case.
void autocompile_finish(uint32_t wait_ms) {
    if (!s_lock_ready) return;
    if (wait_ms && child_live()) {
        // Rounds up to whole seconds: 1500 ms is shown as 2.
        std::printf("morvex: the overlay compiler is still at work; waiting up to %u s for it to finish\n",
                    static_cast<unsigned>((wait_ms + 999) / 1000));
        std::fflush(stdout);
        if (!wait_for_watch(wait_ms)) {
            std::printf("morvex: the overlay compiler did not finish in time; its run is stopped\n");
            std::fflush(stdout);
        }
    }
    autocompile_shutdown();
}

// Stops in steps: a request to end, a grace period, then a kill of the whole process group. The
// run is not settled, so it adds nothing to the failure counts.
void autocompile_shutdown(void) {
    if (!s_lock_ready) return;
    bool asked = false;
    {
        PsxMutexGuard g(&s_out_lock);
        if (s_child_live) {
            psx_child_term_group(&s_child);
            asked = true;
        }
    }
    // Waits without the lock, because the watch thread needs it to take the last output and close
    // the child.
    if (asked) wait_for_watch(AUTOCOMPILE_TERM_GRACE_MS);
    {
        PsxMutexGuard g(&s_out_lock);
        s_publish_stop = true;
        cond_wake_all();
        // Checked again, since the watch thread may have closed the child during the grace period.
        if (s_child_live) psx_child_kill_group(&s_child);
    }
    join_bounded(&s_prepare_thread);
    join_bounded(&s_watch_thread);
    // Comes after the joins, when a prepare thread that ended in time has put down the item it
    // held.
    publish_discard_all();
    s_state.store(0);
}

void overlay_cache_report_exit(void) {
    if (!overlay_loader_is_active()) return;
    int32_t ndlls = 0, invalidations = 0, again = 0;
    uint32_t no_manifest = 0, wpc = 0, waddr = 0, wsize = 0;
    uint64_t native = 0, interp = 0, stale = 0, revalidations = 0;
    overlay_loader_get_counters(&ndlls, &invalidations, &no_manifest, &native, &interp, &stale, &wpc, &waddr, &wsize,
                                &again, &revalidations);
    int enabled = 0;
    uint32_t triggers = 0;
    uint64_t delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &delta);
    if (native > 0) {
        std::printf("morvex: overlay cache: %llu overlay calls ran natively, from %d compiled librar%s\n",
                    static_cast<unsigned long long>(native), ndlls, ndlls == 1 ? "y" : "ies");
        return;
    }
    // A run that ended in this program's last moments has not been counted yet: its own result
    // line and exit status say how it went. The reason shown is the compiler's last line that is
    // not a result line.
    std::string failed;
    {
        PsxMutexGuard g(&s_out_lock);
        const bool last_failed =
            s_runs > 0 && !s_child_live && (s_exit_code != 0 || !s_shard_result_seen || s_shard_fail);
        if (s_fails > 0 || last_failed) {
            std::string out(s_out, s_out_len), line;
            // Walks back from the end: for "error: bad input" followed by a result line, the
            // result line is cleared and the error line is kept.
            while (!out.empty() && line.empty()) {
                while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
                const size_t nl = out.rfind('\n');
                line = nl == std::string::npos ? out : out.substr(nl + 1);
                out.resize(nl == std::string::npos ? 0 : nl);
                if (line.rfind(RESULT_MARK, 0) == 0 || line.rfind(PUBLISH_MARK, 0) == 0) line.clear();
            }
            if (line.empty()) line = "exit status " + std::to_string(s_exit_code);
            failed = "the overlay compiler failed: " + line;
            if (failed.size() > 240) failed.resize(240);
        }
    }
    const char* why;
    if (ndlls > 0)
        why = "the compiled code loaded does not match the overlay code the game ran";
    else if (!failed.empty())
        why = failed.c_str();
    else if (s_runs > 0)
        why = "the overlay code was compiled during this run; the next start calls it natively";
    else if (!autocompile_configured())
        why = "the cache holds no compiled overlay code and no compiler is set up to make it";
    else if (triggers == 0 && !enabled)
        why = "overlay capture is off";
    else
        why = "the game has not run enough overlay code yet to have it compiled";
    std::printf("morvex: overlay cache: no overlay call ran natively: %s\n", why);
}

// Returns what snprintf returns, so a value of size or more means the text was cut.
int autocompile_status_json(char* buf, size_t size) {
    const char* degraded = autocompile_degraded_reason();
    char reason[720];
    json_escape_into(reason, sizeof reason, degraded ? degraded : "", degraded ? std::strlen(degraded) : 0);
    char tail[2048];
    tail[0] = 0;
    uint32_t ready = 0, highwater = 0, preparing = 0, count = 0, fail = 0, retry = 0, giveup = 0;
    uint64_t total = 0, max = 0, last = 0;
    if (s_lock_ready) {
        PsxMutexGuard g(&s_out_lock);
        // The last 900 bytes are escaped into 2048, so output with many escapes may lose its end.
        const size_t n = s_out_len > 900 ? 900 : s_out_len;
        json_escape_into(tail, sizeof tail, s_out + s_out_len - n, n);
        ready = s_publish_ready_count, highwater = s_publish_ready_highwater, preparing = s_publish_preparing;
        count = s_publish_prepare_count, fail = s_publish_prepare_fail, retry = s_publish_prepare_retry;
        giveup = s_publish_prepare_giveup, total = s_publish_prepare_total_us, max = s_publish_prepare_max_us;
        last = s_publish_prepare_last_us;
    }
    const uint64_t now = psx_host_mono_ms();
    // A time already past gives 0; the unsigned subtraction would otherwise wrap.
    const unsigned long long retry_ms =
        s_retry_not_before_ms > now ? static_cast<unsigned long long>(s_retry_not_before_ms - now) : 0ull;
    const int n = std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        degraded ? 1 : 0, reason, autocompile_configured(), state_name(s_state.load()), s_runs, s_fails, s_rescans,
        s_exit_code, s_consecutive_fails, retry_ms, s_shard_ok, s_shard_fail, s_shard_skipped, s_shard_fail_total,
        s_shard_result_seen ? 1 : 0, ready, highwater, preparing, count, fail, retry, giveup,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(max),
        static_cast<unsigned long long>(last), tail);
    return n;
}

void autocompile_runs_reset_for_test(void) {
    // Stops the threads first, so they do not change the counters while these are cleared.
    autocompile_shutdown();
    s_runs = s_fails = s_consecutive_fails = s_rescans = 0;
    s_retry_not_before_ms = 0;
    s_reported_broken = false;
    s_exit_code = -1;
    s_shard_ok = s_shard_fail = s_shard_skipped = s_shard_fail_total = 0;
    s_shard_result_seen = false;
    s_out_len = 0;
}
