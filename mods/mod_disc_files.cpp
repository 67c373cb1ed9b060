// Files of the effective disc (the derived disc when the plan has one) by their ISO 9660 path,
// as the game will read them: every sector goes through the plan's disc writes and overlays.
// Each call opens its own reader and walks the directories itself, so a malformed volume is an
// ordinary failure. Appended extents are not part of this view.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/cdrom/iso_reader.h"

using MorvexV4::mod_state;
using MorvexV4::RuntimeMods;

namespace {

// Files, directories and patches are all handled in units of this many user-data bytes, so it is
// also the size of each sector buffer below.
constexpr uint32_t kUser = PS1::kUserSectorBytes;
// Sizes up to this limit keep the 32-bit sums below, such as bytes + kUser - 1 and done += kUser,
// from wrapping.
constexpr uint32_t kMaxFileBytes = 737280000;

// ISO 9660 stores such numbers twice, little-endian first; only that first half is read.
// Assembling it byte by byte avoids any alignment or host byte-order requirement.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

struct Located {
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// Outcome of one directory sector's walk.
enum class Scan { next_sector, found, malformed };

// Walks the records packed into one directory sector. The length checks come before the name is
// touched, so no read passes the end of the sector. On found, the extent values are copied out of
// the buffer, and the caller may then reuse it.
Scan scan_directory_sector(const uint8_t* sector, const std::string& want, Located& found) {
    uint32_t off = 0;
    while (off < kUser) {
        const uint32_t len = sector[off];
        // Directory records do not cross sector boundaries; a zero length is the padding after the
        // last record, so the search goes on in the next sector.
        if (len == 0) return Scan::next_sector;
        // The fixed part of a record is 33 bytes and a name needs at least one more, so 34 is the
        // shortest length accepted. This also guarantees that off advances.
        if (len <= 33 || off + len > kUser) return Scan::malformed;
        const uint32_t n = sector[off + 32];
        if (len < 33 + n) return Scan::malformed;
        const char* name = reinterpret_cast<const char*>(sector + off + 33);
        // The names of a directory's own record and its parent's are the single bytes 0 and 1, so
        // "." and ".." in a path are not resolved.
        const bool self_or_parent = n == 1 && (name[0] == 0 || name[0] == 1);
        std::string got;
        // The version suffix is cut off: a record "Main.exe;1" compares as "MAIN.EXE". The wanted
        // name is not cut, so a path that includes ";1" matches nothing.
        for (uint32_t i = 0; i < n && name[i] != ';'; ++i) got += upper(name[i]);
        if (!self_or_parent && got == want) {
            found = {le32(sector + off + 2), le32(sector + off + 10), (sector[off + 25] & 0x02) != 0};
            return Scan::found;
        }
        off += len;
    }
    return Scan::next_sector;
}

}  // namespace

namespace MorvexV4 {

// Prefers the raw sector, because patches can address its header and subheader as well as its
// data, and falls back to the plain read when the reader has no raw form. On false, out may
// already have been written.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    uint8_t raw[PS1::kRawSectorBytes];
    if (reader.ReadRawSector(lba, raw)) {
        const uint8_t mode = raw[15];
        // Accepts Mode 1 and Mode 2 Form 1. Bit 0x20 of the submode byte marks Form 2, whose
        // payload has a different size and is not file data of kUser bytes.
        if (mode != 1 && !(mode == 2 && !(raw[18] & 0x20))) return false;
        patch_committed_disc_sector(lba, 1, raw, sizeof raw);
        // User data follows 12 sync and 4 header bytes in Mode 1, hence 16; Mode 2 adds an 8-byte
        // subheader, hence 24. The copy must come after the raw patch to include its changes.
        std::memcpy(out, raw + (mode == 1 ? 16 : 24), kUser);
        if (mode == 1) patch_committed_disc_sector(lba, 0, out, kUser);
    } else if (reader.ReadSector(lba, out)) {
        patch_committed_disc_sector(lba, 0, out, kUser);
    } else {
        return false;
    }
    // Tested last, so a rejection flagged while the patches above were applied also fails this
    // read.
    return !mod_state().disc_plan_rejected;
}

// Starts from the root directory and replaces `at` with the matching record for each path element.
// Leading, doubled and trailing separators are skipped, and a path with no elements yields the
// root itself. The outputs are written only on success.
bool find_effective_file(PS1::ISOReader& reader, const char* path, uint32_t* lba, uint32_t* size, bool* directory) {
    uint8_t sector[kUser];
    // The primary volume descriptor sits in sector 16, has type 1 and carries the identifier
    // CD001.
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    // The root directory's record is embedded at byte 156 of the descriptor, so its extent is at
    // 156 + 2 and its size at 156 + 10.
    Located at{le32(sector + 158), le32(sector + 166), true};
    const char* p = path;
    while (*p) {
        if (*p == '/' || *p == '\\') {
            ++p;
            continue;
        }
        std::string want;
        for (; *p && *p != '/' && *p != '\\'; ++p) want += upper(*p);
        // A file may only be the last element; for "A.BIN/B" this fails before file data is parsed
        // as directory records.
        if (!at.directory) return false;
        // Rounds up in 64 bits, because a damaged size near the 32-bit limit would otherwise wrap
        // to a small count.
        const uint64_t sectors = (uint64_t(at.size) + kUser - 1) / kUser;
        bool found = false;
        for (uint64_t i = 0; i < sectors && !found; ++i) {
            if (uint64_t(at.lba) + i > UINT32_MAX || !read_effective_user_sector(reader, uint32_t(at.lba + i), sector))
                return false;
            Located next;
            const Scan scan = scan_directory_sector(sector, want, next);
            if (scan == Scan::malformed) return false;
            if (scan == Scan::found) {
                at = next;
                found = true;
            }
        }
        if (!found) return false;
    }
    *lba = at.lba;
    *size = at.size;
    *directory = at.directory;
    return true;
}

}  // namespace MorvexV4

namespace {

// Opens the effective disc and finds a file on it (not a directory, of a size the reads take).
bool locate_file(PS1::ISOReader& reader, const char* path, uint32_t* lba, uint32_t* size) {
    const std::filesystem::path& disc = MorvexV4::effective_disc(mod_state());
    bool directory = false;
    return !disc.empty() && reader.Open(disc.string()) &&
           MorvexV4::find_effective_file(reader, path, lba, size, &directory) && !directory && *size != 0 &&
           *size <= kMaxFileBytes;
}

}  // namespace

extern "C" {

// A null buffer with length 0 asks only for the size. Otherwise the buffer must hold the whole
// file; *length stays 0 on failure, even if some sectors were already copied into it.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t buffer_length, uint32_t* length) {
    if (length) *length = 0;
    if (!path || !*path || !length || (!buffer && buffer_length != 0)) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        if (!locate_file(reader, path, &lba, &size)) return 0;
        if (buffer) {
            if (buffer_length < size) return 0;
            uint8_t sector[kUser];
            for (uint32_t done = 0; done < size; done += kUser) {
                const uint64_t at = uint64_t(lba) + done / kUser;
                if (at > UINT32_MAX || !MorvexV4::read_effective_user_sector(reader, uint32_t(at), sector)) return 0;
                // The last copy is clipped to the file's end: with 2048-byte sectors, 5000 bytes
                // are copied as 2048, 2048 and 904.
                std::memcpy(buffer + done, sector, std::min(kUser, size - done));
            }
        }
        *length = size;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Reports the first sector and byte size without reading the file's own sectors, so success does
// not prove the data is readable.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    if (!path || !*path || !lba || !size) return 0;
    try {
        PS1::ISOReader reader;
        uint32_t at = 0, bytes = 0;
        if (!locate_file(reader, path, &at, &bytes)) return 0;
        *lba = at;
        *size = bytes;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"

namespace MorvexV4 {

// Returns whole sectors, while size keeps the exact byte count: with 2048-byte sectors, a
// 5000-byte file gives 6144 bytes in out. A maximum of 0 adds no limit beyond kMaxFileBytes. On
// failure out is empty and lba and size are 0.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t maximum, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    out.clear();
    lba = size = 0;
    auto fail = [&](const std::string& message) {
        out.clear();
        if (error) *error = path + ": " + message;
        return false;
    };
    try {
        const std::filesystem::path& disc = effective_disc(mod_state());
        if (disc.empty()) return fail("no disc mounted");
        PS1::ISOReader reader;
        if (!reader.Open(disc.string())) return fail("cannot open disc");
        uint32_t at = 0, bytes = 0;
        bool directory = false;
        if (!find_effective_file(reader, path.c_str(), &at, &bytes, &directory) || directory)
            return fail("not found on the disc");
        if (bytes == 0 || bytes > kMaxFileBytes || (maximum != 0 && bytes > maximum))
            return fail("unsupported size " + std::to_string(bytes));
        const uint32_t sectors = (bytes + kUser - 1) / kUser;
        out.resize(size_t(sectors) * kUser);
        for (uint32_t i = 0; i < sectors; ++i) {
            const uint64_t sector = uint64_t(at) + i;
            if (sector > UINT32_MAX || !read_effective_user_sector(reader, uint32_t(sector), out.data() + size_t(i) * kUser))
                return fail("unreadable sector " + std::to_string(sector));
        }
        lba = at;
        size = bytes;
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace MorvexV4
