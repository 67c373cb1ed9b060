// ISO9660 lookup on an open ISOReader: the root directory and one level below it.
#include <algorithm>
#include <cstring>

#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/iso_reader.h"

namespace PS1 {

namespace {

// ISO9660 stores these numbers twice, little-endian and then big-endian; reading the first copy is
// enough.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Decodes the record at rec (len bytes, already known to fit the buffer). The
// identifier must lie inside the record.
bool decode_record(const uint8_t* rec, size_t len, ISOFileEntry* e) {
    // Byte 32 holds the identifier length, so a record must reach past it before that byte can be
    // read.
    if (len <= 32) return false;
    size_t idlen = rec[32];
    if (idlen == 0 || 33 + idlen > len) return false;
    const char* id = reinterpret_cast<const char*>(rec + 33);
    // The one-byte identifiers 0 and 1 stand for the directory itself and its parent.
    if (idlen == 1 && (id[0] == 0 || id[0] == 1)) {
        e->name = id[0] == 0 ? "." : "..";
    } else {
        // Cuts off the version suffix: SYSTEM.CNF;1 becomes SYSTEM.CNF.
        size_t n = 0;
        while (n < idlen && id[n] != ';') ++n;
        e->name.assign(id, n);
    }
    e->lba = le32(rec + 2);
    e->size = le32(rec + 10);
    e->is_directory = (rec[25] & 0x02) != 0;
    return true;
}

}  // namespace

uint32_t ISOReader::Read733(const uint8_t* field) { return field ? le32(field) : 0; }

// The first byte of a record is its length. A length of 0 passes the test against available but is
// rejected by decode_record.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, size_t available, ISOFileEntry* entry) {
    if (!record || !entry || available == 0) return false;
    size_t len = record[0];
    if (len > available) return false;
    return decode_record(record, len, entry);
}

// Returns an empty list, not a partial one, if a sector cannot be read.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (size == 0 || lba == 0 || !is_open) return out;
    // Rounds up to whole sectors, so 2049 bytes take 2. The 64-bit sum cannot wrap for sizes near
    // the 32-bit limit.
    uint64_t nsec = (uint64_t(size) + kUserSectorBytes - 1) / kUserSectorBytes;
    // A directory reaching past the disc cannot be read whole; say so before allocating it.
    if (uint64_t(lba) + nsec > GetSectorCount()) return out;
    std::vector<uint8_t> buf(size_t(nsec) * kUserSectorBytes);
    for (uint64_t i = 0; i < nsec; ++i)
        if (!ReadSector(lba + uint32_t(i), buf.data() + i * kUserSectorBytes)) return out;

    size_t off = 0;
    while (off < size) {
        size_t len = buf[off];
        // Records do not cross sectors, so a zero length marks padding: from offset 2000 the walk
        // jumps to 2048. A zero at the very start of a sector ends the listing.
        if (len == 0) {
            if (off % kUserSectorBytes == 0) break;
            off = (off / kUserSectorBytes + 1) * kUserSectorBytes;
            continue;
        }
        size_t rec = off;
        // Moves on before decoding, so skipping a malformed record cannot loop for ever.
        off += len;
        if (off > buf.size()) break;
        ISOFileEntry e;
        if (!decode_record(buf.data() + rec, len, &e)) continue;
        if (e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
    if (!is_open) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_directory[0], root_directory[1]);
    if (dir.empty()) return root;
    std::string want = upper_ascii(dir);
    for (const ISOFileEntry& e : root) {
        // Names are compared without regard to case. A directory recorded with size 0 is still
        // read as one sector.
        if (e.is_directory && upper_ascii(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUserSectorBytes);
    }
    return {};
}

// Splits at the first slash, or at the first backslash if there is no slash, so one directory
// level is resolved. The name must come without ;1, because listed names have lost it. A null
// entry just tests for existence.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
    if (!is_open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::vector<ISOFileEntry> list;
    std::string name;
    if (sep == std::string::npos) {
        list = ListFiles("");
        name = path;
    } else {
        list = ListFiles(path.substr(0, sep));
        name = path.substr(sep + 1);
    }
    std::string want = upper_ascii(name);
    for (const ISOFileEntry& e : list) {
        if (upper_ascii(e.name) == want) {
            if (entry) *entry = e;
            return true;
        }
    }
    return false;
}

// Returns the number of bytes copied, which falls short of the file size when capacity is smaller
// or a sector fails.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t capacity) {
    ISOFileEntry e;
    if (!buffer || !FindFile(path, &e)) return 0;
    uint64_t n = std::min<uint64_t>(capacity, e.size);
    uint64_t done = 0;
    uint8_t sector[kUserSectorBytes];
    for (uint64_t i = 0; done < n; ++i) {
        if (uint64_t(e.lba) + i > UINT32_MAX || !ReadSector(uint32_t(e.lba + i), sector)) break;
        // A 5000-byte file is copied as 2048, 2048 and 904 bytes; going through sector keeps the
        // last read from overrunning the caller's buffer.
        uint64_t take = std::min<uint64_t>(kUserSectorBytes, n - done);
        std::memcpy(buffer + done, sector, size_t(take));
        done += take;
    }
    return done;
}

// The result 0 can mean a missing file as well as an empty one.
uint32_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, &e) ? e.size : 0;
}

}  // namespace PS1
