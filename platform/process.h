// The process's environment and the small programs the launcher runs (the file picker).
#pragma once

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
