// Which renderer backend the GPU uses, and the video settings turned into calls on the
// presentation and renderer modules, with the video area's environment switches read last.
#pragma once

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
