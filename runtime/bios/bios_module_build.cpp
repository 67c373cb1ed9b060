// The BIOS module builder: finds the overlay toolchain beside the executable, runs its
// bios_module_build.py as a child (an argument vector, no shell), echoes the child's output and
// turns its lines into progress for the player.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/process.h"
#include "runtime/bios/bios_module.h"

namespace {

constexpr size_t kCommandMax = 6143;
constexpr size_t kReportMax = 199;
// A build that has not finished after this long is stuck; its whole process group is killed.
constexpr uint64_t kBuildTimeoutMs = 30ull * 60ull * 1000ull;
constexpr size_t kLineMax = 1023;

uint64_t s_build_timeout_ms = kBuildTimeoutMs;

psx_bios_module_progress_fn s_progress_fn = nullptr;
void* s_progress_ctx = nullptr;

bool put(char* out, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
bool put(char* out, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out, cap, fmt, ap);
    va_end(ap);
    return n > 0 && static_cast<size_t>(n) < cap;
}

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The printed form of the command: every argument quoted as the player would type it.
bool append_q(std::string* cmd, const std::string& piece) {
    const std::string q = "\"" + piece + "\"";
    if (cmd->size() + q.size() > kCommandMax) return false;
    *cmd += q;
    return true;
}

bool append_s(std::string* cmd, const std::string& piece) {
    if (cmd->size() + piece.size() > kCommandMax) return false;
    *cmd += piece;
    return true;
}

}  // namespace

int bios_module_probe_toolchain(const char* exe_dir, BiosToolchain* tc) {
    std::memset(tc, 0, sizeof *tc);
    if (!exe_dir || !*exe_dir) return 0;
    if (!put(tc->folder, sizeof tc->folder, "%s/overlay_toolchain", exe_dir)) return 0;
    if (!put(tc->interpreter, sizeof tc->interpreter, "%s/python/python3", tc->folder) ||
        !put(tc->script, sizeof tc->script, "%s/bios_module_build.py", tc->folder) ||
        !put(tc->recompiler, sizeof tc->recompiler, "%s/morvex-bios", tc->folder) ||
        !put(tc->tcc, sizeof tc->tcc, "%s/tcc/tcc", tc->folder))
        return 0;
    if (!psx_file_is_regular(tc->interpreter) || !psx_file_is_regular(tc->script) ||
        !psx_file_is_regular(tc->recompiler))
        return 0;
    tc->tcc_present = psx_file_is_regular(tc->tcc);
    char list[1100];
    if (put(list, sizeof list, "%s/compiler.txt", tc->folder)) {
        if (std::FILE* f = std::fopen(list, "r")) {
            char first[1100] = {};
            if (std::fgets(first, sizeof first, f)) {
                size_t n = std::strlen(first);
                while (n > 0 &&
                       (first[n - 1] == ' ' || first[n - 1] == '\t' || first[n - 1] == '\r' || first[n - 1] == '\n'))
                    first[--n] = '\0';
                if (n > 0 && psx_file_is_regular(first)) std::snprintf(tc->gcc, sizeof tc->gcc, "%s", first);
            }
            std::fclose(f);
        }
    }
    if (tc->gcc[0]) {
        tc->use_gcc = 1;
        return 1;
    }
    tc->use_gcc = psx_program_on_path("gcc") || psx_program_on_path("cc") || psx_program_on_path("clang") ? 1 : 0;
    return tc->use_gcc ? 1 : tc->tcc_present;
}

void bios_module_report_line(const char* line) {
    while (*line == ' ' || *line == '\t') ++line;
    if (!*line || std::strstr(line, "opcode 0x2F")) return;
    struct Kind {
        const char* prefix;
        float fraction;
        const char* text;  // null: the line itself
    };
    static const Kind kKinds[] = {
        {"dump:", 0.05f, nullptr},
        {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
        {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
        {"self-check:", 0.90f, "Checking the built backend\xE2\x80\xA6"},
        {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
    };
    float fraction = -1.0f;
    const char* fixed = nullptr;
    for (const Kind& k : kKinds) {
        if (starts(line, k.prefix)) {
            fraction = k.fraction;
            fixed = k.text;
            break;
        }
    }
    if (!s_progress_fn) return;
    char copy[kReportMax + 1];
    std::snprintf(copy, sizeof copy, "%s", line);
    size_t n = std::strlen(copy);
    while (n > 0 && (copy[n - 1] == '\r' || copy[n - 1] == '\n')) copy[--n] = '\0';
    s_progress_fn(s_progress_ctx, fraction, fixed ? fixed : copy);
}

int bios_module_build(const BiosToolchain* tc, const char* bios_path, const char* token, const char* module_path,
                      char* msg, uint32_t capacity) {
    const char* compiler = tc->use_gcc ? "gcc" : "tcc";
    std::vector<std::string> argv = {tc->interpreter, tc->script,          "--dump",     bios_path,
                                     "--toolchain",   tc->folder,          "--stem",     token,
                                     "--out",         module_path,         "--flavor",   "2",
                                     "--arch-abi",    PSX_DYNLIB_ARCH_ABI, "--compiler", compiler};
    std::string cmd;
    const bool fits = append_q(&cmd, tc->interpreter) && append_s(&cmd, " ") && append_q(&cmd, tc->script) &&
                      append_s(&cmd, " --dump ") && append_q(&cmd, bios_path) && append_s(&cmd, " --toolchain ") &&
                      append_q(&cmd, tc->folder) && append_s(&cmd, " --stem ") && append_s(&cmd, token) &&
                      append_s(&cmd, " --out ") && append_q(&cmd, module_path) && append_s(&cmd, " --flavor 2") &&
                      append_s(&cmd, " --arch-abi " PSX_DYNLIB_ARCH_ABI) && append_s(&cmd, " --compiler ") &&
                      append_s(&cmd, compiler);
    if (!fits) {
        bios_module_fail(msg, capacity, "build command too long");
        return 0;
    }
    const char* opt = !tc->use_gcc ? " --tcc " : tc->gcc[0] ? " --gcc " : nullptr;
    const char* prog = !tc->use_gcc ? tc->tcc : tc->gcc;
    if (opt) {
        const size_t mark = cmd.size();
        if (append_s(&cmd, opt) && append_q(&cmd, prog)) {
            argv.push_back(opt + 1);
            argv.back().pop_back();
            argv.push_back(prog);
        } else {
            cmd.resize(mark);  // an optional piece that does not fit is left out
        }
    }
    bios_module_note("building %s backend from %s with %s (one-time; this can take a while)", token, bios_path,
                     compiler);
    if (s_progress_fn) s_progress_fn(s_progress_ctx, 0.02f, "Starting the BIOS build\xE2\x80\xA6");
    std::printf("psx_bios_module: %s\n", cmd.c_str());
    std::fflush(stdout);
    bool timed_out = false;
    const int code = bios_module_run_builder(argv, s_build_timeout_ms, &timed_out);
    if (timed_out) {
        const bool minutes = s_build_timeout_ms % 60000 == 0;
        bios_module_fail(msg, capacity, "bios_module_build.py stopped after %llu %s without finishing",
                         static_cast<unsigned long long>(s_build_timeout_ms / (minutes ? 60000 : 1000)),
                         minutes ? "minutes" : "seconds");
        return 0;
    }
    if (code != 0) {
        bios_module_fail(msg, capacity, "bios_module_build.py exited %d (see log above)", code);
        return 0;
    }
    if (!psx_file_is_regular(module_path)) {
        bios_module_fail(msg, capacity, "builder reported success but wrote no module");
        return 0;
    }
    return 1;
}

void bios_module_set_build_timeout_for_tests(uint64_t ms) { s_build_timeout_ms = ms ? ms : kBuildTimeoutMs; }

void BiosOutputLines::feed(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            finish();
            continue;
        }
        line += data[i];
        if (line.size() >= kLineMax) finish();
    }
}

void BiosOutputLines::finish() {
    bios_module_report_line(line.c_str());
    line.clear();
}

extern "C" void psx_bios_module_set_progress(psx_bios_module_progress_fn fn, void* ctx) {
    s_progress_fn = fn;
    s_progress_ctx = ctx;
}
