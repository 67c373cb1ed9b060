#include "main/shell/bezel.h"

#include <cstdio>
#include <string>

#include <stb_image.h>

#include "config/host_paths.h"
#include "platform/input_file.h"
#include "render/gl/gl_renderer.h"

namespace {

// An uncompressed 4096 x 4096 picture, with room to spare: artwork a window shows is far smaller.
constexpr uint64_t kBezelFileMaxBytes = 96u << 20;

}  // namespace

int bezel_load(const std::string& exe_dir, const std::string& configured) {
    const std::string path = MorvexV4::host_resolve(exe_dir, configured).string();
    std::string bytes, why;
    const PsxInputStatus status = psx_input_file_read(path.c_str(), kBezelFileMaxBytes, nullptr, &bytes, &why);
    if (status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE) {
        std::printf("morvex: bezel artwork not loaded: %s\n", why.c_str());
        return 0;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int w = 0, h = 0, channels = 0;
    // The size first: a picture's header can claim sides no decoder should be asked to allocate.
    const bool sized = !bytes.empty() &&
                       stbi_info_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels) &&
                       w > 0 && h > 0 && w <= BEZEL_MAX_SIDE && h <= BEZEL_MAX_SIDE;
    unsigned char* rgba =
        sized ? stbi_load_from_memory(data, static_cast<int>(bytes.size()), &w, &h, &channels, 4) : nullptr;
    if (!rgba) {
        std::printf("morvex: bezel artwork not loaded: %s\n", path.c_str());
        return 0;
    }
    gl_renderer_set_bezel(rgba, w, h);
    stbi_image_free(rgba);
    std::printf("morvex: bezel artwork %dx%d from %s\n", w, h, path.c_str());
    return 1;
}
