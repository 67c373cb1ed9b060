// Stand-in for the save-state menu image. Delete when the savestate owner's menu image lands.
#include "main/placeholders/savestate_menu.h"

int psx_savestate_menu_set_state(int, int slot) { return slot < 0 ? 0 : slot > 11 ? 11 : slot; }
