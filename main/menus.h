// In-game settings menus: trees of blocking message boxes that write brindle-port.ini.
#pragma once

void brindle_display_menu(void);
void brindle_controller_menu(void);
