/*
 * Gathers what can be learned about a disc image into one DiscIdentity. The path is resolved
 * first, then the image is mounted to read the boot serial from SYSTEM.CNF and to fingerprint the
 * track layout. The extension of the resolved path then picks the CHD scan or the plain data-file
 * scan, which check for the volume descriptor, search the first 16 MiB for serials and optionally
 * compute a CRC. Later steps build on earlier ones: a serial already found is kept, and the
 * netplay check compares values filled in by the mount. Failures are recorded in the result's
 * fields, and a later reason replaces an earlier one.
 */
#include "runtime/cdrom/disc_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/input_file.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/digest.h"
#include "runtime/cdrom/iso_reader.h"

namespace {

// A CD image with all its audio is below 1 GB.
constexpr uint64_t kDiscImageMaxBytes = 4ull << 30;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A primary volume descriptor has type 1, the identifier CD001 and version 1. The caller must
// supply at least 7 bytes.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is a fixed field of 32 bytes at offset 40, padded with spaces, so the
// padding is trimmed from the end.
std::string volume_id_of(const uint8_t* pvd) {
    std::string v(reinterpret_cast<const char*>(pvd + 40), 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

bool contains(const std::vector<uint8_t>& hay, const std::string& needle) {
    // std::search finds an empty needle at the start of the data, which would count as a match.
    if (needle.empty()) return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Accepts the expected serial in its dashed form or in the form of a boot file name: SLES-01234 is
// also sought as SLES_012.34. The byte search is case-sensitive and uses upper case. Comparing
// with the serial already found covers a disc whose boot file name lies outside the scanned bytes.
bool compute_serial_match(const std::vector<uint8_t>& bytes, const std::string& expected, const std::string& serial) {
    std::string e = upper_ascii(expected);
    std::string a = e;
    if (e.size() == 10 && e[4] == '-') a = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    return contains(bytes, e) || contains(bytes, a) || (!serial.empty() && serial == e);
}

// This text is hashed into the fingerprint, so a change to its wording, field order or line ends
// changes the fingerprint of every disc and breaks comparison with stored ones.
std::string toc_text(const PS1::ISOReader& r, uint32_t tracks, uint32_t leadout) {
    std::string t = "morvex-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (uint32_t i = 1; i <= tracks; ++i) {
        t += "t=" + std::to_string(i) + ",a=" + (r.TrackIsAudio(int(i)) ? "1" : "0") +
             ",start=" + std::to_string(r.TrackStartLBA(int(i))) +
             ",pregap=" + std::to_string(r.TrackPregapLBA(int(i))) + "\n";
    }
    return t;
}

std::string hex_digest(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    std::string out;
    // Two hex digits and the terminating null.
    char b[3];
    for (uint8_t x : d) {
        std::snprintf(b, sizeof(b), "%02x", x);
        out += b;
    }
    return out;
}

}  // namespace

// Finds the first CDROM: path, in upper or lower case, whose file name gives four letters and five
// digits. For example, cdrom:\SLES_012.34;1 is read up to the semicolon, loses its punctuation to
// become SLES01234, and is returned as SLES-01234. A hit that doesn't fit is passed over and the
// search goes on.
std::string scan_boot_serial(const uint8_t* bytes, size_t size) {
    if (!bytes) return {};
    static const char key[] = "CDROM:";
    // Adding to i, rather than subtracting from size, keeps the test right for buffers shorter
    // than 6 bytes.
    for (size_t i = 0; i + 6 <= size; ++i) {
        bool hit = true;
        for (size_t k = 0; k < 6 && hit; ++k) {
            char c = char(bytes[i + k]);
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            hit = c == key[k];
        }
        if (!hit) continue;
        size_t p = i + 6;
        while (p < size && (bytes[p] == '/' || bytes[p] == '\\')) ++p;
        std::string got;
        // The length limit stops the copy when binary data with no terminator follows the key.
        while (p < size && got.size() < 33) {
            char c = char(bytes[p]);
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            got.push_back(c);
            ++p;
        }
        // Drops leading folders, whose letters would otherwise be taken for the start of the
        // serial.
        size_t cut = got.find_last_of("/\\");
        if (cut != std::string::npos) got = got.substr(cut + 1);
        std::string an;
        for (char c : got)
            if (is_alpha(c) || is_digit(c)) an.push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
        // Characters after the ninth are ignored. The size test comes first because the ranges
        // below reach up to begin() + 9.
        if (an.size() > 8 && std::all_of(an.begin(), an.begin() + 4, is_alpha) &&
            std::all_of(an.begin() + 4, an.begin() + 9, is_digit))
            return an.substr(0, 4) + "-" + an.substr(4, 5);
    }
    return {};
}

// Judges by the four-letter prefix alone, in either case. A short serial or an unlisted prefix
// gives an empty region.
std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return {};
    std::string p = upper_ascii(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

namespace MorvexV4 {

// Starts from success and stops at the first expectation that fails, so netplay_reason names a
// single cause. Both fields are reset first, so the check can be repeated on the same identity
// with other expectations.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& ex) {
    id.netplay_ok = true;
    id.netplay_reason.clear();
    char buf[160];
    // Comes first because the track count, lead-out and fingerprint are filled in only when the
    // mount worked.
    if (!id.toc_ok) {
        id.netplay_reason = "Disc TOC could not be opened for netplay.";
    } else if (ex.require_cue && !(id.cue_mounted && !id.fell_back)) {
        id.netplay_reason = "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (!(ex.required_tracks < 1 || uint32_t(ex.required_tracks) == id.tracks)) {
        std::snprintf(buf, sizeof(buf),
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.tracks), int(ex.required_tracks));
        id.netplay_reason = buf;
    } else if (ex.require_leadout && id.leadout != ex.required_leadout_lba) {
        std::snprintf(buf, sizeof(buf), "Disc lead-out LBA %u != required %u.", id.leadout, ex.required_leadout_lba);
        id.netplay_reason = buf;
    } else if (!ex.required_disc_fp.empty() && ex.required_disc_fp != id.toc_fingerprint) {
        id.netplay_reason = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        // Reached when no check failed; the other branches fall through to the line that clears
        // netplay_ok.
        return;
    }
    id.netplay_ok = false;
}

namespace {

void scan_chd(DiscIdentity& id, const std::string& path, const std::string& expected, uint32_t expected_crc,
              bool compute_crc) {
    PS1::ISOReader r;
    if (!r.Open(path)) {
        id.reason = "Could not open or decode the CHD disc image.";
        return;
    }
    id.image_opened = true;
    uint8_t s16[2048];
    // Sector 16 is where ISO9660 places its first volume descriptor.
    if (r.ReadSector(16, s16) && is_pvd(s16)) id.iso_found = true;
    if (!id.iso_found) {
        id.reason = "No ISO9660 CD001 header was found in the CHD data track.";
        // With no serial to read from the disc, the region is taken from the one the caller
        // expects.
        id.region = region_from_serial(expected);
        return;
    }
    id.volume_id = volume_id_of(s16);
    // 8192 sectors of 2048 bytes make 16 MiB, the same limit as for a plain data file.
    const uint32_t count = std::min<uint32_t>(r.GetSectorCount(), 8192);
    std::vector<uint8_t> buf(size_t(count) * 2048);
    bool scanned = true;
    for (uint32_t i = 0; i < count && scanned; ++i) scanned = r.ReadSector(i, &buf[size_t(i) * 2048]);
    if (!scanned) {
        id.reason = "The CHD header is present, but its data track could not be scanned.";
    } else {
        // A serial taken from SYSTEM.CNF during the mount has priority over one found by searching
        // raw data.
        if (id.serial.empty()) id.serial = scan_boot_serial(buf.data(), buf.size());
        if (id.serial_expected) id.serial_match = compute_serial_match(buf, expected, id.serial);
    }
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[2352];
    // Covers full 2352-byte sectors as decoded, not the bytes of the compressed file. One
    // unreadable sector abandons the CRC, since a partial value would be meaningless.
    for (uint32_t i = 0; i < r.GetSectorCount(); ++i) {
        if (!r.ReadRawSector(i, raw)) {
            id.crc_done = false;
            id.reason = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, raw, sizeof(raw));
    }
    id.crc = ~crc;
    id.crc_done = true;
    if (id.crc_expected) id.crc_match = id.crc == expected_crc;
}

void scan_data_file(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
                    bool compute_crc, const NetplayDiscExpect* expect) {
    // A pipe or a device in the image's place would hold the open for ever or never end: only a
    // regular file is opened below.
    PsxInputStatus status = PSX_INPUT_OK;
    std::string refused;
    if (std::FILE* probe = psx_input_file_open(res.data_path.c_str(), kDiscImageMaxBytes, nullptr, &status, &refused))
        std::fclose(probe);
    // Just these two results bar the open. After another probe failure the stream still gets its
    // try, and a failure there leads to the general message below.
    const bool openable = status != PSX_INPUT_NOT_REGULAR && status != PSX_INPUT_TOO_LARGE;
    std::ifstream in;
    if (openable) in.open(res.data_path, std::ios::binary);
    if (!in.is_open()) {
        // The resolver's own message is preferred, then the reason for the refusal, then the
        // general text.
        id.reason = !res.message.empty() ? res.message
                    : !openable          ? refused
                                         : "Could not open the disc image or its CUE-referenced BIN file.";
        if (expect)
            apply_netplay_disc_expect(id, *expect);
        else if (!id.toc_ok)
            id.netplay_ok = false;
        return;
    }
    id.image_opened = true;
    in.seekg(0, std::ios::end);
    // tellg gives -1 on failure; clamping it to 0 makes the size tests below reject the file
    // instead of seeing a huge size.
    const uint64_t size = uint64_t(std::max<std::streamoff>(in.tellg(), 0));
    in.clear();
    uint8_t pvd[2048];
    // Tries one possible place for the descriptor. The offsets tried are 16 * 2352 + 24 = 37656,
    // 16 * 2352 + 16 = 37648 and 16 * 2048 = 32768, and each minimum size is the offset plus 2048.
    // The stream state is cleared around the read because a short read would make later seeks and
    // reads fail.
    auto try_at = [&](uint64_t off) {
        in.clear();
        in.seekg(std::streamoff(off));
        in.read(reinterpret_cast<char*>(pvd), sizeof(pvd));
        bool ok = in.gcount() == std::streamsize(sizeof(pvd)) && is_pvd(pvd);
        in.clear();
        return ok;
    };
    // Sector 16 of a raw Mode 2 image, of a raw Mode 1 image, then of a cooked one.
    bool found =
        (size >= 39704 && try_at(37656)) || (size >= 39696 && try_at(37648)) || (size >= 34816 && try_at(32768));
    if (!found) {
        id.reason = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected);
        if (expect) apply_netplay_disc_expect(id, *expect);
        return;
    }
    id.iso_found = true;
    // The attempts stop at the first hit, so pvd still holds the sector that matched.
    id.volume_id = volume_id_of(pvd);
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(size, 16u << 20)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    if (in.gcount() != std::streamsize(head.size())) {
        id.reason = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(head.data(), head.size());
        if (id.serial_expected) id.serial_match = compute_serial_match(head, expected, id.serial);
    }
    // A short read above leaves the stream failed, and the CRC pass could not seek without this.
    in.clear();
    id.region = region_from_serial(id.serial.empty() ? expected : id.serial);
    if (compute_crc) {
        in.seekg(0);
        std::vector<uint8_t> chunk(1u << 20);
        uint32_t crc = 0xFFFFFFFFu;
        // The last, partial read puts the stream in a failed state but still reports its bytes
        // through gcount, so they are added before the loop ends.
        while (in) {
            in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = crc32_update(crc, chunk.data(), uint64_t(got));
        }
        id.crc = ~crc;
        id.crc_done = true;
        if (id.crc_expected) id.crc_match = id.crc == expected_crc;
    }
    if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
    DiscIdentity id;
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = check_crc;
    DiscPathResolution res = resolve_disc_path(path);
    id.cue_mounted = res.cue_mounted;
    id.fell_back = res.fell_back;
    id.owning_cue_used = res.owning_cue_used;

    // The reader lives only in the block below, so it is destroyed before the scans open the image
    // again.
    const std::string mount = res.mount_path.string();
    {
        PS1::ISOReader r;
        if (r.Open(mount)) {
            id.toc_ok = true;
            uint8_t s16[2048];
            if (r.ReadSector(16, s16) && is_pvd(s16)) {
                std::vector<uint8_t> cnf(4096);
                // A missing file gives 0 bytes and so an empty serial, which leaves the search to
                // the later scan. A longer file is cut at 4096 bytes.
                uint64_t n = r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
                id.serial = scan_boot_serial(cnf.data(), size_t(n));
            }
            // Reports at least one track, even if the reader counts none.
            id.tracks = std::max<uint32_t>(1, uint32_t(r.TrackCount()));
            id.leadout = r.GetSectorCount();
            id.toc_fingerprint = hex_digest(toc_text(r, id.tracks, id.leadout));
        } else {
            id.toc_ok = false;
            id.reason = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
            id.mount_error = r.GetOpenError();
        }
    }
    // Uses the resolved path, which can differ from the one passed in. The scan runs even when the
    // mount failed, so the remaining fields can still be filled in.
    std::string ext = res.mount_path.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".chd")
        scan_chd(id, mount, expected_serial, expected_crc, compute_crc);
    else
        scan_data_file(id, res, expected_serial, expected_crc, compute_crc, expect);
    return id;
}

}  // namespace MorvexV4
