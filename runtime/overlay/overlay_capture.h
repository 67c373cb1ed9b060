// Overlay capture: the additive store of executed overlay code and its durable history, and
// autocapture, which asks the code provider for a compiler run.
#pragma once

#include <cstdint>

int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int flag);
void overlay_capture_configure_history(int on, const char* persist_dir, const char* game_id);
void overlay_autocapture_set_enabled(int flag);
