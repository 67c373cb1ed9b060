/*
 * Fetches one number from the project file and turns any failure into a warning and the value 1.0.
 * The inner reader throws for whatever it cannot use, and the public function catches it, so parse
 * errors, wrong types and bad ranges share one path. An absent table or key returns 1.0 without a
 * message.
 */
#include "config/projection_scale.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <toml.hpp>

#include "config/toml_readers.h"

namespace {

constexpr uint64_t kProjectFileMaxBytes = 4u << 20;  // as the project file's own reader

double read_scale(const std::string& path) {
    const toml::value root = MorvexV4::toml_parse_file(path, path, kProjectFileMaxBytes);
    const auto& top = root.as_table();
    const auto video = top.find("video");
    if (video == top.end()) return 1.0;
    const auto& table = video->second.as_table();
    const auto key = table.find("fov_scale");
    if (key == table.end()) return 1.0;
    double v;
    if (key->second.is_integer())
        v = (double)key->second.as_integer();
    else if (key->second.is_floating())
        v = key->second.as_floating();
    else
        throw std::runtime_error("must be a number");
    // Written as a negated comparison, the first test also rejects NaN. 8.0 itself is accepted.
    if (!(v > 0.0) || !std::isfinite(v) || v > 8.0) throw std::runtime_error("must be > 0 and <= 8");
    return v;
}

}  // namespace

double psx_projection_scale_load_config(const std::string& path) {
    try {
        return read_scale(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvex: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "morvex: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", "unknown error");
    }
    return 1.0;
}
