// Compiler tier, code provider table and the checked command of the outside compiler.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/process.h"
#include "runtime/exec/env_table.h"
#include "runtime/overlay/overlay_compile.h"
#include "runtime/overlay/overlay_compile_internal.h"

// An empty argv is what marks autocompile as not configured, so argv must stay empty after every
// refusal.
AutocompileConfig g_ac;

// Holds the effective backend, so after a resolve it is GCC or TCC and not one of the auto codes;
// 0 until then.
static uint32_t s_active = 0;
static char s_last_msg[256];
// Empty means no reason has been recorded.
static char s_degraded[600];
// -1 means PATH has not been searched yet; 0 and 1 are remembered answers.
static int s_toolchain_cache = -1;

static const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                   autocompile_poll_main};

// The answer is the same static table whichever backend was resolved, so the pointer stays valid
// for the life of the process.
const CodeProvider* code_provider_active(void) { return &s_gcc; }

const char* overlay_backend_name(uint32_t code) {
    switch (code) {
    case OVERLAY_BACKEND_GCC:
        return "gcc";
    case OVERLAY_BACKEND_AUTO:
        return "auto";
    case OVERLAY_BACKEND_TCC:
        return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

// PSX_OVERLAY_BACKEND wins over the tier, and the tier over the automatic choice. With tier "tcc"
// and the variable set to "gcc" the result is GCC. An explicit "gcc" is kept even when available
// is 0; that flag only steers the automatic pick and the message.
uint32_t overlay_backend_resolve(const char* tier, int available) {
    // Stays NONE for a null tier, "auto" or an unknown name, all of which end in the automatic
    // choice below.
    uint32_t project = OVERLAY_BACKEND_NONE;
    if (tier && !std::strcmp(tier, "gcc"))
        project = OVERLAY_BACKEND_GCC;
    else if (tier && !std::strcmp(tier, "tcc"))
        project = OVERLAY_BACKEND_TCC;
    else if (tier && !std::strcmp(tier, "auto-no-gcc"))
        project = OVERLAY_BACKEND_AUTO_NO_GCC;
    const char* auto_pick_want = "auto";
    const uint32_t auto_pick = available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    const char* want = nullptr;
    uint32_t effective = 0;
    const char* env = env_get("PSX_OVERLAY_BACKEND");
    // An empty or unrecognised value leaves want null, so the tier decides as if the variable were
    // not set.
    if (env && *env) {
        if (!std::strcmp(env, "gcc"))
            want = "gcc", effective = OVERLAY_BACKEND_GCC;
        else if (!std::strcmp(env, "tcc"))
            want = "tcc", effective = OVERLAY_BACKEND_TCC;
        else if (!std::strcmp(env, "auto-no-gcc"))
            want = "auto-no-gcc", effective = OVERLAY_BACKEND_TCC;
        else if (!std::strcmp(env, "auto"))
            want = auto_pick_want, effective = auto_pick;
    }
    if (!want) {
        switch (project) {
        case OVERLAY_BACKEND_AUTO_NO_GCC:
            want = "auto-no-gcc", effective = OVERLAY_BACKEND_TCC;
            break;
        case OVERLAY_BACKEND_GCC:
            want = "gcc", effective = OVERLAY_BACKEND_GCC;
            break;
        case OVERLAY_BACKEND_TCC:
            want = "tcc", effective = OVERLAY_BACKEND_TCC;
            break;
        default:
            want = auto_pick_want, effective = auto_pick;
            break;
        }
    }
    s_active = effective;
    // want keeps the name asked for and effective the backend chosen, so they can differ:
    // "auto-no-gcc" is reported with effective tcc.
    std::snprintf(s_last_msg, sizeof s_last_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)", want,
                  overlay_backend_name(effective), available);
    return effective;
}

uint32_t code_provider_init(const char* tier, int available) { return overlay_backend_resolve(tier, available); }
uint32_t overlay_backend_active(void) { return s_active; }
const char* overlay_backend_last_msg(void) { return s_last_msg; }

// PATH is searched once and a negative answer is remembered as well, so a compiler installed or a
// PATH changed later goes unnoticed until the cache is reset.
int autocompile_toolchain_available(void) {
    if (s_toolchain_cache >= 0) return s_toolchain_cache;
    int found = 0;
    const char* path = env_get("PATH");
    if (path && *path) {
        const std::string list(path);
        size_t start = 0;
        while (!found && start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            start = end + 1;
            // POSIX reads an empty PATH entry as the current directory; here it is skipped, so a
            // compiler lying there does not count.
            if (entry.empty() || entry.size() >= 480) continue;
            for (const char* name : {"gcc", "cc", "clang"}) {
                // Passes a single directory as the search list, so each entry is tried for all
                // three names before the next one.
                if (!psx_find_program(name, entry.c_str()).empty()) {
                    found = 1;
                    break;
                }
            }
        }
    }
    s_toolchain_cache = found;
    return found;
}

// The first reason stays and later ones are dropped, so callers should report the root cause
// first. Text beyond the buffer is cut.
void autocompile_set_degraded(const char* fmt, ...) {
    if (s_degraded[0]) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
}

// The pointer leads into the static buffer, so the caller must not free it.
extern "C" const char* autocompile_degraded_reason(void) { return s_degraded[0] ? s_degraded : nullptr; }

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
    g_ac.cache_dir = std::string(cache_dir ? cache_dir : "").substr(0, 511);
    g_ac.captures = std::string(captures ? captures : "").substr(0, 511);
}

int autocompile_configured(void) { return g_ac.argv.empty() ? 0 : 1; }

// The value of `option` in the argument list ("--opt value" or "--opt=value"); empty when absent.
static std::string option_value(const std::vector<std::string>& argv, const char* option) {
    const size_t n = std::strlen(option);
    // Starts at 1 because word 0 is the program itself.
    for (size_t i = 1; i < argv.size(); ++i) {
        // The next word is taken whatever it looks like. An option that ends the list answers
        // empty, the same as an absent one.
        if (argv[i] == option) return i + 1 < argv.size() ? argv[i + 1].substr(0, 259) : std::string();
        // Testing for '=' right after the name keeps a longer option with the same beginning from
        // matching. "--opt=" with nothing behind it gives an empty value.
        if (argv[i].compare(0, n, option) == 0 && argv[i].size() > n && argv[i][n] == '=')
            return argv[i].substr(n + 1, 259);
    }
    return {};
}

// Only warns: a missing path records a reason and prints, but the command stays configured.
static void check_path_option(const std::vector<std::string>& argv, const std::string& cwd, const char* option) {
    const std::string value = option_value(argv, option);
    if (value.empty()) return;
    // A relative value is taken from the configured directory: "tools/rc" with cwd "/work" is
    // checked as "/work/tools/rc". Without a cwd it is resolved against the process's own
    // directory.
    const std::string checked = (value[0] == '/' || cwd.empty()) ? value : cwd + "/" + value;
    if (!psx_path_exists(checked.c_str())) {
        autocompile_set_degraded(
            "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will fail "
            "and "
            "overlay execution will stay in the interpreter. Fix the path in [runtime] overlay_autocompile_cmd, or "
            "build "
            "the recompiler where it points.",
            option, value.c_str(), checked.c_str());
        std::fprintf(
            stdout,
            "morvex: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
            "  Every overlay compile will fail and execution will stay in the interpreter.\n"
            "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
            option, value.c_str(), checked.c_str());
        std::fflush(stdout);
    }
}

// Answers 1 once the command is stored and 0 when refused. The old argv is cleared before the
// first check, so a failed call also switches off a command configured earlier.
int autocompile_configure(const std::vector<std::string>& argv, const char* cwd, const char* source) {
    const char* from = source && *source ? source : "the overlay autocompile command";
    size_t length = 0;
    // Counts the words as if joined by single spaces: "gcc" and "-c" make 3 + 1 + 2 = 6.
    for (const std::string& a : argv) length += a.size() + (length ? 1 : 0);
    g_ac.cwd = std::string(cwd ? cwd : "").substr(0, 511);
    g_ac.argv.clear();
    if (length > AUTOCOMPILE_CMD_MAX) {
        std::fprintf(
            stderr,
            "morvex: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
            "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
            length, AUTOCOMPILE_CMD_MAX);
        return 0;
    }
    autocompile_lock_init();
    // A blank command splits into no words, and "" into one empty word: neither names a program.
    if (argv.empty() || argv[0].empty()) {
        std::fprintf(stderr, "morvex: overlay autocompile command from %s is empty; autocompile DISABLED.\n", from);
        autocompile_set_degraded(
            "overlay autocompile command from %s is empty; overlay execution will stay in the interpreter.", from);
        return 0;
    }
    // The command runs without a shell, so its program must be an executable we can find now.
    const std::string program = argv[0].substr(0, 259);
    // The path found serves only as proof and for the message; the stored argv keeps the program
    // as it was written.
    const std::string full = psx_find_program(program.c_str(), env_get("PATH"));
    if (full.empty()) {
        std::fprintf(stderr,
                     "morvex: overlay autocompile program \"%s\" from %s is not an executable; autocompile DISABLED.\n",
                     program.c_str(), from);
        autocompile_set_degraded(
            "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail and overlay "
            "execution will stay in the interpreter.",
            program.c_str());
        return 0;
    }
    // Stored only after every refusal has been passed, since a non-empty argv is what
    // autocompile_configured reports.
    g_ac.argv = argv;
    std::fprintf(stdout, "morvex: overlay autocompile interpreter: %s\n", full.c_str());
    // If both paths are missing, both warnings are printed but only the recompiler's is kept as
    // the degraded reason, because it is checked first.
    check_path_option(argv, g_ac.cwd, "--recompiler");
    check_path_option(argv, g_ac.cwd, "--runtime-include");
    std::fflush(stdout);
    return 1;
}

// Clearing s_degraded lets a new first reason be recorded, and -1 makes the next toolchain query
// search PATH again.
void autocompile_reset_for_test(void) {
    s_active = 0;
    s_last_msg[0] = 0;
    s_degraded[0] = 0;
    s_toolchain_cache = -1;
    g_ac.argv.clear();
    g_ac.cwd.clear();
    g_ac.cache_dir.clear();
    g_ac.captures.clear();
}
