// Optional-key readers of the run-time blocks: each reads a key only when its table holds it.
// Not for callers outside config/.
#pragma once

#include <cstdint>
#include <string>

#include <toml.hpp>

namespace MorvexV4 {

// True when the key was present (and *out set); toml11's type error for another TOML type.
bool read_bool(const toml::value& table, const char* key, bool* out);
bool read_string(const toml::value& table, const char* key, std::string* out);

// The key's integer, checked in 64 bits before any narrowing; outside lo..hi fails with the
// message, its "{}" replaced by the value as read.
int64_t int_in_range(const toml::value& table, const char* key, int64_t lo, int64_t hi, const std::string& message);

}  // namespace MorvexV4
