// The text rules every part of the translation layer shares: the source hash, hexadecimal
// decoding, the lenient UTF-8 reader and the full-width Shift-JIS table.
#include <cstdio>

#include "content/text_xlate_internal.h"
#include "platform/hex_digit.h"

namespace xlate {

namespace {

// Full-width codes of the printable ASCII punctuation that has one; the rest is the full-width space.
uint16_t fw_punct(uint32_t c) {
    // `fw_sjis_for_ascii` handles digits and letters before it calls this, so a character without
    // a case here, such as '#' or a tab, falls to the default.
    switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

}  // namespace

uint64_t source_hash(const uint8_t* bytes, size_t n) {
    // The XOR comes before the multiply, as in FNV-1a, but the start value is not FNV's standard
    // one, so a stock FNV-1a routine gives other hashes. The product wraps at 64 bits; empty input
    // returns the start value.
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    if (text.size() < 2) return out;
    // The whole text is checked first, so one bad digit yields an empty result and not a cut one.
    for (char c : text)
        if (hex_digit_value(c) < 0) return out;
    out.reserve(text.size() / 2);
    // A last unpaired digit is dropped: "81A" gives the single byte 0x81.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(hex_digit_value(text[i]) << 4 | hex_digit_value(text[i + 1])));
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> bytes = hex_to_bytes(text);
    std::vector<uint16_t> out;
    if (bytes.empty() || bytes.size() % 2) return out;
    out.reserve(bytes.size() / 2);
    // Low byte first: "4981" becomes 0x8149.
    for (size_t i = 0; i < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// Moves *i forward by one to three bytes, so a loop over the string ends. The caller keeps *i
// below the size.
uint32_t utf8_next(const std::string& s, size_t* i) {
    const size_t n = s.size();
    const auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
    const uint32_t b = at(*i);
    if (b < 0x80) {
        *i += 1;
        return b;
    }
    // Continuation bytes are taken as they come: translators' files are trusted to be UTF-8.
    if (b >= 0xC0 && b <= 0xDF && *i + 1 < n) {
        const uint32_t cp = (b & 0x1F) << 6 | (at(*i + 1) & 0x3F);
        *i += 2;
        return cp;
    }
    if (b >= 0xE0 && b <= 0xEF && *i + 2 < n) {
        // E3 81 82 gives 0x3000 | 0x40 | 0x02, that is U+3042.
        const uint32_t cp = (b & 0x0F) << 12 | (at(*i + 1) & 0x3F) << 6 | (at(*i + 2) & 0x3F);
        *i += 3;
        return cp;
    }
    *i += 1;
    // A stray continuation byte, a cut sequence or a four-byte lead costs one byte and reads as a
    // space, so a four-byte character turns into four spaces.
    return 0x20;
}

uint16_t fw_sjis_for_ascii(uint32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        cp -= 0xFEE0;
    else if (cp >= 0x7F)
        cp = 0x20;  // U+3000 too
    if (cp >= '0' && cp <= '9') return static_cast<uint16_t>(0x824F + (cp - '0'));
    // Upper case ends at 0x8279 and lower case starts at 0x8281, so the two runs need separate
    // bases. U+FF21 was folded to 'A' above and becomes 0x8260.
    if (cp >= 'A' && cp <= 'Z') return static_cast<uint16_t>(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return static_cast<uint16_t>(0x8281 + (cp - 'a'));
    return fw_punct(cp);
}

std::string json_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace xlate
