// In-game settings menus: trees of blocking message boxes that write brindle-port.ini.
#pragma once

#include <string>

void brindle_display_menu(void);
void brindle_controller_menu(void);
// The capture of one gamepad input for a binding: SDL's name of the first button pressed (or
// axis pushed beyond 18,000, with its sign) after everything was released; empty when
// cancelled, timed out after 15 s or the pad went away. `pad` is the player's gamepad.
std::string controller_capture_input(struct PsxSdlGamepad* pad, const char* name);
