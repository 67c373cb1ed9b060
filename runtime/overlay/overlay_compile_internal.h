// State shared by the provider configuration and the compiler runs.
#pragma once

#include <string>
#include <vector>

constexpr size_t AUTOCOMPILE_CMD_MAX = 8191;

struct AutocompileConfig {
    std::vector<std::string> argv;  // empty: not configured
    std::string cwd;                // empty: ours
    std::string cache_dir;
    std::string captures;
};
extern AutocompileConfig g_ac;

// Creates the run lock and its condition variable once per process.
void autocompile_lock_init(void);
// Tests only: forget the configuration, the tier, the degradation text and the counters.
void autocompile_reset_for_test(void);
void autocompile_runs_reset_for_test(void);
