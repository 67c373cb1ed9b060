/*
 * Looks for the icon file once, keeps the resulting path for the rest of the run, and decodes the
 * file into RGBA pixels each time an icon is applied to a window. The search picks one base folder
 * first and then tries the candidates under that folder alone. Every failure ends in an empty
 * value that the next step takes as a reason to stop.
 */
#include "main/shell/window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <stb_image.h>

#include "platform/exe_path.h"
#include "platform/input_file.h"
#include "platform/sdl_compat.h"
#include "runtime/exec/env_table.h"

namespace fs = std::filesystem;

namespace {

std::string s_icon_path;
bool s_icon_searched = false;

// Uses the error-code form of absolute(), so a failure yields an empty string instead of an
// exception and the caller moves on to its next source.
std::string parent_of_absolute(const char* path) {
    if (!path || !*path) return std::string();
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return std::string();
    return abs.parent_path().string();
}

std::string icon_base_folder(const char* argv0) {
    if (!psx_host_exe_path().empty()) return psx_host_exe_dir();
    // APPIMAGE names the image file itself, so this is the folder the user keeps it in, not the
    // temporary mount.
    const std::string appimage = parent_of_absolute(env_get("APPIMAGE"));
    if (!appimage.empty()) return appimage;
    const std::string beside_argv0 = parent_of_absolute(argv0);
    if (!beside_argv0.empty()) return beside_argv0;
    const std::string sdl_base = psx_sdl_base_path();
    if (!sdl_base.empty()) return sdl_base;
    return fs::path(".").string();
}

// The whole file, or nothing when it is no regular file of at most 16 MiB or cannot be read in full.
std::vector<unsigned char> read_whole(const char* path) {
    std::vector<unsigned char> bytes;
    std::FILE* f = psx_input_file_open(path, 16u << 20, nullptr, nullptr, nullptr);
    if (!f) return bytes;
    // Stays -1 when the seek fails, which skips the read below.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<size_t>(size));
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    std::fclose(f);
    return bytes;
}

}  // namespace

std::string window_icon_find_in(const std::string& base) {
    const fs::path b(base);
    const fs::path candidates[] = {b / "assets" / "morvex.png", b / "morvex.png", b / ".." / "assets" / "morvex.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c.string();
    }
    return std::string();
}

const char* psx_window_icon_path(const char* argv0) {
    if (!s_icon_searched) {
        // Set before the search, so an unsuccessful one is not repeated either.
        s_icon_searched = true;
        s_icon_path = window_icon_find_in(icon_base_folder(argv0));
    }
    return s_icon_path.c_str();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const char* path = psx_window_icon_path(argv0);
    if (!*path) return;
    const std::vector<unsigned char> bytes = read_whole(path);
    if (bytes.empty()) return;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds. The size fits an int because the file is
    // capped at 16 MiB.
    unsigned char* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (rgba && w > 0 && h > 0) psx_sdl_set_window_icon_rgba(window, rgba, w, h);
    stbi_image_free(rgba);
}

void window_icon_reset_for_test(void) {
    s_icon_path.clear();
    s_icon_searched = false;
}
