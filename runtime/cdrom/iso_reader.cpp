/*
 * Turns a path into a flat run of sectors addressed by LBA and serves reads from it. Open resets
 * the reader, then sends a CHD to its own branch and a cue sheet or plain image to OpenImage,
 * which opens the files as segments and lays them out as spans, with virtual spans for gaps that
 * no file stores. A read finds the span for its LBA, then seeks in that span's segment, or goes to
 * the CHD state when there is one. Segments, spans and tracks are valid together and Close drops
 * them together, while the error text outlives Close.
 */
#include "runtime/cdrom/iso_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/input_file.h"
#include "runtime/cdrom/chd.h"
#include "runtime/cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace PS1 {

namespace {

// A CD image with all its audio is below 1 GB.
constexpr uint64_t kImageMaxBytes = 4ull << 30;

// False, with the reason naming the file, for a pipe, a device or a file too large for a disc: an
// open of the first would wait for a writer for ever, a read of the second would never end.
bool regular_image(const std::string& path, std::string* why) {
    PsxInputStatus status = PSX_INPUT_OK;
    std::FILE* f = psx_input_file_open(path.c_str(), kImageMaxBytes, nullptr, &status, why);
    if (f) std::fclose(f);
    // Only these two verdicts reject the path. Other failures, such as a file that cannot be
    // opened, pass with the reason cleared, so the caller's own open reports them.
    if (status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE) return false;
    why->clear();
    return true;
}

const uint8_t k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Size of an open stream, or -1.
int64_t stream_size(std::ifstream& s) {
    // A failed or short read leaves state bits that would make the seek fail, so they are cleared
    // first. The stream is left at its end, and readers must seek before they read.
    s.clear();
    s.seekg(0, std::ios::end);
    std::streamoff end = s.tellg();
    s.clear();
    if (end < 0) return -1;
    return int64_t(end);
}

// Sector size declared for file i by the cue's tracks: 0 none, -1 conflicting.
int64_t declared_size_for_file(const MorvexV4::CueSheet& sheet, size_t file) {
    int64_t size = 0;
    for (const MorvexV4::CueTrackRef& t : sheet.tracks) {
        // Tracks without a declared size do not count as a conflict. Tracks of 2352, 0 and 2352
        // give 2352, while 2352 and 2048 in one file give -1.
        if (t.file_index != file || t.sector_size == 0) continue;
        if (size == 0)
            size = t.sector_size;
        else if (size != int64_t(t.sector_size))
            return -1;
    }
    return size;
}

// Reads exactly n bytes or fails. Clearing the state on each way out keeps one read past the end
// from failing every later read on the stream. After a failure dst may hold part of the data.
bool read_at(std::ifstream& s, uint64_t offset, uint8_t* dst, size_t n) {
    s.clear();
    s.seekg(std::streamoff(offset), std::ios::beg);
    if (!s) {
        s.clear();
        return false;
    }
    s.read(reinterpret_cast<char*>(dst), std::streamsize(n));
    bool ok = s.gcount() == std::streamsize(n);
    s.clear();
    return ok;
}

}  // namespace

// Decides between 2352-byte and 2048-byte sectors. A size declared by the cue sheet wins. Without
// one, the file counts as raw when it begins with the 12-byte sync pattern. The output is written
// only when the result is true.
bool stored_file_is_raw(std::ifstream& stream, uint64_t file_size, int64_t declared, bool* raw) {
    if (!raw) return false;
    // Conflicting sizes and 2336-byte sectors fit neither layout that the segments support, so the
    // file is refused.
    if (declared == -1 || declared == 2336) return false;
    if (declared == 0) {
        uint8_t head[12];
        stream.clear();
        stream.seekg(0, std::ios::beg);
        stream.read(reinterpret_cast<char*>(head), 12);
        std::streamsize got = stream.gcount();
        stream.clear();
        if (got == 12)
            *raw = std::memcmp(head, k_sync, 12) == 0;
        else
            *raw = file_size % kRawSectorBytes == 0;
        return true;
    }
    *raw = declared == kRawSectorBytes;
    return true;
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Leaves open_error alone on purpose: failure paths set the message and then call Close, and the
// caller reads the message afterwards.
void ISOReader::Close() {
    chd.reset();
    tracks.clear();
    segments.clear();
    spans.clear();
    volume_id.clear();
    bin_path.clear();
    root_directory[0] = root_directory[1] = 0;
    volume_sectors = 0;
    sector_count = 0;
    is_open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    open_error.clear();
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // A path that does not exist fails with an empty open_error, which tells it apart from an
    // image that is there but cannot be used.
    if (ec || !fs::exists(st)) return false;
    if (fs::is_directory(st)) {
        open_error = path + " is a directory";
        return false;
    }
    // A cue sheet is read by its own reader, under the bound of its kind.
    const bool cue = MorvexV4::path_has_extension_ci(path, ".cue");
    if (!cue && !regular_image(path, &open_error)) return false;
    if (MorvexV4::path_has_extension_ci(path, ".chd")) return OpenChd(path);
    return OpenImage(path, MorvexV4::path_has_extension_ci(path, ".cue"));
}

bool ISOReader::OpenImage(const std::string& path, bool cue) {
    MorvexV4::CueSheet sheet;
    std::vector<std::string> files;
    if (cue) {
        // A sheet that cannot be mounted says why: the sheet, the FILE entry as written and its fault.
        const std::string sheet_name = "the cue sheet \"" + fs::path(path).filename().string() + "\"";
        sheet = MorvexV4::parse_cue_sheet(path);
        if (!sheet.opened) {
            open_error = sheet.read_error.empty() ? sheet_name + " could not be read" : sheet.read_error;
            return false;
        }
        if (sheet.files.empty()) {
            open_error = sheet_name + " names no FILE";
            return false;
        }
        for (const MorvexV4::CueFileRef& f : sheet.files) {
            const std::string entry = sheet_name + " names FILE \"" + f.name + "\", ";
            std::error_code ec;
            if (!f.is_binary) {
                open_error = entry + "which is not of type BINARY (only BINARY track files can be mounted)";
            } else if (fs::is_directory(f.path, ec)) {
                open_error = entry + "which is a folder, not a track file";
            } else if (!f.exists) {
                open_error = entry + "which does not exist next to it (" + f.path.string() + ")";
            }
            // open_error was emptied by Open, so text here can only come from this entry. The
            // first faulty FILE ends the mount.
            if (!open_error.empty()) return false;
            files.push_back(f.path.string());
        }
    } else {
        files.push_back(path);
    }

    // A file is never skipped, only opened or fatal. That keeps segments[i] equal to file i of the
    // sheet, which the layout below relies on when it matches file_index.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!regular_image(files[i], &open_error)) {
            Close();
            return false;
        }
        auto seg = std::make_unique<BinSegment>();
        seg->path = files[i];
        seg->stream.open(files[i], std::ios::binary);
        if (!seg->stream.is_open()) {
            open_error = files[i] + " could not be opened";
            Close();
            return false;
        }
        int64_t size = stream_size(seg->stream);
        if (size < 1) {
            std::error_code ec;
            open_error = files[i] + (fs::is_directory(fs::path(files[i]), ec) ? " is a directory" : " is empty");
            Close();
            return false;
        }
        int64_t declared = cue ? declared_size_for_file(sheet, i) : 0;
        bool raw = false;
        if (!stored_file_is_raw(seg->stream, uint64_t(size), declared, &raw)) {
            Close();
            return false;
        }
        // The division drops a partial sector at the end: a raw file of 4800 bytes counts as 2
        // sectors.
        uint64_t n = uint64_t(size) / (raw ? kRawSectorBytes : kUserSectorBytes);
        if (n > UINT32_MAX) {
            Close();
            return false;
        }
        seg->raw = raw;
        seg->sector_count = uint32_t(n);
        segments.push_back(std::move(seg));
    }

    // Lay the files out on the disc; 64-bit arithmetic so hostile sheets cannot wrap it.
    uint64_t cursor = 0;
    // Adds the next run of sectors at the cursor; segment -1 makes it virtual. The narrowing to 32
    // bits may cut a value here, but a cursor beyond 32 bits sets overflow and the whole layout is
    // then discarded.
    auto add_span = [&](uint64_t count, int32_t segment, uint64_t file_sector) {
        if (count == 0) return;
        spans.push_back(BinSpan{uint32_t(cursor), uint32_t(count), segment, uint32_t(file_sector)});
        cursor += count;
    };
    bool overflow = false;
    for (size_t i = 0; i < segments.size() && !overflow; ++i) {
        const uint64_t n = segments[i]->sector_count;
        segments[i]->start_lba = uint32_t(cursor);
        // t is the first sector of this file not yet placed on the disc. Index values count from
        // the start of their file, while the cursor counts from the start of the disc.
        uint64_t t = 0;
        for (size_t k = 0; k < sheet.tracks.size(); ++k) {
            const MorvexV4::CueTrackRef& e = sheet.tracks[k];
            if (e.file_index != i) continue;
            // A track begins at INDEX 00 when it has one, else at INDEX 01. Take a file of 2000
            // sectors whose second track has INDEX 00 at 1000 and INDEX 01 at 1150. Sectors 0 to
            // 999 are placed first, pregap_lba becomes 1000 and start_lba 1150, and the last 1000
            // sectors follow after the loop.
            uint64_t first = e.has_index00 ? e.index00 : e.index01;
            // Clamping to t and n keeps the placed runs in order and inside the file, so
            // out-of-order indexes cannot place a sector twice.
            uint64_t J = std::max(first, t);
            uint64_t m = std::min(J, n);
            // A file that ends before one of its tracks begins was cut short.
            if (first > n && open_error.empty())
                open_error = files[i] + " is cut short: it holds " + std::to_string(n) +
                             " sectors, but its cue sheet starts track " + std::to_string(e.number) + " at sector " +
                             std::to_string(first);
            if (t < m) add_span(m - t, int32_t(i), t);
            uint64_t pregap_lba = cursor;
            // A PREGAP is not in the file, so it takes disc sectors without using file sectors.
            // With INDEX 01 at 1000, no INDEX 00 and a PREGAP of 150, LBA 1000 to 1149 read as
            // zeros and file sector 1000 appears at LBA 1150.
            if (e.pregap) add_span(e.pregap, -1, 0);
            uint64_t start = e.index01 >= m ? cursor + (e.index01 - m) : cursor;
            if (start > UINT32_MAX || cursor > UINT32_MAX) {
                overflow = true;
                break;
            }
            tracks.push_back(CDTrack{e.number, e.audio, uint32_t(start), uint32_t(pregap_lba)});
            // The zeros of a POSTGAP come after the track's own data, so that data must be placed
            // now. It runs to the start of the next track in the same file, or to the end of the
            // file, and t moves there so that it is not placed again.
            if (e.postgap) {
                uint64_t t2 = n;
                for (size_t j = k + 1; j < sheet.tracks.size(); ++j) {
                    if (sheet.tracks[j].file_index != i) continue;
                    const MorvexV4::CueTrackRef& nx = sheet.tracks[j];
                    uint64_t nfirst = nx.has_index00 ? nx.index00 : nx.index01;
                    t2 = std::min(n, std::max(m, nfirst));
                    break;
                }
                if (J < t2) add_span(t2 - m, int32_t(i), m);
                add_span(e.postgap, -1, 0);
                t = t2;
            } else {
                t = m;
            }
            if (cursor > UINT32_MAX) {
                overflow = true;
                break;
            }
        }
        if (t < n) add_span(n - t, int32_t(i), t);
        if (cursor > UINT32_MAX) overflow = true;
    }
    if (overflow || !open_error.empty()) {
        Close();
        return false;
    }
    sector_count = uint32_t(cursor);
    // A plain image has no sheet, and a sheet may name a file but no track. Either way the disc
    // becomes one data track from LBA 0.
    if (sheet.tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    bin_path = files[0];
    // Must be set before the descriptor is parsed, since ReadSector refuses to read while it is
    // false.
    is_open = true;
    // A disc without an ISO9660 volume still opens. Its volume fields stay empty, and a
    // volume_sectors of 0 passes the length check below.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory[0] = root_directory[1] = 0;
        volume_sectors = 0;
    }
    // The data track must hold the whole ISO9660 volume that begins on it.
    const CDTrack& first = tracks.front();
    // The data track ends where the second track's pregap begins. If that is LBA 1000 and the data
    // starts at 0, a volume claiming 1200 sectors is refused.
    const uint32_t end = tracks.size() > 1 ? tracks[1].pregap_lba : sector_count;
    const uint32_t data = !first.audio && end > first.start_lba ? end - first.start_lba : 0;
    if (volume_sectors > data) {
        const BinSpan* span = SpanForLBA(first.start_lba);
        // The path is copied, as Close destroys the segments that the span points into.
        const std::string file = span && span->segment >= 0 ? segments[size_t(span->segment)]->path : files[0];
        open_error = file + " is cut short: its data track holds " + std::to_string(data) +
                     " sectors, but its ISO9660 volume says " + std::to_string(volume_sectors);
        Close();
        return false;
    }
    return true;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    // sector_count is filled only by OpenImage; a CHD keeps its total in its own state.
    return chd ? chd->total_sectors : sector_count;
}

// Looks up by track number, not by position. If a sheet repeats a number, the first such track is
// found.
const CDTrack* ISOReader::FindTrack(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return &t;
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int track) const {
    const CDTrack* t = FindTrack(track);
    // An unknown track gives 0, which is also a valid start, so callers must know that the track
    // exists.
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    const CDTrack* t = FindTrack(track);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    const CDTrack* t = FindTrack(track);
    return t ? t->audio : false;
}

// Subtracting before comparing avoids the overflow that s.lba + s.count could cause near the top
// of the range. For a CHD the result is null, because its spans are kept in CHDState.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& s : spans)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

void ISOReader::GetRootDirectory(uint32_t* lba, uint32_t* size) const {
    if (lba) *lba = root_directory[0];
    if (size) *size = root_directory[1];
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buf) {
    if (!buf || !is_open) return false;
    if (chd) return read_chd_user(*chd, lba, buf);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(buf, 0, kUserSectorBytes);
        return true;
    }
    BinSegment& seg = *segments[size_t(span->segment)];
    uint64_t sector = uint64_t(lba - span->lba) + span->file_sector;
    if (!seg.raw) return read_at(seg.stream, sector * kUserSectorBytes, buf, kUserSectorBytes);
    // Mode 1 sectors keep their user data right after the header, Mode 2 after the subheader.
    uint8_t raw[kRawSectorBytes];
    if (!read_at(seg.stream, sector * kRawSectorBytes, raw, kRawSectorBytes)) return false;
    // Byte 15 is the mode byte of the header and means something only after a sync pattern.
    // Sectors without one are read from offset 24.
    bool mode1 = std::memcmp(raw, k_sync, 12) == 0 && raw[15] == 1;
    std::memcpy(buf, raw + (mode1 ? 16 : 24), kUserSectorBytes);
    return true;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buf) {
    if (!buf || !is_open) return false;
    if (chd) return read_chd_raw(*chd, lba, buf, nullptr);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(buf, 0, kRawSectorBytes);
        return true;
    }
    BinSegment& seg = *segments[size_t(span->segment)];
    // A cooked file holds no sync, header or error correction bytes, and none are made up here.
    // Virtual gaps were answered above, so they read as zeros even on a cooked disc.
    if (!seg.raw) return false;
    uint64_t sector = uint64_t(lba - span->lba) + span->file_sector;
    return read_at(seg.stream, sector * kRawSectorBytes, buf, kRawSectorBytes);
}

// Reads the primary volume descriptor at LBA 16. When it returns false the volume fields keep
// their earlier values, so the open paths clear them themselves.
bool ISOReader::ParseVolumeDescriptor() {
    uint8_t s[kUserSectorBytes];
    if (!ReadSector(16, s)) return false;
    if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    // Spaces and zeros are dropped wherever they stand, not just at the end: "MY DISC" becomes
    // "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (s[i] != ' ' && s[i] != 0) volume_id.push_back(char(s[i]));
    // These are the little-endian halves of fields that ISO9660 stores in both byte orders. The
    // root directory record begins at 156, with its extent at +2 and its size at +10.
    root_directory[0] = uint32_t(s[158]) | uint32_t(s[159]) << 8 | uint32_t(s[160]) << 16 | uint32_t(s[161]) << 24;
    root_directory[1] = uint32_t(s[166]) | uint32_t(s[167]) << 8 | uint32_t(s[168]) << 16 | uint32_t(s[169]) << 24;
    volume_sectors = uint32_t(s[80]) | uint32_t(s[81]) << 8 | uint32_t(s[82]) << 16 | uint32_t(s[83]) << 24;
    return true;
}

// Answers for the first file alone without mounting anything, using the same size rules as
// OpenImage. raw is left untouched when the result is false.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
    if (!raw) return false;
    std::string file = path;
    int64_t declared = 0;
    if (MorvexV4::path_has_extension_ci(path, ".cue")) {
        MorvexV4::CueSheet sheet = MorvexV4::parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty()) return false;
        file = sheet.files[0].path.string();
        declared = declared_size_for_file(sheet, 0);
    }
    std::ifstream s(file, std::ios::binary);
    if (!s.is_open()) return false;
    int64_t size = stream_size(s);
    if (size < 1) return false;
    return stored_file_is_raw(s, uint64_t(size), declared, raw);
}

}  // namespace PS1
