/*
 * Runs the display menu as a loop of blocking dialogs, where the index of the pressed button
 * selects the action or the stored value. Each submenu turns that index into text through tables
 * in button order, writes it into the shared port settings and then saves. Indexes outside the
 * offered choices, including Cancel, change nothing. Screen mode and image fit act at once, while
 * the other choices wait for the next launch.
 */
#include "main/frontend/menus.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "config/brindle_port.h"
#include "config/host_keymap.h"
#include "config/keybinds.h"
#include "main/frontend/frontend_settings.h"
#include "main/frontend/host_osd.h"
#include "main/frontend/host_ui.h"
#include "main/frontend/present_reports.h"
#include "main/frontend/present_speed.h"
#include "main/frontend/present_window.h"
#include "main/frontend/shell_links.h"
#include "platform/sdl_compat.h"
#include "runtime/exec/env_switch.h"

namespace {

void set(const char* key, const std::string& value) { brindle_port_settings().values[key] = value; }

// Reads the environment switch and not the stored "fill" value, so the menu text follows the
// environment.
bool fill_screen_on() { return env_switch_is_one("PS1_BRINDLE_FILL_SCREEN"); }

void resolution_box() {
    int i = brindle_dialog("Resolution preset", "Choose render resolution and presentation ratio. Applies next launch.",
                           {"1080p 16:9", "1440p 16:9", "1440p 21:9", "4K 16:9", "Cancel"});
    if (i < 0 || i > 3) return;
    // These tables run in step with the buttons. Index 2 stores 1440p with 3440 by 1440 and 21:9;
    // index 1 shares the preset name but stores a width of 2560 and 16:9.
    static const char* const kRes[] = {"1080p", "1440p", "1440p", "4k"};
    static const int kW[] = {1920, 2560, 3440, 3840}, kH[] = {1080, 1440, 1440, 2160};
    set("resolution", kRes[i]);
    set("width", std::to_string(kW[i]));
    set("height", std::to_string(kH[i]));
    set("aspect", i == 2 ? "21:9" : "16:9");
    g_shell_links.port_environment();
    brindle_saved(true);
}

void screen_mode_box() {
    int i = brindle_dialog("Screen mode", "Choose screen mode",
                           {"Windowed", "Borderless fullscreen", "Exclusive fullscreen", "Cancel"});
    if (i < 0 || i > 2) return;
    // The window is switched first, so a refused mode shows SDL's error and leaves the settings as
    // they were. The index itself is the stored mode number, so reordering the buttons would
    // change its meaning.
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, i) != 0) {
        brindle_notice(psx_sdl_error());
        return;
    }
    g_settings.fullscreen = i;
    set("fullscreen", std::to_string(i));
    brindle_quiet_save();
}

void image_fit_box() {
    int i = brindle_dialog("Image fit",
                           "Fill Screen covers the full window and can stretch the picture.\nAspect fit preserves "
                           "the selected presentation ratio.\nThese choices apply immediately.",
                           {"Fill Screen", "Original proportions", "Fit 16:9", "Fit 21:9", "Cancel"});
    if (i < 0 || i > 3) return;
    static const char* const kAspect[] = {"", "native", "16:9", "21:9"};
    set("fill", i == 0 ? "1" : "0");
    // Filling the screen leaves the stored aspect alone, so the earlier ratio is kept; the empty
    // first entry is never written.
    if (i > 0) set("aspect", kAspect[i]);
    g_shell_links.port_environment();
    brindle_quiet_save();
}

void refresh_box() {
    int i = brindle_dialog("Refresh rate",
                           "Custom rates require exclusive fullscreen. Unsupported modes fall back to desktop "
                           "refresh. Applies next launch.",
                           {"Desktop", "60 Hz", "120 Hz", "144 Hz", "165 Hz", "180 Hz", "200 Hz", "240 Hz", "Cancel"});
    if (i < 0 || i > 7) return;
    static const int kHz[] = {0, 60, 120, 144, 165, 180, 200, 240};
    set("refresh", std::to_string(kHz[i]));
    // A fixed rate needs exclusive fullscreen, which is mode 2 in screen_mode_box. Desktop stores
    // a rate of 0 and leaves the screen mode as it is.
    if (i > 0) set("fullscreen", "2");
    brindle_saved(true);
}

// Button and value at the same position belong together, so both lists need the same length and
// order.
struct QualityBox {
    const char* title;
    std::vector<std::string> buttons;  // without "Cancel"
    const char* key;
    std::vector<const char*> values;
};

void picture_quality_box() {
    // The order must match the buttons of the dialog below. Stored values are not always the
    // index: xBR is button 2 but stores 3, and Adaptive is button 2 but stores -1.
    static const QualityBox kBoxes[] = {
        {"Antialiasing", {"Off", "FXAA", "FXAA high quality"}, "aa", {"off", "fxaa", "fxaa_hq"}},
        {"Texture filtering", {"Nearest", "Bilinear", "xBR"}, "filter", {"0", "1", "3"}},
        {"VSync", {"Off", "On", "Adaptive"}, "vsync", {"0", "1", "-1"}},
        {"Color style", {"Neutral", "Crisp and vibrant"}, "style", {"neutral", "vibrant"}},
        {"Bloom", {"Off", "Subtle", "Medium"}, "bloom", {"0", "0.1", "0.25"}},
    };
    int b = brindle_dialog("Picture quality", "These settings apply next launch.",
                           {"Antialiasing", "Texture filtering", "VSync", "Color style", "Bloom", "Back"});
    if (b < 0 || b > 4) return;
    const QualityBox& box = kBoxes[b];
    std::vector<std::string> buttons = box.buttons;
    buttons.push_back("Cancel");
    int i = brindle_dialog(box.title, "Choose", buttons);
    // Cancel is added after the choices, so its index equals the number of values: for VSync that
    // is 3, which this test turns away.
    if (i < 0 || i >= (int)box.values.size()) return;
    set(box.key, box.values[(size_t)i]);
    brindle_saved(true);
}

}  // namespace

void brindle_display_menu(void) {
    for (;;) {
        // Rebuilt on each pass, so the On or Off shown is current after a submenu returns.
        std::string text = std::string("Fill Screen: ") + (fill_screen_on() ? "On" : "Off") +
                           "\nFill Screen stretches the active image to the entire window.\nAspect fit can leave "
                           "bars. Resolution does not change the game camera.";
        int c = brindle_dialog(
            "Display settings", text.c_str(),
            {"Resolution preset", "Screen mode", "Image fit", "Refresh rate", "Picture quality", "Back"});
        switch (c) {
        case 0:
            resolution_box();
            break;
        case 1:
            screen_mode_box();
            break;
        case 2:
            image_fit_box();
            break;
        case 3:
            refresh_box();
            break;
        case 4:
            picture_quality_box();
            break;
        // Back is index 5 and lands here, as does any result that is not a listed case; this is
        // the loop's only exit.
        default:
            return;
        }
    }
}
