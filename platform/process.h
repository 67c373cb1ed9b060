// The process's environment and the small programs the launcher runs (the file picker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sets an environment variable, replacing an earlier value. Call before any thread starts:
// other threads may read the environment. 0 on success, -1 on failure.
int psx_env_set(const char* name, const char* value);

// True when `program` names an executable file in one of the folders of PATH.
bool psx_program_on_path(const char* program);

// Runs `argv` (argv[0] looked up on PATH; no shell), waits for it and returns its exit status
// (-1 when it could not be started or did not exit normally). Its standard output is collected
// into `out`; its standard error goes to ours.
int psx_run_capture(const std::vector<std::string>& argv, std::string* out);

// ---- Background children (the overlay compiler and the module builder) ----

// A child started in its own process group; its standard output and error share one pipe.
struct PsxChild {
    int pid = -1;     // also the process group id
    int out_fd = -1;  // read end of the output pipe; -1 once closed
    bool reaped = false;
    int status = -1;  // exit status once reaped; -1 when it ended on a signal
};

// The full path of `program`: unchanged when it holds a "/" (and is executable), else the first
// folder of `path_list` (":"-separated; an empty entry is the working folder) holding an
// executable regular file of that name. Empty when none is found.
std::string psx_find_program(const char* program, const char* path_list);

// A copy of this process's environment as "NAME=value" entries.
std::vector<std::string> psx_env_snapshot(void);
// Sets NAME in an environment list (replacing an earlier entry), for a child's own envp.
void psx_env_list_set(std::vector<std::string>* env, const char* name, const char* value);
// The value of NAME in an environment list; null when absent.
const char* psx_env_list_get(const std::vector<std::string>& env, const char* name);

// Splits a command text into words the way a shell would without running one: blanks separate
// words, single quotes keep everything literal, double quotes keep blanks (a backslash there
// escapes " and \), a backslash outside quotes escapes the next character. False with `error`
// set on an unterminated quote.
bool psx_split_command(const char* text, std::vector<std::string>* words, std::string* error);

// Starts `argv` (argv[0] resolved with psx_find_program over PATH of `env`, falling back to this
// process's PATH) with exactly `env` as its environment, in `cwd` (null or empty: ours), in a new
// process group, at a lower scheduling priority, standard input from /dev/null and standard
// output and error on one pipe. 0 on success; -1 with `error` set otherwise.
int psx_child_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* cwd,
                    PsxChild* child, std::string* error);

// Reads the child's output, waiting at most `timeout_ms` for some: the byte count (> 0), 0 when
// every holder of the pipe has closed it, -1 when nothing came in time, -2 on error.
long psx_child_read(PsxChild* child, char* buf, size_t size, int timeout_ms);

// Waits at most `timeout_ms` for the child to end: true once reaped (`child->status` set).
bool psx_child_wait(PsxChild* child, int timeout_ms);

// Kills the child's whole process group (grandchildren too).
void psx_child_kill_group(PsxChild* child);
// Asks the child's whole process group to end (SIGTERM), so that it can remove what it made.
void psx_child_term_group(PsxChild* child);

// Closes the pipe and, unless reaped, kills the group and reaps the child (bounded wait).
void psx_child_close(PsxChild* child);

// This process's id.
int psx_process_id(void);

// ---- A trusted helper run to its end under limits (the mods' VCDIFF decoder) ----

// 0: `path` is a regular executable file owned by root or by us that neither group nor others
// may write; 1: it is not a regular file (or does not exist); 2: it is one, but unsafe to run.
int psx_trusted_program_check(const char* path);

struct PsxRunLimits {
    uint64_t file_size_limit = 0;  // bytes any file the child writes may reach; 0: no limit
    int timeout_ms = -1;           // then its process group is killed; -1: no limit
};

struct PsxRunOutcome {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
    std::string error;   // why it did not start: the system's message
};

// Runs `argv` (argv[0] is the program's path: no PATH look-up, no shell) with our environment,
// standard input from /dev/null and its output on ours, in a process group of its own, and waits
// for it within the limits.
PsxRunOutcome psx_run_limited(const std::vector<std::string>& argv, const PsxRunLimits& limits);

// Whether a process with this id exists (ours or another user's).
bool psx_process_alive(int pid);
