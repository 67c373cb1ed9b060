// Mod frame hooks: functions mods register, run in registration order once per vertical blank
// by the host frame. Main (emulation) thread only.
#pragma once

typedef void (*ModFrameHook)(void);
void mod_frame_hooks_run(void);
int mod_frame_hook_count(void);
// Forgets every hook (tests).
void mod_frame_hooks_clear(void);

extern "C" {
// Mods reach it by its C name; a null hook is ignored.
void mod_register_frame_hook(ModFrameHook hook);
}
