// One disc image (cue sheet, CHD, or a single raw or cooked image) as a flat run of CD
// sectors by LBA, with its tracks, sector reads and the ISO9660 volume on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

struct ChdFile;

namespace PS1 {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // first LBA of the track, at or before start_lba
};

struct BinSegment {
    std::string path;
    std::ifstream stream;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2352-byte sectors; else 2048
};

struct BinSpan {
    uint32_t lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;  // -1: virtual, reads as zeros
    uint32_t file_sector = 0;
};

enum CHDTrackMode : uint32_t {
    CHD_MODE1 = 0,
    CHD_MODE1_RAW = 1,
    CHD_MODE2 = 2,
    CHD_MODE2_FORM1 = 3,
    CHD_MODE2_FORM2 = 4,
    CHD_MODE2_FORM_MIX = 5,
    CHD_MODE2_RAW = 6,
    CHD_AUDIO = 7,
};

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t chd_frame = 0;
    CHDTrackMode mode = CHD_MODE1;
    bool has_data = false;  // false: a pregap the CHD does not store
};

struct CHDState {
    ChdFile* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_sectors = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;

    CHDState() = default;
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;
    ~CHDState();
};

struct ISOFileEntry {
    std::string name;  // identifier up to the first ';'
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

// One raw sector of an open CHD. For tracks stored without the sync and header, the raw
// sector is rebuilt where that is possible without guessing (Mode 1 and whole Mode 2
// bodies); otherwise the read fails.
bool read_chd_raw(CHDState& chd, uint32_t lba, uint8_t* out2352, CHDTrackMode* mode);

// The 2048 user bytes of a CHD sector, wherever the track's mode stores them.
bool read_chd_user(CHDState& chd, uint32_t lba, uint8_t* out2048);

bool stored_file_is_raw(std::ifstream& stream, uint64_t file_size, int64_t declared_sector_size, bool* raw);

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }

    uint32_t GetSectorCount() const;
    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    const BinSpan* SpanForLBA(uint32_t lba) const;

    bool ReadSector(uint32_t lba, uint8_t* buf2048);
    bool ReadRawSector(uint32_t lba, uint8_t* buf2352);

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    void GetRootDirectory(uint32_t* lba, uint32_t* size) const;
    bool ParseVolumeDescriptor();

    // Why the last Open failed, in words naming the file, when the image is there but cannot be
    // used: a CHD it cannot decode, a folder or an empty file, a track file or data track cut
    // short of what its cue sheet or its ISO9660 volume says. Empty otherwise.
    const std::string& GetOpenError() const { return open_error; }

    static bool FirstFileIsRaw(const std::string& path, bool* raw);

    // ISO9660 lookup: the root and one directory level below it.
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& dir);
    bool FindFile(const std::string& path, ISOFileEntry* entry);
    uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t capacity);
    uint32_t GetFileSize(const std::string& path);
    static bool ParseDirectoryRecord(const uint8_t* record, size_t available, ISOFileEntry* entry);
    static uint32_t Read733(const uint8_t* field);

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_directory[2] = {0, 0};  // extent LBA, size in bytes
    uint32_t volume_sectors = 0;          // the volume space size its descriptor gives
    std::vector<CDTrack> tracks;
    std::vector<std::unique_ptr<BinSegment>> segments;
    std::vector<BinSpan> spans;
    uint32_t sector_count = 0;
    std::unique_ptr<CHDState> chd;

private:
    bool OpenImage(const std::string& path, bool cue);
    bool OpenChd(const std::string& path);
    const CDTrack* FindTrack(int track) const;

    std::string open_error;
};

}  // namespace PS1
