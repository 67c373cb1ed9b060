// Game options: up to 32 guest RAM fields of 1 or 2 bytes (listed in game_options.toml) whose
// values persist across runs in a per-game options file of name=value lines. The values are
// read once when the options are armed, offered back to the guest's stores to those fields,
// and written at process exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MorvexV4 {

struct GameOption {
    std::string name;
    uint32_t addr;
    uint32_t size;           // 1 or 2 bytes, little-endian
    uint32_t init_store_pc;  // guest address of the store of the field's initial value; 0 none
    bool has_range;          // "max" was given
    int64_t min;
    int64_t max;
};

struct GameOptions {
    std::vector<GameOption> options;  // file order
};

// Reads game_options.toml. An empty path or a missing file gives no options; any fault is a
// std::runtime_error (or the TOML library's error) with its message.
GameOptions load_game_options(const std::string& path);

}  // namespace MorvexV4

inline constexpr int GAME_OPTIONS_MAX = 32;
inline constexpr size_t GAME_OPTIONS_PATH_MAX = 1023;

// Arms the first min(count, 32) options and reads the options file. Null bounds arrays mean
// no bounds. A null path, a count of 0 or less, or a path over 1,023 bytes arms nothing.
// Returns the number armed.
int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* vmin, const int32_t* vmax, int count);
// The value a guest store of `value` to `address` should write: the persisted value of the
// option at that physical address when the file gave one, else `value`.
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
// Writes the current guest values of the armed options. Writes nothing before the guest has
// run, nor when every value is 0 and no file was read. The old file stays whole on failure.
void game_options_save_now(void);
// The whole state as one JSON object; returns the length of the complete text (more than
// `capacity` when it was cut).
int game_options_debug_json(char* buf, size_t capacity);
