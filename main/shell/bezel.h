// Bezel artwork around the picture (OpenGL presentation only): a picture file named by the
// settings or a mod, decoded to RGBA and handed to the renderer.
#pragma once

#include <string>

// Largest side accepted; larger pictures are refused before they are decoded.
inline constexpr int BEZEL_MAX_SIDE = 16384;

// Resolves `configured` against `exe_dir`, decodes it and hands it to the renderer with its
// line; a missing, empty, unreadable, undecodable or oversized file gives the "not loaded" line.
// 1 loaded, 0 not.
int bezel_load(const std::string& exe_dir, const std::string& configured);
