// Stand-in for the high-definition texture replacement: what the host bring-up asks of it (set-up
// from a folder, the four report values). Nothing is replaced or dumped; a set-up request is
// refused with a reason. Delete when content replacement lands.
#pragma once

#include <cstddef>

// 1 configured; 0 with the reason in `error` (at most error_size - 1 characters).
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
void gpu_hd_textures_get_diag(int* active, int* replacements, int* dump, size_t* replacement_count);
