/*
 * Turns the text of single settings into checked numbers: output line counts, 32-bit hex words,
 * aspect ratios and pad modes. The functions share no mutable state, so call order does not
 * matter. The bool readers write their outputs only after the last check has passed, so a caller's
 * default survives a bad text. Case folding covers ASCII alone and does not depend on the locale.
 */
#include "config/value_parsers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/hex_digit.h"

// Keys must stay lower case, because the comparison folds the typed text but not the key. Values
// must stay distinct, because the reverse lookup returns the first match.
const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount] = {
    {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

namespace {

constexpr int32_t kIrMaxLines = 8640;

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(const char* text, const char* key) {
    for (; *text && *key; ++text, ++key)
        if (lower_ascii(*text) != *key) return false;
    // Both strings must end together; otherwise "4" would match the key "4k".
    return *text == 0 && *key == 0;
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One side of "W:H" through strtol: the whole part must be one number that fits an int.
bool aspect_part(const std::string& part, long* out) {
    if (part.empty()) return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(part.c_str(), &end, 10);
    if (end == part.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    // The length comparison catches a NUL inside the part, where *end is 0 although text follows.
    if (*end != 0 || static_cast<size_t>(end - part.c_str()) != part.size()) return false;
    *out = v;
    return true;
}

}  // namespace

const PsxIrPreset* psx_ir_preset_for(int32_t lines) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.value == lines) return &p;
    return nullptr;
}

bool psx_ir_parse(const char* text, int32_t* out) {
    if (!text || !*text) return false;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        if (equals_ignoring_ascii_case(text, p.key)) {
            *out = p.value;
            return true;
        }
    }
    int32_t value = 0;
    const char* s = text;
    for (; *s >= '0' && *s <= '9'; ++s) {
        value = value * 10 + (*s - '0');
        // The value is at most 8640 before each step, so the product peaks at 86409 and cannot
        // overflow.
        if (value > kIrMaxLines) return false;  // long digit strings stop here, before overflow
    }
    // A typed "1" is refused; native is reached through its key.
    if (s == text || *s != 0 || value < 2) return false;
    *out = value;
    return true;
}

namespace MorvexV4 {

uint32_t parse_hex(const std::string& text, const std::string& label) {
    const char* why = nullptr;
    const char* s = text.c_str();
    while (is_c_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The prefix is skipped only if a hex digit follows, so "0x" alone reads as the digit 0 and
    // gives 0.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0) s += 2;
    uint64_t value = 0;
    int digits = 0;
    for (; hex_digit_value(*s) >= 0; ++s, ++digits) {
        value = value * 16 + static_cast<uint64_t>(hex_digit_value(*s));
        if (value > 0xFFFFFFFFull) {
            why = "value does not fit in 32 bits";
            break;
        }
    }
    if (!why && digits == 0) why = "no hexadecimal digits";
    if (why)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", label, text, why));
    uint32_t v = static_cast<uint32_t>(value);
    // "-1" gives 0xFFFFFFFF.
    return negative ? 0u - v : v;
}

bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    long a = 0, b = 0;
    if (!aspect_part(text.substr(0, colon), &a) || !aspect_part(text.substr(colon + 1), &b)) return false;
    if (a < 1 || a > 99 || b < 1 || b > 99) return false;
    // Cross-multiplied to stay in integers: 4:3 gives 12 < 12 and passes, 5:4 gives 15 < 16 and
    // fails, 32:9 gives 288 < 288 and passes.
    if (a * 3 < b * 4 || b * 32 < a * 9) return false;
    *w = static_cast<int32_t>(a);
    *h = static_cast<int32_t>(b);
    return true;
}

int32_t pad_mode_from_string(const std::string& text, int32_t fallback) {
    std::string lower = text;
    for (char& c : lower) c = lower_ascii(c);
    if (lower == "digital") return kPadModeDigital;
    if (lower == "analog") return kPadModeAnalog;
    if (lower == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a "
            "game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

}  // namespace MorvexV4
