/*
 * Parses cue sheets and decides which path to mount for a chosen disc file. The parser reads a
 * sheet line by line, resolving each FILE against the sheet's folder and storing a track when its
 * INDEX 01 arrives. A chosen .cue is mounted itself if usable, otherwise replaced by a single
 * image, or left with a message saying why. A chosen lone image is searched for in neighbouring
 * sheets, and a sheet that lists it is mounted in its place.
 */
#include "runtime/cdrom/cue_sheet.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/host_path.h"
#include "platform/input_file.h"

namespace fs = std::filesystem;

namespace {

// A sheet of 99 tracks in several files is a few kilobytes.
constexpr uint64_t kCueSheetMaxBytes = 1u << 20;

// Explicit comparisons work for bytes above 0x7F, which are negative where char is signed and may
// not be passed to std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

bool exists_file(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    return !fs::is_directory(st);
}

// Folders count here, unlike in exists_file. A FILE that names a folder thus keeps its path, and
// resolve_disc_path can report it as a folder.
bool exists_any(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec) && !ec;
}

// MM:SS:FF to sectors; false for negative fields or a result beyond 32 bits, which no
// real sheet holds and which would wrap the disc layout.
bool msf_to_sectors(int mm, int ss, int ff, uint32_t* out) {
    if (mm < 0 || ss < 0 || ff < 0) return false;
    // 75 sectors a second and 4500 a minute: 00:02:00 gives 150. Seconds and frames have no upper
    // limit, so 00:00:80 gives 80. The 64-bit sum holds even the largest int fields.
    int64_t v = int64_t(mm) * 4500 + int64_t(ss) * 75 + int64_t(ff);
    if (v > int64_t(UINT32_MAX)) return false;
    *out = uint32_t(v);
    return true;
}

// Next whitespace-delimited word of s starting at pos; pos moves past it.
std::string next_word(const std::string& s, size_t& pos) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    size_t start = pos;
    while (pos < s.size() && !is_space(s[pos])) ++pos;
    // Empty when only whitespace is left, which callers take as no word.
    return s.substr(start, pos - start);
}

std::string file_name_of(const fs::path& p) { return p.filename().string(); }

const char* const k_lone_exts[] = {".bin", ".img", ".iso", ".car"};

}  // namespace

namespace MorvexV4 {

// Tracks are not checked, so a sheet with good files but no TRACK line still counts as usable.
bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.is_binary) return true;
    return false;
}

// Also returns 0 when there are no files at all, so callers compare the result with files.size()
// before indexing.
size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& t : tracks) {
        if (t.audio) continue;
        return t.file_index < files.size() ? t.file_index : 0;
    }
    return 0;
}

// Always returns a path, found or not; callers test for existence themselves. An absolute name
// ignores cue_dir.
fs::path resolve_cue_relative_file(const fs::path& cue_dir, const std::string& name_in) {
    std::string name = name_in;
    for (char& c : name)
        if (c == '\\') c = '/';
    fs::path candidate = host_path_is_absolute(name) ? fs::path(name) : cue_dir / fs::path(name);
    if (exists_any(candidate)) return candidate;
    fs::path parent = candidate.parent_path();
    if (parent.empty()) parent = ".";
    // Reached only when the exact spelling is absent. A sheet naming "GAME.BIN" then finds
    // "game.bin" on a case-sensitive file system; if several entries match, the first one listed
    // is taken.
    if (is_dir(parent)) {
        std::string want = upper_ascii(candidate.filename().string());
        std::error_code ec;
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (upper_ascii(it->path().filename().string()) == want) {
                // Takes the spelling found on disk but keeps the folder as the candidate had it,
                // without the "." used for listing.
                return candidate.parent_path().empty() ? it->path().filename()
                                                       : candidate.parent_path() / it->path().filename();
            }
        }
    }
    return candidate;
}

// A null ext acts as an empty one and matches only paths without an extension.
bool path_has_extension_ci(const fs::path& path, const char* ext) {
    std::string a = upper_ascii(path.extension().string());
    std::string b = upper_ascii(ext ? std::string(ext) : std::string());
    return a == b;
}

// On a failed read the returned sheet has opened false and no entries. Lines matching none of the
// known commands are skipped.
CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::string text;
    const PsxInputStatus status =
        psx_input_file_read(cue_path.c_str(), kCueSheetMaxBytes, nullptr, &text, &sheet.read_error);
    if (status == PSX_INPUT_MISSING) sheet.read_error.clear();  // a sheet that is not there is said so elsewhere
    if (status != PSX_INPUT_OK) return sheet;
    sheet.opened = true;
    std::istringstream in(text);
    fs::path cue_dir = cue_path.parent_path();

    // -1 means no track is waiting for its INDEX 01. The size, index and pregap values below
    // belong to that waiting track.
    int cur_track = -1;
    bool cur_audio = false;
    uint32_t cur_size = 0;
    uint32_t idx00 = 0;
    bool idx00_seen = false;
    uint32_t pregap = 0;
    // Number of the track just stored, kept so that a following POSTGAP can find it; -1 once a new
    // FILE or TRACK begins.
    int last_track = -1;

    std::string line;
    while (std::getline(in, line)) {
        // std::getline leaves the carriage return of a CRLF line in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string up = upper_ascii(line);

        // Upper-casing keeps the length, so an offset found in up is valid in line, from which the
        // name is cut with its original case.
        size_t file_pos = up.find("FILE");
        if (file_pos != std::string::npos) {
            std::string rest = line.substr(file_pos + 4);
            std::string name;
            size_t after = 0;
            bool ok = false;
            size_t q = rest.find('"');
            // Quotes keep names with spaces whole: FILE "Game (Track 1).bin" BINARY gives Game
            // (Track 1).bin, then BINARY as type. Empty quotes or a missing closing quote add no
            // entry.
            if (q != std::string::npos) {
                size_t q2 = rest.find('"', q + 1);
                if (q2 != std::string::npos && q2 > q + 1) {
                    name = rest.substr(q + 1, q2 - q - 1);
                    after = q2 + 1;
                    ok = true;
                }
            } else {
                size_t pos = 0;
                name = next_word(rest, pos);
                after = pos;
                ok = !name.empty();
            }
            if (ok) {
                std::string type = next_word(rest, after);
                CueFileRef ref;
                ref.name = name;
                ref.is_binary = upper_ascii(type) == "BINARY";
                ref.path = resolve_cue_relative_file(cue_dir, name);
                ref.exists = exists_file(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            // Index times count from the start of a file, so nothing gathered under the previous
            // FILE may carry over.
            cur_track = -1;
            last_track = -1;
            idx00 = 0;
            idx00_seen = false;
            pregap = 0;
            continue;
        }

        int num = 0, mm = 0, ss = 0, ff = 0;
        char mode[32] = {0};
        // The leading blank in the format accepts any indentation, or none. The width of 31 leaves
        // room for the terminator in mode.
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &num, mode) == 2) {
            cur_track = num;
            std::string m(mode);
            cur_audio = m.find("AUDIO") != std::string::npos;
            cur_size = 0;
            if (cur_audio) {
                cur_size = 2352;
            } else {
                size_t slash = m.find('/');
                if (slash != std::string::npos) {
                    int v = std::atoi(m.c_str() + slash + 1);
                    // MODE1/2048 gives 2048. A mode without a slash, or with another number,
                    // leaves the size 0.
                    if (v == 2048 || v == 2336 || v == 2352) cur_size = uint32_t(v);
                }
            }
            idx00 = 0;
            idx00_seen = false;
            pregap = 0;
            last_track = -1;
            continue;
        }
        if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            uint32_t t;
            // Must come between TRACK and INDEX 01, because INDEX 01 copies the value and closes
            // the track.
            if (cur_track != -1 && msf_to_sectors(mm, ss, ff, &t)) pregap = t;
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            uint32_t t;
            // POSTGAP comes after the track's INDEX 01, so it is written into the entry already
            // stored. Both number checks keep it from landing on an earlier track.
            if (last_track != -1 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track &&
                msf_to_sectors(mm, ss, ff, &t))
                sheet.tracks.back().postgap = t;
            continue;
        }
        int idx = 0;
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &idx, &mm, &ss, &ff) == 4) {
            uint32_t t;
            // Also drops INDEX 02 and above, since INDEX 01 has already closed the track by then.
            if (cur_track == -1 || sheet.files.empty() || !msf_to_sectors(mm, ss, ff, &t)) continue;
            if (idx == 0) {
                idx00 = t;
                idx00_seen = true;
            } else if (idx == 1) {
                // The entry is built only now, from everything gathered since TRACK. With INDEX 00
                // at 00:00:00 and INDEX 01 at 00:02:00, index00 is 0 and index01 is 150;
                // has_index00 tells this apart from a track without INDEX 00.
                CueTrackRef tr;
                tr.number = cur_track;
                tr.audio = cur_audio;
                tr.file_index = sheet.files.size() - 1;
                tr.index01 = t;
                tr.index00 = idx00;
                tr.has_index00 = idx00_seen;
                tr.pregap = pregap;
                tr.postgap = 0;
                tr.sector_size = cur_size;
                sheet.tracks.push_back(tr);
                last_track = cur_track;
                cur_track = -1;
            }
            continue;
        }
    }
    return sheet;
}

// Both paths start out as the request, so each early return leaves a complete result. cue_mounted
// is set only where a sheet is really to be mounted.
DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    r.requested = absolute_or_self(chosen);
    r.mount_path = r.requested;
    r.data_path = r.requested;
    if (chosen.empty() || path_has_extension_ci(r.requested, ".chd")) return r;

    if (path_has_extension_ci(r.requested, ".cue")) {
        CueSheet sheet = parse_cue_sheet(r.requested);
        size_t di = sheet.data_file_index();
        if (sheet.usable()) {
            r.cue_mounted = true;
            r.data_path = di < sheet.files.size() ? sheet.files[di].path : r.requested;
            return r;
        }
        fs::path fallback;
        // The first data track's file is preferred, as plain file order could pick an audio track.
        // After it come any existing BINARY file, an image with the sheet's name, and last a
        // folder scan.
        if (di < sheet.files.size() && sheet.files[di].is_binary && sheet.files[di].exists)
            fallback = sheet.files[di].path;
        if (fallback.empty()) {
            for (const CueFileRef& f : sheet.files)
                if (f.is_binary && f.exists) {
                    fallback = f.path;
                    break;
                }
        }
        if (fallback.empty()) {
            for (const char* ext : k_lone_exts) {
                fs::path p = r.requested;
                p.replace_extension(ext);
                if (exists_file(p)) {
                    fallback = p;
                    break;
                }
            }
        }
        // The tries above use lower-case extensions only; the scan also finds "game.BIN" on a
        // case-sensitive file system. The stem must still match exactly.
        if (fallback.empty()) {
            fs::path dir = r.requested.parent_path();
            fs::path stem = r.requested.stem();
            std::error_code ec;
            fs::directory_iterator it(dir, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                const fs::path& e = it->path();
                if (e.stem() != stem) continue;
                bool ext_ok = false;
                for (const char* ext : k_lone_exts) ext_ok = ext_ok || path_has_extension_ci(e, ext);
                if (ext_ok) {
                    fallback = e;
                    break;
                }
            }
        }
        std::string cue_name = file_name_of(r.requested);
        // A fallback mounts the image alone: cue_mounted stays false, and the message tells the
        // player what is lost.
        if (!fallback.empty()) {
            r.mount_path = r.data_path = absolute_or_self(fallback);
            r.fell_back = true;
            r.message = "The cue sheet \"" + cue_name +
                        "\" does not resolve to a usable BINARY payload; falling back to \"" + file_name_of(fallback) +
                        "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        // Nothing could replace the sheet, so mount_path stays the .cue itself and only the
        // message explains the failure. The first matching cause is reported.
        if (!sheet.opened) {
            r.message = "The cue sheet \"" + cue_name + "\" could not be read" +
                        (sheet.read_error.empty() ? "" : ": " + sheet.read_error) + ".";
        } else if (sheet.has_non_binary_file()) {
            r.message = "The cue sheet \"" + cue_name +
                        "\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                        "cannot be mounted.";
        } else if (!sheet.files.empty()) {
            // A FILE that names a folder is there, but is no track file: it is named apart.
            std::string missing, folders;
            for (const CueFileRef& f : sheet.files) {
                // Here every FILE is BINARY, so the sheet can only be unusable because at least
                // one does not exist. One of the two lists is therefore filled.
                if (f.exists) continue;
                std::error_code ec;
                std::string& list = std::filesystem::is_directory(f.path, ec) ? folders : missing;
                if (!list.empty()) list += ", ";
                list += "\"" + f.name + "\"";
            }
            if (!missing.empty())
                r.message =
                    "The cue sheet \"" + cue_name + "\" references files that are not next to it: " + missing + ".";
            // Both kinds can occur in one sheet; the second sentence is then appended after a
            // space.
            if (!folders.empty())
                r.message += std::string(r.message.empty() ? "" : " ") + "The cue sheet \"" + cue_name +
                             "\" names folders as its track files: " + folders + ".";
        } else {
            r.message = "The cue sheet \"" + cue_name + "\" names no FILE.";
        }
        return r;
    }

    bool lone = false;
    for (const char* ext : k_lone_exts) lone = lone || path_has_extension_ci(r.requested, ext);
    // Files with other extensions are passed through as requested, without looking for a sheet.
    if (!lone) return r;
    fs::path cue = find_owning_cue(r.requested);
    if (cue.empty()) return r;
    // find_owning_cue returns only a path, so the sheet is parsed again for its files and tracks.
    CueSheet sheet = parse_cue_sheet(cue);
    size_t di = sheet.data_file_index();
    r.mount_path = absolute_or_self(cue);
    // This may differ from the file picked: choosing the image of an audio track still yields the
    // data track's file.
    r.data_path = di < sheet.files.size() ? sheet.files[di].path : r.requested;
    r.cue_mounted = true;
    r.owning_cue_used = true;
    // With a single track the switch to the sheet is made without a message.
    if (sheet.tracks.size() > 1) {
        r.message = "Mounting \"" + file_name_of(cue) + "\" instead of \"" + file_name_of(r.requested) +
                    "\" so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    }
    return r;
}

}  // namespace MorvexV4

// Only a to z change, so the bytes of UTF-8 characters and the string's length stay as they are.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

fs::path absolute_or_self(const fs::path& path) {
    if (MorvexV4::host_path_is_absolute(path.string())) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // If the current directory cannot be determined, the path is returned as given rather than
    // throwing.
    return ec ? path : abs;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    if (exists_any(a) && exists_any(b)) {
        std::error_code ec;
        // Recognises one file behind links or different spellings, which needs both to exist.
        // Otherwise the paths are compared as text.
        if (fs::equivalent(a, b, ec) && !ec) return true;
    }
    // Normalising makes "a/./b.bin" equal "a/b.bin". Both iterators must end together, or a folder
    // would match the paths inside it.
    fs::path na = a.lexically_normal(), nb = b.lexically_normal();
    auto ia = na.begin(), ib = nb.begin();
    for (; ia != na.end() && ib != nb.end(); ++ia, ++ib)
        if (*ia != *ib) return false;
    return ia == na.end() && ib == nb.end();
}

// Tries the sheet with the image's own name first and then the other .cue files in its folder.
// Returns an empty path when none qualifies.
fs::path find_owning_cue(const fs::path& track_file) {
    auto owns = [&](const fs::path& cue) {
        MorvexV4::CueSheet s = MorvexV4::parse_cue_sheet(cue);
        // An unusable sheet is never an owner, so the caller does not trade a single image for a
        // sheet with absent files.
        if (!s.usable()) return false;
        for (const MorvexV4::CueFileRef& f : s.files)
            if (same_file_path(f.path, track_file)) return true;
        return false;
    };
    fs::path first = track_file;
    first.replace_extension(".cue");
    bool tried = false;
    if (exists_any(first)) {
        tried = true;
        if (owns(first)) return first;
    }
    fs::path dir = track_file.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& e = it->path();
        if (!MorvexV4::path_has_extension_ci(e, ".cue")) continue;
        // Already parsed and rejected above, so it is not read a second time.
        if (tried && e.filename() == first.filename()) continue;
        // Removes the "." that was used only for listing, so the result is relative in the same
        // way as track_file.
        fs::path cand = track_file.parent_path().empty() ? e.filename() : e;
        if (owns(cand)) return cand;
    }
    return {};
}
