#include "config/toml_readers.h"

#include <stdexcept>

#include "config/host_paths.h"
#include "config/value_parsers.h"

namespace MorvexV4 {

void config_fail(const std::string& message) { throw std::runtime_error(message); }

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
  for (const toml::value& item : toml::find(table, key).as_array()) out.push_back(parse_hex(item.as_string().str, label));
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
