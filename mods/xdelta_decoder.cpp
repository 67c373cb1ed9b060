// The outside VCDIFF decoder: found, checked and run as a child without a shell. It is bounded in
// what it may write and how long it may take, because a patch comes with a mod.
#include <cstdlib>

#include "mods/mod_runtime_state.h"
#include "platform/process.h"
#include "runtime/exec/env_table.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {
constexpr int kDecoderTimeoutMs = 600 * 1000;
int s_timeout_ms = kDecoderTimeoutMs;
}  // namespace

// Zero or less restores the ten-minute default.
void mod_set_xdelta_timeout_for_tests(int timeout_ms) {
    s_timeout_ms = timeout_ms > 0 ? timeout_ms : kDecoderTimeoutMs;
}

fs::path find_xdelta_decoder(const fs::path& program_dir, std::string* error) {
    std::vector<fs::path> tries;
    // A decoder named by the variable is the only candidate, with no fallback; an unset or empty
    // variable gives the program folder first, then the system path.
    const char* named = env_get("MORVEX_XDELTA3");
    if (named && *named) {
        tries.push_back(named);
    } else {
        tries.push_back(program_dir / "xdelta3");
        tries.push_back("/usr/bin/xdelta3");
    }
    for (const fs::path& p : tries) {
        const int check = psx_trusted_program_check(p.c_str());
        if (check == 0) return p;
        // A result of 2 ends the search at once, so the next candidate does not stand in for a
        // refused one. Any other nonzero result moves on.
        if (check == 2) {
            if (error) *error = "this mod needs the trusted xdelta3 decoder, but it is not safe to run: " + p.string();
            return {};
        }
    }
    if (error) *error = "this mod needs the trusted xdelta3 decoder, but it is missing: " + tries.back().string();
    return {};
}

bool run_xdelta_decode(const fs::path& decoder, const fs::path& source, const fs::path& patch, const fs::path& output,
                       uint64_t output_limit, std::string* error) {
    PsxRunLimits limits;
    limits.file_size_limit = output_limit;
    limits.timeout_ms = s_timeout_ms;
    // Each path is an argument of its own, so spaces need no quoting. The flag -d decodes, -s
    // names the source, -f overwrites an existing output and -n turns xdelta3's checksums off, so
    // true means only that the child exited with 0.
    const PsxRunOutcome r = psx_run_limited(
        {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(), output.string()}, limits);
    std::string why;
    // The order matters: the other fields count only for a child that started, and a timeout is
    // reported as one even if a signal is set too.
    if (!r.started)
        why = "cannot start trusted xdelta3 decoder (" + r.error + ")";
    else if (r.timed_out)
        why = "trusted xdelta3 decoder timed out after " + std::to_string(s_timeout_ms / 1000) + " s";
    else if (r.signal != 0)
        why = "trusted xdelta3 decoder failed with signal " + std::to_string(r.signal);
    else if (r.exit_code != 0)
        why = "trusted xdelta3 decoder failed with exit code " + std::to_string((unsigned)r.exit_code);
    if (why.empty()) return true;
    if (error) *error = why;
    return false;
}

}  // namespace MorvexV4
