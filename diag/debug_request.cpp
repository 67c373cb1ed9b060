#include "diag/debug_request.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hex_digit.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxKeys = sizeof(DebugRequest::keys) / sizeof(DebugRequest::keys[0]);

struct Reader {
    const char* p;
    const char* end;
    DebugRequest* out;
    uint32_t used;  // bytes of out->text
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ends_bare(char c) {
    return is_space(c) || c == ',' || c == ':' || c == '"' || c == '{' || c == '}' || c == '[' || c == ']';
}

void skip_space(Reader* r) {
    while (r->p < r->end && is_space(*r->p)) ++r->p;
}

int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit_value(p[i]);
        if (d < 0) return -1;
        v = v << 4 | d;
    }
    return v;
}

// Appends one code point as UTF-8 when `keep`.
void put_utf8(Reader* r, uint32_t cp, bool keep) {
    if (!keep) return;
    char* t = r->out->text + r->used;
    if (cp < 0x80) {
        t[0] = static_cast<char>(cp);
        r->used += 1;
    } else if (cp < 0x800) {
        t[0] = static_cast<char>(0xC0 | cp >> 6);
        t[1] = static_cast<char>(0x80 | (cp & 0x3F));
        r->used += 2;
    } else if (cp < 0x10000) {
        t[0] = static_cast<char>(0xE0 | cp >> 12);
        t[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        t[2] = static_cast<char>(0x80 | (cp & 0x3F));
        r->used += 3;
    } else {
        t[0] = static_cast<char>(0xF0 | cp >> 18);
        t[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        t[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        t[3] = static_cast<char>(0x80 | (cp & 0x3F));
        r->used += 4;
    }
}

// A string at r->p (its opening quote). Decoded into the text when `keep`; a decoded string is
// never longer than its quoted form, so the text cannot overflow.
bool read_string(Reader* r, bool keep) {
    ++r->p;
    while (r->p < r->end) {
        const unsigned char c = static_cast<unsigned char>(*r->p);
        if (c == '"') {
            ++r->p;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            if (keep) r->out->text[r->used++] = static_cast<char>(c);
            ++r->p;
            continue;
        }
        if (r->end - r->p < 2) return false;
        const char e = r->p[1];
        r->p += 2;
        const char* simple = std::strchr("\"\\/bfnrt", e);
        if (e != '\0' && simple) {
            static const char kDecoded[] = "\"\\/\b\f\n\r\t";
            if (keep) r->out->text[r->used++] = kDecoded[simple - "\"\\/bfnrt"];
            continue;
        }
        if (e != 'u' || r->end - r->p < 4) return false;
        int cp = hex4(r->p);
        if (cp < 0) return false;
        r->p += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (r->end - r->p < 6 || r->p[0] != '\\' || r->p[1] != 'u') return false;
            const int lo = hex4(r->p + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            r->p += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        put_utf8(r, static_cast<uint32_t>(cp), keep);
    }
    return false;
}

bool read_bare(Reader* r, bool keep) {
    const char* start = r->p;
    while (r->p < r->end && !ends_bare(*r->p)) ++r->p;
    if (r->p == start) return false;
    if (keep) {
        std::memcpy(r->out->text + r->used, start, static_cast<size_t>(r->p - start));
        r->used += static_cast<uint32_t>(r->p - start);
    }
    return true;
}

bool read_value(Reader* r, bool keep, int depth, uint8_t* kind);

// An object or array at r->p, checked and skipped.
bool skip_nested(Reader* r, int depth) {
    if (depth >= kMaxDepth) return false;
    const char open = *r->p++;
    const char close = open == '{' ? '}' : ']';
    skip_space(r);
    if (r->p < r->end && *r->p == close) {
        ++r->p;
        return true;
    }
    for (;;) {
        uint8_t kind;
        if (open == '{') {
            if (r->p >= r->end || *r->p != '"' || !read_string(r, false)) return false;
            skip_space(r);
            if (r->p >= r->end || *r->p++ != ':') return false;
            skip_space(r);
        }
        if (!read_value(r, false, depth + 1, &kind)) return false;
        skip_space(r);
        if (r->p >= r->end) return false;
        const char c = *r->p++;
        if (c == close) return true;
        if (c != ',') return false;
        skip_space(r);
    }
}

bool read_value(Reader* r, bool keep, int depth, uint8_t* kind) {
    if (r->p >= r->end) return false;
    const char c = *r->p;
    if (c == '"') {
        *kind = DEBUG_VALUE_STRING;
        return read_string(r, keep);
    }
    if (c == '{' || c == '[') {
        *kind = DEBUG_VALUE_NESTED;
        return skip_nested(r, depth);
    }
    *kind = DEBUG_VALUE_BARE;
    return read_bare(r, keep);
}

bool read_object(Reader* r) {
    DebugRequest* out = r->out;
    ++r->p;  // "{"
    skip_space(r);
    if (r->p < r->end && *r->p == '}') {
        ++r->p;
    } else {
        for (;;) {
            if (r->p >= r->end || *r->p != '"' || out->count >= kMaxKeys) return false;
            DebugRequestKey k{};
            k.key = static_cast<uint16_t>(r->used);
            if (!read_string(r, true)) return false;
            k.key_len = static_cast<uint16_t>(r->used - k.key);
            skip_space(r);
            if (r->p >= r->end || *r->p++ != ':') return false;
            skip_space(r);
            k.value = static_cast<uint16_t>(r->used);
            if (!read_value(r, true, 1, &k.kind)) return false;
            k.value_len = static_cast<uint16_t>(r->used - k.value);
            out->keys[out->count++] = k;
            skip_space(r);
            if (r->p >= r->end) return false;
            const char c = *r->p++;
            if (c == '}') break;
            if (c != ',') return false;
            skip_space(r);
        }
    }
    skip_space(r);
    return r->p == r->end;
}

thread_local const char* t_current_line;
thread_local const DebugRequest* t_current;
thread_local DebugRequest t_scratch;

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

int debug_request_parse(const char* line, DebugRequest* out) {
    out->status = 0;
    out->count = 0;
    if (!line || line[0] != '{') return 0;
    size_t n = 0;
    while (n < DEBUG_REQUEST_MAX && line[n]) ++n;
    Reader r{line, line + n, out, 0};
    if (!read_object(&r)) {
        out->count = 0;
        out->status = -1;
        return -1;
    }
    out->status = 1;
    return 1;
}

const DebugRequestKey* debug_request_find(const DebugRequest* r, const char* key) {
    if (r->status != 1) return nullptr;
    const size_t n = std::strlen(key);
    for (uint32_t i = 0; i < r->count; ++i) {
        const DebugRequestKey& k = r->keys[i];
        if (k.key_len == n && std::memcmp(r->text + k.key, key, n) == 0) return &k;
    }
    return nullptr;
}

const DebugRequest* debug_request_of(const char* line) {
    if (line && line == t_current_line && t_current) return t_current;
    debug_request_parse(line, &t_scratch);
    return &t_scratch;
}

void debug_request_set_current(const char* line, const DebugRequest* parsed) {
    t_current_line = parsed ? line : nullptr;
    t_current = parsed;
}

extern "C" char* json_get_str(const char* line, const char* key, char* out, size_t size) {
    if (!out || size == 0 || !key) return nullptr;
    const DebugRequest* r = debug_request_of(line);
    const DebugRequestKey* k = debug_request_find(r, key);
    if (!k || k->kind == DEBUG_VALUE_NESTED) return nullptr;
    const size_t n = k->value_len < size - 1 ? k->value_len : size - 1;
    std::memcpy(out, r->text + k->value, n);
    out[n] = '\0';
    if (k->kind == DEBUG_VALUE_BARE && all_digits(out)) {
        const unsigned long long v = std::strtoull(out, nullptr, 10);
        std::snprintf(out, size, "0x%llX", v);
    }
    return out;
}

int json_get_num(const char* line, const char* key, long* out) {
    const DebugRequest* r = debug_request_of(line);
    const DebugRequestKey* k = debug_request_find(r, key);
    if (!k || k->kind == DEBUG_VALUE_NESTED || k->value_len == 0) return 0;
    char text[DEBUG_REQUEST_MAX + 1];
    std::memcpy(text, r->text + k->value, k->value_len);
    text[k->value_len] = '\0';
    if (text[0] != '-' && (text[0] < '0' || text[0] > '9')) return 0;
    *out = std::strtol(text, nullptr, 0);
    return 1;
}

long json_get_num_or(const char* line, const char* key, long fallback) {
    long v;
    return json_get_num(line, key, &v) ? v : fallback;
}

long json_get_count(const char* line, const char* key, long fallback, long max) {
    const long v = json_get_num_or(line, key, fallback);
    return v < 2 ? 1 : v > max ? max : v;
}

int json_get_switch(const char* line, const char* key) {
    long v;
    return json_get_num(line, key, &v) && (v == 0 || v == 1) ? static_cast<int>(v) : -1;
}

int json_get_addr(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return 0;
    const char* p = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text + 2 : text;
    *out = static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
    return 1;
}

int32_t debug_request_id(const char* line) { return static_cast<int32_t>(json_get_num_or(line, "id", 0)); }

void debug_request_command(const char* line, char* out) {
    if (json_get_str(line, "cmd", out, 64)) return;
    size_t n = 0;
    while (n < 63 && line[n]) ++n;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r')) --n;
    std::memcpy(out, line, n);
    out[n] = '\0';
}
