#include "config/toml_readers.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/host_paths.h"
#include "config/value_parsers.h"
#include "platform/input_file.h"

namespace MorvexV4 {

void config_fail(const std::string& message) { throw std::runtime_error(message); }

size_t utf8_first_invalid(std::string_view text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;  // overlong
            if (b == 0xED) hi = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;  // overlong
            if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
        } else {
            return i;
        }
        for (size_t k = 1; k < len; ++k) {
            if (i + k >= n) return i;
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i;
        }
        i += len;
    }
    return std::string_view::npos;
}

size_t toml_first_too_deep(std::string_view text) {
    const size_t n = text.size();
    auto at = [&](size_t i, std::string_view s) { return i + s.size() <= n && text.substr(i, s.size()) == s; };
    size_t depth = 0;
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool basic = c == '"';  // only basic strings have escapes
            const std::string_view fence = basic ? "\"\"\"" : "'''";
            if (at(i, fence)) {
                i += 3;
                while (i < n && !at(i, fence)) i += basic && text[i] == '\\' ? 2 : 1;
                i += 3;
                while (i < n && text[i] == c) ++i;  // """a"""" ends in a quote of its own
            } else {
                ++i;
                while (i < n && text[i] != c && text[i] != '\n') i += basic && text[i] == '\\' ? 2 : 1;
                ++i;
            }
        } else {
            if (c == '[' || c == '{') {
                if (++depth > kTomlNestingMax) return i;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
            ++i;
        }
    }
    return std::string_view::npos;
}

toml::value toml_parse_text(const std::string& text, const std::string& shown) {
    const size_t bad = utf8_first_invalid(text);
    if (bad != std::string_view::npos)
        throw toml::syntax_error(fmt::format("{}: not valid UTF-8 at byte {}", shown, bad), toml::source_location());
    const size_t deep = toml_first_too_deep(text);
    if (deep != std::string_view::npos)
        throw toml::syntax_error(fmt::format("{}: nested deeper than {} levels at byte {}", shown, kTomlNestingMax, deep),
                                 toml::source_location());
    std::istringstream in(text);
    return toml::parse(in, shown);
}

toml::value toml_parse_file(const std::filesystem::path& path, const std::string& shown, uint64_t max_bytes) {
    std::string text, error;
    if (psx_input_file_read(path.c_str(), max_bytes, shown.c_str(), &text, &error) != PSX_INPUT_OK) config_fail(error);
    return toml_parse_text(text, shown);
}

bool toml_has(const toml::value& table, const char* key) { return table.contains(key); }

double toml_number(const toml::value& table, const char* key) {
    const toml::value& v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

uint32_t toml_hex(const toml::value& table, const char* key, const std::string& label) {
    return parse_hex(toml::find<std::string>(table, key), label);
}

std::vector<uint32_t> toml_hex_list(const toml::value& table, const char* key, const std::string& label) {
    std::vector<uint32_t> out;
    for (const toml::value& item : toml::find(table, key).as_array())
        out.push_back(parse_hex(item.as_string().str, label));
    return out;
}

std::filesystem::path toml_path(const toml::value& table, const char* key, const std::filesystem::path& root) {
    return host_resolve(root, toml::find<std::string>(table, key));
}

std::string config_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace MorvexV4
