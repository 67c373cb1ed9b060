// A debug client's request line: read as the debug server reads it, then every argument reader
// over every key it holds. The reader must never read or write past the line, and what it keeps
// must be consistent: keys and values inside the decoded text, the first of a repeated key found.
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/debug_request.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

DebugRequest s_req;

void fail_if(bool bad, const char* what) {
    if (bad) {
        std::fprintf(stderr, "fuzz_debug_request: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One line, as the server hands it on: up to the first newline or zero, at most 8,191 characters.
    std::string line(reinterpret_cast<const char*>(data), size < DEBUG_REQUEST_MAX ? size : DEBUG_REQUEST_MAX);
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    const int status = debug_request_parse(line.c_str(), &s_req);
    fail_if(status != s_req.status || status < -1 || status > 1, "status");
    fail_if(status != 1 && s_req.count != 0, "keys of a line that is no object");
    fail_if(status == 0 && !line.empty() && line[0] == '{', "a \"{\" line neither parsed nor refused");
    size_t decoded = 0;
    for (uint32_t i = 0; i < s_req.count; ++i) {
        const DebugRequestKey& k = s_req.keys[i];
        fail_if(k.key + k.key_len > DEBUG_REQUEST_MAX || k.value + k.value_len > DEBUG_REQUEST_MAX, "offsets");
        fail_if(k.kind > DEBUG_VALUE_NESTED || (k.kind == DEBUG_VALUE_NESTED && k.value_len != 0), "nested value kept");
        decoded += k.key_len + k.value_len;
    }
    fail_if(decoded > line.size(), "decoded text longer than the line");

    char name[64];
    debug_request_command(line.c_str(), name);
    fail_if(std::strlen(name) > 63, "command name");
    (void)debug_request_id(line.c_str());
    const uint32_t keys = s_req.count;
    for (uint32_t i = 0; i < keys; ++i) {
        // The readers parse the line again; s_req is ours, so copy the key out first.
        const DebugRequestKey k = s_req.keys[i];
        const std::string key(s_req.text + k.key, k.key_len);
        if (key.find('\0') != std::string::npos) continue;  // a \u0000 in a key: not reachable by name
        char out[32];
        if (char* v = json_get_str(line.c_str(), key.c_str(), out, sizeof out)) fail_if(std::strlen(v) >= sizeof out, "text cut");
        long n = 0;
        (void)json_get_num(line.c_str(), key.c_str(), &n);
        uint32_t a = 0;
        (void)json_get_addr(line.c_str(), key.c_str(), &a);
        (void)json_get_count(line.c_str(), key.c_str(), 5, 100);
        (void)json_get_switch(line.c_str(), key.c_str());
        debug_request_parse(line.c_str(), &s_req);
        fail_if(debug_request_find(&s_req, key.c_str())->key > k.key, "a repeated key found past its first");
    }
    return 0;
}
