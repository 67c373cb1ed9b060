// Key readers over parsed TOML that every configuration reader of this folder shares. A value
// of the wrong TOML type fails with toml11's own error, never with a fallback; our own checks
// throw std::runtime_error with the message the caller gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

namespace MorvexV4 {

[[noreturn]] void config_fail(const std::string& message);

// Offset of the lead byte of the first ill-formed UTF-8 sequence (overlong forms, surrogates,
// code points past U+10FFFF and cut-off sequences included), or npos when the text is well formed.
size_t utf8_first_invalid(std::string_view text);

// toml11 parses nested arrays and inline tables by recursion, so a deep enough file overflows
// the stack (a few hundred levels of inline tables under the sanitizers). Offset of the "[" or
// "{" outside strings and comments that opens level kTomlNestingMax + 1, or npos.
inline constexpr size_t kTomlNestingMax = 64;
size_t toml_first_too_deep(std::string_view text);

// Every TOML file is parsed through these: the text is checked as UTF-8 first, because toml11
// reads past its buffer on some ill-formed sequences, then for nesting deeper than
// kTomlNestingMax. A bad byte or nesting, like bad syntax, throws toml::syntax_error, here naming
// `shown` and the byte offset. A file is read through psx_input_file_read: one that is missing,
// not a regular file, larger than `max_bytes` or unreadable throws std::runtime_error with that
// reader's text ("<shown>: is not a regular file", ...).
toml::value toml_parse_text(const std::string& text, const std::string& shown);
toml::value toml_parse_file(const std::filesystem::path& path, const std::string& shown, uint64_t max_bytes);

// Whether a table holds the key, whatever its value; toml11's type error when `table` is no table.
bool toml_has(const toml::value& table, const char* key);

// The key's value as a double: a float as it is, an integer converted; another type fails with
// toml11's type error, a missing key with its missing-key error.
double toml_number(const toml::value& table, const char* key);

// A TOML string converted with parse_hex under the label.
uint32_t toml_hex(const toml::value& table, const char* key, const std::string& label);

// An array of TOML strings converted in file order, duplicates kept.
std::vector<uint32_t> toml_hex_list(const toml::value& table, const char* key, const std::string& label);

// A TOML string resolved against the project root with host_resolve.
std::filesystem::path toml_path(const toml::value& table, const char* key, const std::filesystem::path& root);

// Each byte through the C library's lower-casing in the "C" locale.
std::string config_lower(std::string text);

}  // namespace MorvexV4
