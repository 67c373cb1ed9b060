// A hidden OpenGL window shared by the renderer tests, and bring-up at a chosen scale.
#pragma once

#include <string>

// The hidden window (made on first use); null when no display or no OpenGL.
struct SDL_Window;
SDL_Window* gl_test_window();
// Tears the renderer down and brings it up again at `scale`; returns init's answer and, when
// `log` is given, what it printed.
int gl_test_bring_up(int scale, std::string* log = nullptr);
