// Cue sheets and the choice of which file to mount for a disc path the player picked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace MorvexV4 {

struct CueFileRef {
    std::string name;            // as written in the sheet
    std::filesystem::path path;  // resolved next to the sheet
    bool is_binary = false;
    bool exists = false;  // exists and is not a directory
};

struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    size_t file_index = 0;  // FILE entry in force at INDEX 01
    uint32_t index01 = 0;   // sectors from the start of the file
    uint32_t index00 = 0;
    bool has_index00 = false;
    uint32_t pregap = 0;  // PREGAP sectors (not stored in any file)
    uint32_t postgap = 0;
    uint32_t sector_size = 0;  // 2352, 2048, 2336, or 0 when the mode declares none
};

struct CueSheet {
    bool opened = false;
    std::string read_error;  // why a sheet that is there was not opened, naming it; else empty
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    // Opened, names a FILE, and every FILE is BINARY and exists.
    bool usable() const;
    bool has_non_binary_file() const;
    // FILE of the first data track, when that names an existing entry; else 0.
    size_t data_file_index() const;
};

struct DiscPathResolution {
    std::filesystem::path requested;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool cue_mounted = false;
    bool owning_cue_used = false;
    bool fell_back = false;
    std::string message;  // one sentence for the player, or empty
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

// Backslashes are separators; a name that does not exist as written is looked up
// again in its folder without regard to case.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_dir, const std::string& name);

// ext includes the dot (".cue"); compared after ASCII upper-casing.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

DiscPathResolution resolve_disc_path(const std::filesystem::path& chosen);

}  // namespace MorvexV4

// ASCII letters upper-cased, other bytes kept: disc and file names compare without regard to case.
std::string upper_ascii(std::string s);
std::filesystem::path absolute_or_self(const std::filesystem::path& path);
std::filesystem::path find_owning_cue(const std::filesystem::path& track_file);
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);
