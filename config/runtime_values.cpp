/*
 * Looks up single keys in a toml11 table: the bool and string readers leave *out alone when the
 * key is absent, whereas int_in_range needs the key present, so its callers test contains() first.
 */
#include "config/runtime_values.h"

#include <fmt/format.h>

#include "config/toml_readers.h"

namespace MorvexV4 {

bool read_bool(const toml::value& table, const char* key, bool* out) {
    if (!table.contains(key)) return false;
    *out = toml::find<bool>(table, key);
    return true;
}

bool read_string(const toml::value& table, const char* key, std::string* out) {
    if (!table.contains(key)) return false;
    *out = toml::find<std::string>(table, key);
    return true;
}

int64_t int_in_range(const toml::value& table, const char* key, int64_t lo, int64_t hi, const std::string& message) {
    int64_t v = toml::find<toml::integer>(table, key);
    // Both bounds themselves pass.
    if (v < lo || v > hi) config_fail(fmt::format(fmt::runtime(message), v));
    return v;
}

}  // namespace MorvexV4
