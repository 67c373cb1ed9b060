// Field-of-view scale of the projection from the project file's [video] fov_scale.
#pragma once

#include <string>

// Returns the scale, in (0, 8]; 1.0 (faithful) when the key is absent or unusable, with a
// line on stderr when it was present but unusable or the file could not be read. Never throws.
double psx_projection_scale_load_config(const std::string& path);
