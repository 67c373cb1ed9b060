// Which renderer backend the GPU uses, and the video settings turned into calls on the
// presentation and renderer modules, with the video area's environment switches read last.
#pragma once

// The renderers a player can ask for (the values of g_settings.video_renderer).
enum { RENDERER_SOFTWARE = 0, RENDERER_OPENGL = 1, RENDERER_VULKAN = 2 };

// Installs the GPU backend of a renderer kind: OpenGL or Vulkan when its table is available
// (a Vulkan table would run as the OpenGL kind; printing its line), else the software
// rasteriser with the fallback line.
void renderer_install(int kind);

// Renderer choice before gpu_init: OpenGL for the hidden-context mode, Vulkan requests become
// OpenGL, software when headless; installs the backend and prints the request line. Reads the
// port settings' fullscreen mode. With netplay the session's renderer branch runs instead; 1 when
// the mods' netplay profile refuses the renderer as asked, before any Vulkan request becomes
// OpenGL (reported), else 0.
int choose_renderer(int netplay);

// Video application after gpu_init, in its fixed order (scale, filters, precision, threads,
// scanlines, aspect, screen-colour model) with its report lines.
// With netplay the session decides the scale.
void apply_video_settings(int netplay);
