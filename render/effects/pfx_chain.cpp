// The "pfx 1" chain parser, the shader loaders, chain files and the stages' one-time loading.
#include "render/effects/pfx_chain.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <charconv>
#include <system_error>

#include "platform/input_file.h"
#include "render/effects/pfx_builtin.h"

namespace {

// A "#" ends a token even without a blank before it, so "blur#x" reads as "blur", and no name or
// shader path can hold a "#" or a space.
bool is_sep(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#'; }

// The next token of the line at *p: leading blanks skipped, at most cap - 1 characters kept (the
// rest of a longer token dropped; the answer says whether any was). A "#" or the line's end gives
// an empty token.
bool next_token(const char** p, char* out, size_t cap) {
    // Line feeds and carriage returns are not skipped here, so once a line's tokens are used up,
    // further calls keep giving empty tokens and never run into the next line.
    const char* s = *p;
    while (*s == ' ' || *s == '\t') ++s;
    size_t n = 0;
    bool cut = false;
    while (!is_sep(*s)) {
        // One byte is kept for the NUL: with cap 32, 31 characters are stored and the 32nd sets
        // cut. The scan still goes on to the token's end, so the dropped rest is not read as the
        // next token.
        if (n + 1 < cap)
            out[n++] = *s;
        else
            cut = true;
        ++s;
    }
    out[n] = '\0';
    *p = s;
    return cut;
}

// A null src gives an empty string. cap must be at least 1, because the NUL is written in every
// case.
void copy_cut(char* dst, size_t cap, const char* src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n >= cap) n = cap - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The longest leading decimal number of the token (no hexadecimal, infinity or NaN); end is where
// it stops. False when the token does not start with one.
bool decimal_prefix(const char* t, float* out, const char** end) {
    const char* s = t;
    // std::from_chars does not accept a leading plus sign, so it is stepped over first.
    if (*s == '+') ++s;
    const char* body = s;
    if (*body == '-') ++body;
    // A digit, or a point followed by a digit, is required up front; this keeps out "inf" and
    // "nan", which std::from_chars would take.
    if (!((*body >= '0' && *body <= '9') || (*body == '.' && body[1] >= '0' && body[1] <= '9'))) return false;
    const char* stop = s + std::strlen(s);
    float v = 0.0f;
    const std::from_chars_result r = std::from_chars(s, stop, v, std::chars_format::general);
    // A number too large or too small for a float still counts as a number, but std::from_chars
    // leaves v alone, so the result is 0. A scale of 1e99 is therefore turned down by the caller's
    // range check.
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return false;
    *out = v;
    *end = r.ptr;
    return true;
}

// "0.5" passes and "0.5x" does not, because the number must reach the token's end.
bool whole_number(const char* t, float* out) {
    const char* end = nullptr;
    return decimal_prefix(t, out, &end) && *end == '\0';
}

// Looks only at the first `before` passes. An input passes its own pass's index, so a pass can
// sample neither itself nor a later one.
int find_pass(const PfxChain* c, int before, const char* name) {
    for (int i = 0; i < before; ++i)
        if (std::strcmp(c->passes[i].name, name) == 0) return i;
    return -1;
}

// Walks all the slots, not just pass_count of them, so it needs a chain that was zeroed first;
// pfx_chain_parse does that before anything can fail.
void free_sources(PfxChain* c) {
    for (int i = 0; i < PFX_MAX_PASSES; ++i) {
        std::free(c->passes[i].source);
        c->passes[i].source = nullptr;
    }
    c->pass_count = 0;
}

char* heap_copy(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* out = static_cast<char*>(std::malloc(n));
    if (out) std::memcpy(out, s, n);
    return out;
}

// A failure without a line number: the message about one pass, an empty chain.
int fail_pass(PfxChain* chain, char* err, size_t err_size, const char* what, const char* pass) {
    // The text in `what` brings its own space or colon, giving "pass 'blur' has no shader". `pass`
    // may point into the chain, since free_sources leaves the names alone.
    if (err && err_size) std::snprintf(err, err_size, "pass '%s'%s", pass, what);
    free_sources(chain);
    return 0;
}

}  // namespace

// The message is built in its own buffer first and cut at 199 characters, then put behind the line
// number. A null err or a size of 0 drops it.
void pfx_fail(char* err, size_t err_size, int line, const char* format, ...) {
    char msg[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    if (err && err_size) std::snprintf(err, err_size, "line %d: %s", line, msg);
}

int pfx_chain_parse(const char* text, const char* name, PfxShaderLoader loader, void* loader_ctx, PfxChain* chain,
                    char* err, size_t err_size) {
    // Zero is also the default of the keyword settings: rgba8, linear, replace and run. Only scale
    // needs a value of its own when a pass opens.
    std::memset(chain, 0, sizeof *chain);
    copy_cut(chain->name, sizeof chain->name, name);
    if (!loader) loader = pfx_builtin_only;
#define PFX_FAIL(...)                                  \
    do {                                               \
        pfx_fail(err, err_size, line, __VA_ARGS__);    \
        free_sources(chain);                           \
        return 0;                                      \
    } while (0)
    int line = 0;
    if (!text || !*text) PFX_FAIL("empty preset");
    bool header = false;
    PfxPass* cur = nullptr;
    const char* p = text;
    while (*p) {
        ++line;
        const char* at = p;
        char word[32];
        next_token(&at, word, sizeof word);
        // The next line starts after this one's line feed.
        const char* lf = std::strchr(p, '\n');
        p = lf ? lf + 1 : p + std::strlen(p);
        // Blank and comment lines end here, after they were counted, so the numbers in messages
        // match the text.
        if (!word[0]) continue;
        if (!header) {
            char version[16];
            next_token(&at, version, sizeof version);
            if (std::strcmp(word, "pfx") != 0 || std::strcmp(version, "1") != 0)
                PFX_FAIL("expected 'pfx 1' first");
            header = true;
            continue;
        }
        if (std::strcmp(word, "pass") == 0) {
            char pname[32];
            next_token(&at, pname, sizeof pname);
            if (chain->pass_count >= PFX_MAX_PASSES) PFX_FAIL("more than %d passes", PFX_MAX_PASSES);
            if (!pname[0]) PFX_FAIL("pass needs a name");
            // Names are cut to 31 characters before they are compared, so two longer names that
            // agree in the first 31 are duplicates. Input sources are cut the same way and still
            // find their pass.
            if (find_pass(chain, chain->pass_count, pname) >= 0) PFX_FAIL("duplicate pass '%s'", pname);
            // The passes sit in a fixed array inside the chain, so cur stays valid until the next
            // pass line moves it.
            cur = &chain->passes[chain->pass_count++];
            // Copies the whole local buffer, so its 32 bytes must not exceed PFX_NAME_BYTES. The
            // sampler and uniform names below depend on the same match.
            std::memcpy(cur->name, pname, sizeof pname);
            cur->scale = 1.0f;
            continue;
        }
        static const char* const kDirectives[] = {"shader", "input",     "scale",  "format", "filter",
                                                  "blend",  "generated", "uniform"};
        // Checked before the pass test, so a misspelt word is called unknown even outside a pass.
        // The last else below relies on it: a word matching no keyword would pass there silently,
        // so a new directive needs both a place in this list and a branch.
        bool known = false;
        for (const char* d : kDirectives) known = known || std::strcmp(word, d) == 0;
        if (!known) PFX_FAIL("unknown directive '%s'", word);
        if (!cur) PFX_FAIL("'%s' outside a pass", word);
        const int index = (int)(cur - chain->passes);
        if (std::strcmp(word, "shader") == 0) {
            char arg[512];
            // A cut argument would name another file.
            if (next_token(&at, arg, sizeof arg)) PFX_FAIL("shader argument longer than %d characters", 511);
            if (!arg[0]) PFX_FAIL("shader needs an argument");
            // A second shader line in a pass replaces the first; the old body must go before the
            // pointer is overwritten.
            std::free(cur->source);
            cur->source = nullptr;
            char lerr[PFX_LOADER_ERR_BYTES] = "";
            cur->source = loader(arg, loader_ctx, lerr, sizeof lerr);
            // The loader's text goes through "%s" because it can quote a file name, and a percent
            // sign in it must not be read as a format.
            if (!cur->source) PFX_FAIL("%s", lerr);
        } else if (std::strcmp(word, "input") == 0) {
            char sampler[32], src[32];
            next_token(&at, sampler, sizeof sampler);
            next_token(&at, src, sizeof src);
            if (!sampler[0] || !src[0]) PFX_FAIL("input <sampler> <source>");
            if (cur->input_count >= PFX_MAX_INPUTS) PFX_FAIL("more than %d inputs", PFX_MAX_INPUTS);
            int source;
            // The reserved words are tried before pass names, so a pass called "mask" can be
            // sampled only by the pass right after it, through "previous".
            if (std::strcmp(src, "source") == 0) {
                source = PFX_SRC_SOURCE;
            } else if (std::strcmp(src, "source_down") == 0) {
                source = PFX_SRC_SOURCE_DOWN;
            } else if (std::strcmp(src, "mask") == 0) {
                source = PFX_SRC_MASK;
                chain->uses_mask = 1;
            } else if (std::strcmp(src, "previous") == 0) {
                if (index == 0) PFX_FAIL("the first pass has no previous");
                // Stored as a plain index: in the third pass (index 2), "previous" becomes 1.
                source = index - 1;
            } else {
                source = find_pass(chain, index, src);
                if (source < 0) PFX_FAIL("unknown input '%s' (source, mask, previous or an earlier pass)", src);
            }
            PfxInput& in = cur->inputs[cur->input_count++];
            std::memcpy(in.sampler, sampler, sizeof sampler);
            in.source = source;
        } else if (std::strcmp(word, "scale") == 0) {
            char v[32];
            next_token(&at, v, sizeof v);
            float scale = 0.0f;
            const char* end = nullptr;
            // Text behind the number is ignored here, unlike in a uniform: "0.5x" sets 0.5. The
            // value 4 is accepted, 0 is not.
            if (!decimal_prefix(v, &scale, &end) || !(scale > 0.0f) || scale > 4.0f)
                PFX_FAIL("scale must be in (0, 4]");
            cur->scale = scale;
        } else if (std::strcmp(word, "uniform") == 0) {
            char uname[32];
            next_token(&at, uname, sizeof uname);
            if (cur->uniform_count >= PFX_MAX_UNIFORMS) PFX_FAIL("more than %d uniforms", PFX_MAX_UNIFORMS);
            if (!uname[0]) PFX_FAIL("uniform needs a name");
            // Starts zeroed and joins the pass only when complete: "uniform tint 1 0.5 0.25" gives
            // count 3 with value[3] left at 0.
            PfxUniform u{};
            std::memcpy(u.name, uname, sizeof uname);
            while (u.count < 4) {
                char v[32];
                next_token(&at, v, sizeof v);
                if (!v[0]) break;
                if (!whole_number(v, &u.value[u.count])) PFX_FAIL("bad number '%s'", v);
                ++u.count;
            }
            if (!u.count) PFX_FAIL("uniform '%s' needs 1..4 values", uname);
            cur->uniforms[cur->uniform_count++] = u;
        } else {
            // The four keyword settings.
            struct Keyword {
                const char* directive;
                // A word's position is the value stored, so the order must follow the enums in
                // pfx_chain.h: "format rgba16f" matches words[1] and stores 1, PFX_FORMAT_RGBA16F.
                const char* words[2];
                int32_t PfxPass::*field;
                const char* message;
            };
            static const Keyword kKeywords[] = {
                {"format", {"rgba8", "rgba16f"}, &PfxPass::format, "format must be rgba8 or rgba16f"},
                {"filter", {"linear", "nearest"}, &PfxPass::filter, "filter must be linear or nearest"},
                {"blend", {"replace", "screen"}, &PfxPass::blend, "blend must be replace or screen"},
                {"generated", {"run", "reuse"}, &PfxPass::generated, "generated must be reuse or run"},
            };
            char v[16];
            next_token(&at, v, sizeof v);
            for (const Keyword& k : kKeywords) {
                if (std::strcmp(word, k.directive) != 0) continue;
                if (std::strcmp(v, k.words[0]) == 0)
                    cur->*k.field = 0;
                else if (std::strcmp(v, k.words[1]) == 0)
                    cur->*k.field = 1;
                else
                    PFX_FAIL("%s", k.message);
            }
        }
    }
    // Reached with no header when the text holds nothing but blank lines and comments.
    if (!header) PFX_FAIL("empty preset");
    if (!chain->pass_count) PFX_FAIL("no passes");
#undef PFX_FAIL
    // Can be checked only after the whole text is read, because the shader line may stand anywhere
    // within its pass.
    for (int i = 0; i < chain->pass_count; ++i)
        if (!chain->passes[i].source) return fail_pass(chain, err, err_size, " has no shader", chain->passes[i].name);
    PfxPass& last = chain->passes[chain->pass_count - 1];
    // The last pass is held to full size and to running each time, whatever its scale and
    // generated lines said; no error is reported for them.
    last.scale = 1.0f;
    last.generated = PFX_GENERATED_RUN;
    for (int i = 0; i + 1 < chain->pass_count; ++i)
        if (chain->passes[i].blend != PFX_BLEND_REPLACE)
            return fail_pass(chain, err, err_size, ": only the last pass may blend", chain->passes[i].name);
    return 1;
}

// The argument must start with the prefix exactly: "builtin:blur" looks up "blur". err has to be a
// real buffer, as the messages are written without a null check.
char* pfx_builtin_only(const char* argument, void*, char* err, size_t err_size) {
    static const char kPrefix[] = "builtin:";
    if (std::strncmp(argument, kPrefix, sizeof kPrefix - 1) != 0) {
        std::snprintf(err, err_size, "built-in presets take built-in shaders only: '%s'", argument);
        return nullptr;
    }
    const char* name = argument + sizeof kPrefix - 1;
    const char* body = pfx_builtin_shader(name);
    if (!body) {
        std::snprintf(err, err_size, "unknown built-in shader '%s'", name);
        return nullptr;
    }
    // The chain releases every body with std::free, so it gets a heap copy and never the built-in
    // text itself.
    char* out = heap_copy(body);
    if (!out) std::snprintf(err, err_size, "out of memory");
    return out;
}

char* pfx_file_loader(const char* argument, void* dir, char* err, size_t err_size) {
    // Tested before any path is built, so a chain file can mix built-in shaders with files of its
    // own.
    if (std::strncmp(argument, "builtin:", 8) == 0) return pfx_builtin_only(argument, nullptr, err, err_size);
    const char* folder = static_cast<const char*>(dir);
    char path[PFX_PATH_BYTES];
    int n;
    if (folder && folder[0] && argument[0] != '/')
        n = std::snprintf(path, sizeof path, "%s/%s", folder, argument);
    else
        n = std::snprintf(path, sizeof path, "%s", argument);
    // A cut path would name another file.
    if (n < 0 || (size_t)n >= sizeof path) {
        std::snprintf(err, err_size, "shader path longer than %d characters", PFX_PATH_BYTES - 1);
        return nullptr;
    }
    return pfx_read_file(path, err, err_size);
}

char* pfx_read_file(const char* path, char* err, size_t err_size) {
    std::string text, error;
    const PsxInputStatus status = psx_input_file_read(path, PFX_FILE_LIMIT, nullptr, &text, &error);
    // These two outcomes pass on the reader's own message; the other failures share the "cannot
    // open" text.
    if (status == PSX_INPUT_TOO_LARGE || status == PSX_INPUT_NOT_REGULAR) {
        std::snprintf(err, err_size, "%s", error.c_str());
        return nullptr;
    }
    if (status != PSX_INPUT_OK) {
        std::snprintf(err, err_size, "cannot open '%s'", path);
        return nullptr;
    }
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buf) {
        std::snprintf(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(buf, text.data(), text.size());
    // Users of the buffer stop at the first NUL, so a file with a zero byte inside is read only up
    // to there.
    buf[text.size()] = '\0';
    return buf;
}

int pfx_chain_load_file(const char* path, PfxChain* chain, char* err, size_t err_size) {
    // Runs before anything can fail, so the chain is empty after every error. It must have been
    // zeroed or loaded before, since the free trusts pass_count and the source pointers.
    pfx_chain_free(chain);
    if (std::strlen(path) >= PFX_PATH_BYTES) {
        std::snprintf(err, err_size, "path longer than %d characters", PFX_PATH_BYTES - 1);
        return 0;
    }
    char* text = pfx_read_file(path, err, err_size);
    if (!text) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    // Takes whichever separator comes last. "fx/crt.pfx" gives the folder "fx"; a bare file name
    // gives an empty folder, and its shaders are then opened by their argument alone.
    const char* sep = slash && (!back || slash > back) ? slash : back;
    char dir[PFX_PATH_BYTES] = "";
    if (sep == path && *sep == '/')
        std::snprintf(dir, sizeof dir, "/");  // a chain in the root folder: shaders beside it, not here
    else if (sep)
        std::snprintf(dir, sizeof dir, "%.*s", (int)(sep - path), path);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, dir, chain, err, err_size);
    // The text can go now, because the parser copied the names and the loader allocated each body
    // separately.
    std::free(text);
    return ok;
}

// Does not free what the chain held, unlike pfx_chain_load_file, so pass a zeroed or freed one.
int pfx_chain_builtin(const char* preset, PfxChain* chain, char* err, size_t err_size) {
    const char* text = pfx_builtin_preset(preset);
    if (!text) {
        std::snprintf(err, err_size, "unknown preset '%s'", preset);
        return 0;
    }
    return pfx_chain_parse(text, preset, pfx_builtin_only, nullptr, chain, err, err_size);
}

void pfx_chain_free(PfxChain* chain) {
    if (!chain) return;
    // Stopping at pass_count is enough, since bodies are attached only to counted passes. Calling
    // it again does nothing.
    for (int i = 0; i < chain->pass_count && i < PFX_MAX_PASSES; ++i) {
        std::free(chain->passes[i].source);
        chain->passes[i].source = nullptr;
    }
    chain->pass_count = 0;
}

int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values) {
    if (!chain || !name) return 0;
    // A count of 6 is taken as 4. A count of 2 replaces the first two values and leaves the old
    // third and fourth in the array, outside u.count.
    const int n = count <= 0 ? 0 : (count > 4 ? 4 : count);
    int changed = 0;
    for (int i = 0; i < chain->pass_count; ++i) {
        PfxPass& pass = chain->passes[i];
        for (int j = 0; j < pass.uniform_count; ++j) {
            PfxUniform& u = pass.uniforms[j];
            if (std::strcmp(u.name, name) != 0) continue;
            u.count = n;
            for (int k = 0; k < n; ++k) u.value[k] = values[k];
            ++changed;
        }
    }
    return changed;
}

// Both outcomes stick: later calls return at once, without reading the file or printing again, and
// a changed user_path has no effect until pfx_stage_reset.
int pfx_stage_load(PfxStageChain* st, int index, const char* user_path) {
    if (st->failed) return 0;
    if (st->loaded) return 1;
    char err[256] = "";
    int ok;
    const char* who;
    if (index == PFX_STAGE_USER) {
        who = user_path ? user_path : "";
        ok = pfx_chain_load_file(who, &st->chain, err, sizeof err);
    } else {
        // Indexed by stage number; the user stage has no entry because the branch above handles
        // it.
        static const char* const kPresets[PFX_STAGES] = {"bloom", nullptr, "fxaa", "fxaa_hq"};
        who = "built-in";
        pfx_chain_free(&st->chain);
        // The range test must come first, as it guards the array access after it.
        ok = index >= 0 && index < PFX_STAGES && kPresets[index] &&
             pfx_chain_parse(pfx_builtin_preset(kPresets[index]), kPresets[index], pfx_builtin_only, nullptr,
                             &st->chain, err, sizeof err);
    }
    if (ok) {
        st->loaded = 1;
        if (index == PFX_STAGE_USER) {
            std::printf("morvex: post shader '%s' (%d passes%s)\n", who, st->chain.pass_count,
                        st->chain.uses_mask ? ", mask" : "");
            std::fflush(stdout);
        }
        return 1;
    }
    std::printf("morvex: post effect '%s' not loaded: %s\n", who, err);
    std::fflush(stdout);
    st->failed = 1;
    return 0;
}

void pfx_stage_reset(PfxStageChain* st) {
    pfx_chain_free(&st->chain);
    // With both flags clear, the next pfx_stage_load tries again, also after a failure.
    st->loaded = st->failed = 0;
}
