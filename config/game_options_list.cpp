// The TOML list of game options. Kept apart from the armed state, which reaches guest memory:
// a narrow link of the TOML readers must not pull the machine in.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/game_options.h"
#include "config/toml_readers.h"

namespace MorvexV4 {

namespace {

constexpr uint64_t kGameOptionsMaxBytes = 1u << 20;

}  // namespace

GameOptions load_game_options(const std::string& path) {
    GameOptions out;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return out;
    const toml::value root = toml_parse_file(path, path, kGameOptionsMaxBytes);
    if (!toml_has(root, "option")) return out;
    for (const toml::value& t : toml::find(root, "option").as_array()) {
        GameOption o{};
        o.name = toml::find<std::string>(t, "name");
        o.addr = toml_hex(t, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        int64_t size = toml::find<int64_t>(t, "size");
        if (size != 1 && size != 2)
            config_fail(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
        o.size = (uint32_t)size;
        if (toml_has(t, "init_store_pc"))
            o.init_store_pc = toml_hex(t, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
        if (toml_has(t, "max")) {
            o.max = toml::find<int64_t>(t, "max");
            o.min = toml_has(t, "min") ? toml::find<int64_t>(t, "min") : 0;
            if (o.max < o.min) config_fail(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
            o.has_range = true;
        }
        out.options.push_back(o);
    }
    return out;
}

}  // namespace MorvexV4
