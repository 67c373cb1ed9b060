// brindle-port.ini: the port's own key=value settings beside the executable (window size,
// output aspect, filters, per-player input assignments and button maps). Which keys exist is
// up to the code that reads them; this module only keeps the map and the file.
#pragma once

#include <map>
#include <string>

struct BrindlePortConfig {
    std::string path;                           // set by load, used by save
    std::map<std::string, std::string> values;  // byte-wise key order, one value per key

    // Sets `path`, empties `values` and reads the file. A missing or unreadable file leaves
    // the map empty; malformed lines are skipped. Keys and values are not trimmed.
    void load(const std::string& file_path);
    // The key's value when present (even when empty), else `fallback`.
    std::string get(const std::string& key, const std::string& fallback) const;
    // The value as a whole base-10 number in -1..32767 (leading blanks and a sign allowed),
    // else `fallback`.
    int number(const std::string& key, int fallback) const;
    // Writes the header line and every entry in key order. The file holds the old or the new
    // contents at every moment, and afterwards "<path>.bak" holds the old ones. False when
    // nothing was replaced: file and backup are then unchanged.
    bool save() const;
};

// The one instance, loaded by the start-up sequence from the executable's folder.
extern BrindlePortConfig brindle_port;
// The same instance, for the frontend and the shell, which reach it through this call so that
// the settings stay the configuration's to own.
BrindlePortConfig& brindle_port_settings(void);
