/*
 * Starts other programs and collects what they leave behind, in three ways. One call runs a
 * program to its end and gathers its standard output, another runs it to its end under a time and
 * file-size limit, and the third spreads a child's life over several calls that share a PsxChild.
 * There the spawn fills in pid and out_fd, reads drain the pipe, a wait sets reaped and status,
 * and the close releases what is left. Around these sit helpers that search a path list, edit
 * environment lists and split command text.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

int psx_env_set(const char* name, const char* value) {
    if (!name || !*name || !value) return -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

// Output is appended, so earlier text in out stays. With out null the pipe is still drained, or a
// child that writes more than the pipe holds would block and never end.
int psx_run_capture(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before the loop below: while it is open, read never
    // reports end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            if (out) out->append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// stat follows links, so a link to an executable counts. The regular-file test is needed because
// folders carry execute bits too.
static bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string psx_find_program(const char* program, const char* path_list) {
    if (!program || !*program) return {};
    if (std::strchr(program, '/')) return is_executable_file(program) ? std::string(program) : std::string();
    if (!path_list) return {};
    const std::string dirs(path_list);
    size_t start = 0;
    // The bound is inclusive so that an empty entry at the very end is still visited. For "/bin:"
    // the size is 5: the first pass takes 0 to 4, start becomes 5, and the second pass finds an
    // empty entry and looks in ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string full = end > start ? dirs.substr(start, end - start) : std::string(".");
        full.push_back('/');
        full.append(program);
        if (is_executable_file(full)) return full;
        start = end + 1;
    }
    return {};
}

std::vector<std::string> psx_env_snapshot(void) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

static size_t env_name_len(const std::string& entry) {
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? entry.size() : eq;
}

void psx_env_list_set(std::vector<std::string>* env, const char* name, const char* value) {
    if (!env || !name || !*name) return;
    const size_t n = std::strlen(name);
    std::string entry = std::string(name) + "=" + (value ? value : "");
    for (std::string& e : *env) {
        // Comparing lengths first keeps PATH from matching PATH_X=1. Only the first match is
        // replaced, which is also the one psx_env_list_get finds.
        if (env_name_len(e) == n && e.compare(0, n, name) == 0) {
            e = std::move(entry);
            return;
        }
    }
    env->push_back(std::move(entry));
}

// The result points into the list's own string, so it lasts only until that entry or the list
// changes. For PATH=/bin, n is 4 and the value starts at offset 5. An entry without '=' counts as
// absent, since its size is not above n.
const char* psx_env_list_get(const std::vector<std::string>& env, const char* name) {
    if (!name) return nullptr;
    const size_t n = std::strlen(name);
    for (const std::string& e : env)
        if (env_name_len(e) == n && e.size() > n && e.compare(0, n, name) == 0) return e.c_str() + n + 1;
    return nullptr;
}

bool psx_split_command(const char* text, std::vector<std::string>* words, std::string* error) {
    words->clear();
    if (!text) return true;
    std::string cur;
    // Tells an empty quoted word from no word at all: '' leaves cur empty but still yields a word.
    // Quoted pieces join the current word instead of ending it, so a 'b c'd gives "a" and "b cd".
    bool in_word = false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word) words->push_back(std::move(cur));
            cur.clear();
            in_word = false;
        } else if (c == '\'') {
            in_word = true;
            const char* q = std::strchr(p + 1, '\'');
            if (!q) {
                if (error) *error = "unterminated single quote";
                return false;
            }
            cur.append(p + 1, static_cast<size_t>(q - p - 1));
            p = q;
        } else if (c == '"') {
            in_word = true;
            ++p;
            while (*p && *p != '"') {
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
                cur.push_back(*p++);
            }
            if (!*p) {
                if (error) *error = "unterminated double quote";
                return false;
            }
        } else if (c == '\\' && p[1]) {
            // A backslash that is the last character of the text does not come here; the branch
            // below keeps it as it is.
            in_word = true;
            cur.push_back(*++p);
        } else {
            in_word = true;
            cur.push_back(c);
        }
    }
    if (in_word) words->push_back(std::move(cur));
    return true;
}

int psx_child_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* cwd,
                    PsxChild* child, std::string* error) {
    *child = PsxChild{};
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "empty command";
        return -1;
    }
    const char* path_list = psx_env_list_get(env, "PATH");
    // Reached only when env has no PATH entry. PATH= with an empty value is not null and is
    // searched as the single entry ".".
    if (!path_list) path_list = std::getenv("PATH");
    const std::string program = psx_find_program(argv[0].c_str(), path_list);
    if (program.empty()) {
        if (error) *error = "program not found or not executable: " + argv[0];
        return -1;
    }
    int fds[2];
    // Close-on-exec keeps both ends out of other children, where a stray copy of the write end
    // would hold back end of file. The dup2 copies on 1 and 2 do not carry the flag, so this child
    // keeps those.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (cwd && *cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    // Blocked and ignored signals both survive exec, so both are reset. Otherwise a SIGTERM
    // blocked or ignored here would stay so in the child, and psx_child_term_group could go
    // unnoticed.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t deflt;
    sigemptyset(&deflt);
    sigaddset(&deflt, SIGPIPE);
    sigaddset(&deflt, SIGTERM);
    sigaddset(&deflt, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &deflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envs;
    for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    pid_t pid = -1;
    // The program is already resolved, so no second search takes place, and argv[0] reaches the
    // child as the caller wrote it. The return value is itself the error number.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envs.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (error) *error = program + ": " + std::strerror(rc);
        return -1;
    }
    // Lower it below us; what it starts inherits the value.
    errno = 0;
    // -1 is a valid priority as well as the failure result, so only errno, cleared just before,
    // tells them apart. From 0 the child goes to 10; from 12 the sum is 22 and is capped at 19.
    const int ours = getpriority(PRIO_PROCESS, 0);
    const int lowered = (errno == 0 ? ours : 0) + 10;
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), lowered > 19 ? 19 : lowered);
    child->pid = pid;
    child->out_fd = fds[0];
    return 0;
}

// Unaffected by changes to the wall clock, so deadlines built on it hold. 2 s and 500000000 ns
// give 2500.
static uint64_t monotonic_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The deadline is fixed once, so interrupted polls do not stretch the wait. A zero or negative
// timeout polls once without waiting. size must be above 0, since a read of 0 bytes looks like end
// of output.
long psx_child_read(PsxChild* child, char* buf, size_t size, int timeout_ms) {
    if (!child || child->out_fd < 0) return 0;
    const uint64_t deadline = monotonic_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        struct pollfd pfd = {child->out_fd, POLLIN, 0};
        const uint64_t now = monotonic_ms();
        const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        const int pr = poll(&pfd, 1, wait);
        if (pr < 0) {
            if (errno == EINTR) continue;
            return -2;
        }
        if (pr == 0) return -1;
        const ssize_t n = read(child->out_fd, buf, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        return -2;
    }
}

// Polls before it looks at the deadline, so a timeout of 0 still reaps a child that has already
// ended. Without a started child it returns true and leaves status alone.
bool psx_child_wait(PsxChild* child, int timeout_ms) {
    if (!child || child->pid <= 0) return true;
    if (child->reaped) return true;
    const uint64_t deadline = monotonic_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(child->pid, &status, WNOHANG);
        if (r == child->pid) {
            child->reaped = true;
            child->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        // The child can no longer be waited for, so it is marked reaped with status -1; otherwise
        // callers would keep polling for it.
        if (r < 0 && errno != EINTR) {
            child->reaped = true;
            child->status = -1;
            return true;
        }
        if (monotonic_ms() >= deadline) return false;
        struct timespec nap = {0, 5 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}

void psx_child_kill_group(PsxChild* child) {
    if (!child || child->pid <= 0) return;
    kill(-child->pid, SIGKILL);
    // Once reaped, the pid may belong to another process, so it is signalled directly only before
    // that. The group signal above can still reach surviving grandchildren.
    if (!child->reaped) kill(child->pid, SIGKILL);
}

void psx_child_close(PsxChild* child) {
    if (!child) return;
    if (child->out_fd >= 0) {
        close(child->out_fd);
        child->out_fd = -1;
    }
    // A child already reaped is left alone here, and so is the rest of its group. If the wait runs
    // out, reaped stays false and a later close tries again.
    if (child->pid > 0 && !child->reaped) {
        psx_child_kill_group(child);
        psx_child_wait(child, 3000);
    }
}

bool psx_program_on_path(const char* program) { return !psx_find_program(program, std::getenv("PATH")).empty(); }

int psx_process_id(void) { return (int)::getpid(); }

void psx_child_term_group(PsxChild* child) {
    if (!child || child->pid <= 0) return;
    kill(-child->pid, SIGTERM);
}

int psx_trusted_program_check(const char* path) {
    struct stat st;
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return 2;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return 2;
    // The mode bits are tested as well because access may succeed for root on a file that has no
    // execute bit.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || access(path, X_OK) != 0) return 2;
    return 0;
}

PsxRunOutcome psx_run_limited(const std::vector<std::string>& argv, const PsxRunLimits& limits) {
    PsxRunOutcome r;
    if (argv.empty() || argv[0].empty()) {
        r.error = "empty command";
        return r;
    }
    // Built before the fork because allocating memory is not allowed in the child between fork and
    // exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // An exec failure is reported through a close-on-exec pipe: a byte of errno, or nothing.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        r.error = std::strerror(errno);
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        r.error = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return r;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int defaults[] = {SIGPIPE, SIGTERM, SIGINT, SIGXFSZ, SIGCHLD};
        for (int s : defaults) signal(s, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        // If descriptor 0 was closed, open has already returned 0, and closing it would leave the
        // child without standard input.
        if (in >= 0 && in != 0) {
            dup2(in, 0);
            close(in);
        }
        if (limits.file_size_limit > 0) {
            // The hard limit is set too, so an unprivileged child cannot raise it again. Going
            // past it raises SIGXFSZ, whose default action, restored above, ends the child.
            struct rlimit fs = {static_cast<rlim_t>(limits.file_size_limit),
                                static_cast<rlim_t>(limits.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &fs);
        }
        execve(args[0], args.data(), environ);
        const int e = errno;
        const ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    // The read below ends on end of file when exec succeeds, which needs our write end closed
    // first.
    close(report[1]);
    setpgid(pid, pid);  // also from here, so the group exists before we might kill it
    int exec_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    PsxChild child;
    child.pid = pid;
    // A whole int arrived, so exec failed and the child is exiting with 127; it is reaped here and
    // started stays false.
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        psx_child_wait(&child, 3000);
        r.error = std::strerror(exec_errno);
        return r;
    }
    r.started = true;
    const uint64_t start = monotonic_ms();
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            r.exit_code = -1;
            return r;
        }
        if (limits.timeout_ms >= 0 && monotonic_ms() - start >= static_cast<uint64_t>(limits.timeout_ms)) {
            // The group takes the grandchildren along; the second kill covers a child whose
            // setpgid did not work. exit_code and signal keep their defaults on this path, so
            // callers must look at timed_out.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            r.timed_out = true;
            return r;
        }
        struct timespec nap = {0, 5 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
    // One of the two applies: exit(3) gives exit_code 3 and signal 0, a death by signal leaves
    // exit_code at -1.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// Signal 0 only checks, and EPERM means the process exists but is not ours. The pid > 0 test
// matters because kill takes 0 and negative numbers as groups. A child that ended but is not yet
// reaped still counts as alive.
bool psx_process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }
