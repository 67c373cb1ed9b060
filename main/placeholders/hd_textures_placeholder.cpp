// Stand-in for the high-definition texture replacement. Delete when content replacement lands.
#include "main/placeholders/hd_textures_placeholder.h"

#include <cstdio>

int gpu_hd_textures_configure(const char*, int, int, char* error, size_t error_size) {
    if (error && error_size) std::snprintf(error, error_size, "texture replacement is not part of this build");
    return 0;
}

void gpu_hd_textures_get_diag(int* active, int* replacements, int* dump, size_t* replacement_count) {
    *active = 0;
    *replacements = 0;
    *dump = 0;
    *replacement_count = 0;
}
