/*
 * Reads key=value lines into a map, answers lookups from that map and writes it back to the same
 * file. load has to come before save, since it sets the path. Comment lines and malformed lines
 * are not kept, so a save drops them from the file.
 */
#include "config/brindle_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "platform/file_replace.h"
#include "platform/input_file.h"

BrindlePortConfig brindle_port;

BrindlePortConfig& brindle_port_settings(void) { return brindle_port; }

void BrindlePortConfig::load(const std::string& file_path) {
    // Set before the read, so that save can still write a file that was missing.
    path = file_path;
    values.clear();
    std::string text, error;
    const PsxInputStatus status = psx_input_file_read(file_path.c_str(), 1u << 20, nullptr, &text, &error);
    if (status == PSX_INPUT_MISSING) return;
    if (status != PSX_INPUT_OK) {
        std::fprintf(stderr, "morvex: %s; the port settings keep their defaults\n", error.c_str());
        return;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The split is at the first equals sign, so "a=b=c" stores "b=c" under "a". A repeated key
        // keeps its last value.
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string BrindlePortConfig::get(const std::string& key, const std::string& fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
}

int BrindlePortConfig::number(const std::string& key, int fallback) const {
    std::string v = get(key, "");
    if (v.empty()) return fallback;
    const char* s = v.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    long n = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || errno == ERANGE) return fallback;
    if (n < -1 || n > 32767) return fallback;
    return (int)n;
}

bool BrindlePortConfig::save() const {
    if (path.empty()) return false;
    std::string text = "# Corvale native port settings\n";
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    std::string bak = path + ".bak";
    return psx_file_replace_keep_backup(path.c_str(), bak.c_str(), text.data(), text.size(), nullptr, 0) == 0;
}
