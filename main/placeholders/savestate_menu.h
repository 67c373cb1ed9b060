// Stand-in for the save-state menu image: stores nothing, answers the clamped slot.
// Delete when the savestate owner's menu image lands.
#pragma once

extern "C" int psx_savestate_menu_set_state(int open, int slot);
