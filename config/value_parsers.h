// Text-to-value readers shared by the project file and the user's settings file, so that both
// accept exactly the same spellings for the same setting. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

// Internal-resolution values: 1 native, -1 follow the display, 2..8640 output lines.
struct PsxIrPreset {
    const char* key;    // lower case, matched without regard to ASCII case
    const char* label;  // for menus
    int32_t value;
};
inline constexpr int kPsxIrPresetCount = 8;
extern const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount];
// The preset whose value is `lines`, or null: how the frontend's menus name a setting.
const PsxIrPreset* psx_ir_preset_for(int32_t lines);

// A preset key or a plain decimal count of lines (2..8640, leading zeros allowed, nothing else).
// True with *out written; false with *out untouched, also for a null text.
bool psx_ir_parse(const char* text, int32_t* out);

namespace MorvexV4 {

inline constexpr int32_t kPadModeAnalog = 1;
inline constexpr int32_t kPadModeDigital = 2;

// C rules for an unsigned base-16 conversion (leading blanks, a sign, an optional 0x, trailing
// text ignored); the value must fit in 32 bits and a minus negates it modulo 2^32. Throws
// std::runtime_error "config field '<label>': expected hex string, got '<text>' (<why>)".
uint32_t parse_hex(const std::string& text, const std::string& label);

// "W:H" with each part 1..99, kept as written (8:6 stays 8 and 6), no narrower than 4:3 and no
// wider than 32:9. Each part may carry leading blanks and a sign, nothing after it. True with
// both written; false with neither written.
bool parse_aspect_ratio(const std::string& text, int32_t* w, int32_t* h);

// "analog" 1, "digital" 2 (any case); "hybrid" throws std::runtime_error; anything else gives
// the fallback.
int32_t pad_mode_from_string(const std::string& text, int32_t fallback);

}  // namespace MorvexV4
