/*
 * Copies settings with a non-empty value into environment variables by walking a fixed table, then
 * handles two values that need their own rule: a shader path built from the style name, and a
 * fill-screen default. The original-test switch is read once up front and holds for both the table
 * walk and the shader step. A small reader for numeric variables sits beside it.
 */
#include "main/shell/port_environment.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/brindle_port.h"
#include "config/game_options.h"
#include "config/host_keymap.h"
#include "config/host_paths.h"
#include "config/user_settings.h"
#include "platform/process.h"
#include "runtime/exec/env_switch.h"
#include "runtime/exec/env_table.h"

namespace {

struct PortExport {
    const char* key;
    const char* variable;
    bool original;  // still exported under PS1_BRINDLE_TEST_ORIGINAL
};

constexpr PortExport kExports[] = {
    {"fill", "PS1_BRINDLE_FILL_SCREEN", true},
    {"aspect", "PS1_BRINDLE_OUTPUT_ASPECT", true},
    {"width", "PS1_BRINDLE_WINDOW_WIDTH", true},
    {"height", "PS1_BRINDLE_WINDOW_HEIGHT", true},
    {"refresh", "PS1_BRINDLE_REFRESH_HZ", true},
    {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},
    {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},
    {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},
    {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},
    {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};

}  // namespace

void brindle_port_environment(void) {
    const bool original = env_switch_is_one("PS1_BRINDLE_TEST_ORIGINAL");
    for (const PortExport& e : kExports) {
        if (original && !e.original) continue;
        const std::string value = brindle_port_settings().get(e.key, "");
        // A missing or blank key is skipped, so the variable keeps whatever it held before.
        if (!value.empty()) psx_env_set(e.variable, value.c_str());
    }
    if (!original) {
        const std::string style = brindle_port_settings().get("style", "");
        if (style == "vibrant" || style == "neutral") {
            const std::filesystem::path shader =
                std::filesystem::path(brindle_port_settings().path).parent_path() / "brindle-postfx" / (style + ".pfx");
            psx_env_set("PSX_POST_SHADER", shader.string().c_str());
        }
    }
    // Has to follow the table: a "fill" value exported there, or one already in the environment,
    // must win over this default.
    if (!env_get("PS1_BRINDLE_FILL_SCREEN")) psx_env_set("PS1_BRINDLE_FILL_SCREEN", "1");
}

uint32_t read_env_unsigned(const char* name, uint32_t fallback) {
    const char* v = env_get(name);
    if (!v || !*v) return fallback;
    // Base 0 lets the prefix choose the notation: "0x10" gives 16 and "010" gives 8. Text with no
    // leading number gives 0, not the fallback.
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
}
