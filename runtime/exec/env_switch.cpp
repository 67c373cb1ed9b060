/*
 * Turns the text of an environment variable into an on/off answer. The readers fetch the text
 * through env_get, settle unset and empty values, then try the shared word lists. What matches no
 * word is judged by its first character, so "10" passes env_switch_read and env_switch_is_one,
 * while "2" passes only the first.
 */
#include "runtime/exec/env_switch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/exec/env_table.h"

namespace {

// Only `a` is lowercased, so `b` must already be lowercase. The final comparison rejects prefixes:
// "o" does not match "on".
bool same_word(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != *b) return false;
    return *a == *b;
}

// 1 for an on word, 0 for an off word, -1 for anything else.
int switch_word(const char* v) {
    static const char* const off[] = {"0", "off", "false", "no"};
    static const char* const on[] = {"1", "on", "true", "yes"};
    for (const char* w : off)
        if (same_word(v, w)) return 0;
    for (const char* w : on)
        if (same_word(v, w)) return 1;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void note_unknown(const char* name, const char* v) {
    std::fprintf(stderr, "%s=\"%s\" is not a number or on/off, true/false, yes/no\n", name, v);
}

}  // namespace

bool env_switch_read(const char* name, bool unset) {
    const char* v = env_get(name);
    if (!v || !v[0]) return unset;
    int w = switch_word(v);
    if (w >= 0) return w != 0;
    if (!is_digit(v[0])) note_unknown(name, v);
    return v[0] != '0';
}

bool env_switch_is_one(const char* name) {
    const char* v = env_get(name);
    if (!v || !v[0]) return false;
    int w = switch_word(v);
    if (w >= 0) return w != 0;
    if (!is_digit(v[0])) note_unknown(name, v);
    return v[0] == '1';
}

int env_switch_first_of(const char* name, const char* on_first) {
    const char* v = env_get(name);
    if (!v) return -1;
    if (!v[0]) return 0;
    int w = switch_word(v);
    if (w >= 0) return w;
    // The empty case must have returned earlier: strchr also matches the terminator, so an empty
    // value would count as on.
    bool on = std::strchr(on_first, v[0]) != nullptr;
    if (!on && !is_digit(v[0])) note_unknown(name, v);
    return on ? 1 : 0;
}
