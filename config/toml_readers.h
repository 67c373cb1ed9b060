// Key readers over parsed TOML that every configuration reader of this folder shares. A value
// of the wrong TOML type fails with toml11's own error, never with a fallback; our own checks
// throw std::runtime_error with the message the caller gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace MorvexV4 {

[[noreturn]] void config_fail(const std::string& message);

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
