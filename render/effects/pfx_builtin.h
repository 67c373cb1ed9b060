// The built-in post-effect shaders and presets. Not for callers outside render/effects (the
// shaders are reached through pfx_builtin_shader).
#pragma once

// The text of the preset "bloom", "fxaa" or "fxaa_hq", or null.
const char* pfx_builtin_preset(const char* name);
