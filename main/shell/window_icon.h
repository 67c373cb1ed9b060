// The window's icon, loaded at run time from "morvex.png" shipped beside the program (or in an
// "assets" folder there). No icon file, or one that cannot be read or decoded, leaves the
// system's default icon without a word.
#pragma once

#include <string>

struct SDL_Window;

// The icon file found by the first call (empty when none); later calls return the same text
// whatever their argument. argv0 may be null.
const char* psx_window_icon_path(const char* argv0);
// Sets the icon on the window (null: nothing happens).
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// The first icon candidate under `base` that is a regular file: base/assets, base, then
// base/../assets; empty when none is.
std::string window_icon_find_in(const std::string& base);
// Forgets the cached search (tests).
void window_icon_reset_for_test(void);
