// Installing a resolved plan: overlays checked against the stock disc, the derived disc built or
// reused from the cache under mods/cache, disc-write guards checked against the image that will
// be mounted, the choices saved, the plan swapped in and its sector indices rebuilt. Nothing of
// the committed plan changes before every check has passed.
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "config/launch_timing.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime_state.h"
#include "platform/process.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/digest.h"
#include "runtime/cdrom/iso_reader.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

constexpr uint64_t kRaw = PS1::kRawSectorBytes;
constexpr uint64_t kUser = PS1::kUserSectorBytes;

// How far past its declared size a derived disc may be written before the decoder is stopped.
constexpr uint64_t kDerivedOverrunBytes = 64u << 20;

// Returns false so that a caller can set the error and leave in one statement.
bool fail_with(RuntimeMods& s, std::string message) {
    s.last_error = std::move(message);
    return false;
}

bool is_chd(const fs::path& p) { return upper_ascii(p.extension().string()) == ".CHD"; }

// Finalises the context, so it can be called once per digest and no bytes may be added afterwards.
std::string digest_hex(psx_sha256_ctx& ctx) {
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    return hex_bytes(std::vector<uint8_t>(out, out + 32));
}

// SHA-256 of the stock bytes an overlay covers; false with last_error set when they cannot be read.
bool stock_range_digest(RuntimeMods& s, const ModResolution::Overlay& o, std::string& digest) {
    // Offset and remaining length advance together, in the overlay's own coordinates: raw sectors
    // for disc_raw, user data for the other target.
    uint64_t off = o.offset;
    uint64_t left = o.payload.size();
    const bool raw_target = o.target == ModPatchTarget::disc_raw;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // A CHD is compressed, so file offsets mean nothing there and the range is read sector by
    // sector through the reader.
    if (is_chd(s.disc_path)) {
        PS1::ISOReader reader;
        if (!reader.Open(s.disc_path.string()))
            return fail_with(s, "cannot open stock CHD range: " + s.disc_path.string());
        const uint64_t size = raw_target ? kRaw : kUser;
        uint8_t sector[kRaw];
        while (left > 0) {
            // Only the first sector can start part way in. With 2048-byte user sectors, offset
            // 5000 gives lba 2 and w 904, so up to 1144 bytes are taken and the next pass starts
            // at w 0.
            const uint64_t lba = off / size, w = off % size;
            // Tested while lba is still 64 bits wide, before the casts to 32 bits below.
            if (lba >= reader.GetSectorCount()) return fail_with(s, "overlay expected range exceeds stock CHD");
            const bool ok =
                raw_target ? reader.ReadRawSector((uint32_t)lba, sector) : reader.ReadSector((uint32_t)lba, sector);
            if (!ok) return fail_with(s, "cannot decode stock CHD overlay range");
            const uint64_t n = std::min(size - w, left);
            psx_sha256_update(&ctx, sector + w, n);
            off += n;
            left -= n;
        }
        digest = digest_hex(ctx);
        return true;
    }
    // Cleared so that an old message isn't taken for the reason when raw_image_path gives an empty
    // path.
    s.last_error.clear();
    const fs::path file = raw_image_path(s.disc_path, &s.last_error);
    if (file.empty()) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail_with(s, "cannot open stock image range: " + file.string());
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return fail_with(s, "cannot size stock image: " + file.string());
    // Matters for user-data overlays only. A raw overlay's offset is used directly as a file
    // offset.
    bool raw_image = false;
    if (!raw_target && !PS1::ISOReader::FirstFileIsRaw(s.disc_path.string(), &raw_image))
        return fail_with(s, "cannot determine stock image sector geometry: " + s.disc_path.string());
    uint8_t chunk_bytes[kUser];
    while (left > 0) {
        uint64_t pos = off, chunk = left;
        if (!raw_target && raw_image) {
            // Turns a user-data offset into a file offset in an image of raw sectors, skipping the
            // 24 bytes of sync, header and subheader that precede the data of a Mode 2 sector.
            // With 2048-byte user data and 2352-byte sectors, offset 5000 becomes 904 + 2 * 2352 +
            // 24 = 5632.
            pos = (off % kUser) + (off / kUser) * kRaw + 24;
            // Stops at the end of this sector's user data, because the next bytes in the file
            // belong to error correction and the following header.
            chunk = std::min(kUser - off % kUser, left);
        }
        // Keeps the read within chunk_bytes, also in the cases where chunk is still the whole
        // remaining length.
        chunk = std::min(chunk, kUser);
        // Compares by subtraction, after ruling out pos beyond the end, so that pos + chunk is
        // never formed and cannot overflow.
        if (pos > (uint64_t)end || (uint64_t)end - pos < chunk)
            return fail_with(s, "overlay expected range exceeds stock image");
        in.seekg((std::streamoff)pos);
        if (!in.read(reinterpret_cast<char*>(chunk_bytes), (std::streamsize)chunk))
            return fail_with(s, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, chunk_bytes, chunk);
        off += chunk;
        left -= chunk;
    }
    digest = digest_hex(ctx);
    return true;
}

// Checks type and size only. The contents are vouched for by the sidecar for a cached image, or by
// the hash that derived_disc takes of a fresh one.
bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& d) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return false;
    const uintmax_t size = fs::file_size(path, ec);
    return !ec && size == d.output_size;
}

// The sidecar F.sha256 records what was verified: the digest, the size and the modification time
// of F.bin then. A cached image is trusted only while all three still hold.
constexpr int64_t kNoTime = INT64_MIN;

// The clock's epoch is up to the library, so the number is good for comparing with other values
// from this function, not as a calendar time.
int64_t mtime_ns(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? kNoTime : (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool write_sidecar(const fs::path& sidecar, const fs::path& image, const std::string& digest, uint64_t size) {
    // The process id keeps two running instances from writing the same temporary file, and the
    // rename means a reader finds either the old line or the complete new one.
    const fs::path tmp = sidecar.string() + ".tmp." + std::to_string(psx_process_id());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << digest << " " << size << " " << mtime_ns(image) << "\n";
        // Flushed and checked here, with the stream closed by the end of the block, so the rename
        // acts on a finished file.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, sidecar, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

// Compares records and never hashes the image, which keeps reuse fast. The kNoTime test is needed
// because an unreadable time on the image could otherwise equal a kNoTime stored in the sidecar.
bool sidecar_matches(const fs::path& sidecar, const fs::path& image, const ModResolution::DerivedDisc& d) {
    DiscSidecar side;
    if (!read_disc_sidecar(sidecar, side)) return false;
    return side.digest == d.output_sha256 && side.size == d.output_size && side.mtime_ns == mtime_ns(image) &&
           side.mtime_ns != kNoTime;
}

// Takes lowercase digits only and looks at just the 64 characters from at. What follows them is
// left to the caller.
bool hex64(const std::string& s, size_t at) {
    if (s.size() < at + 64) return false;
    for (size_t i = at; i < at + 64; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// Drops derived discs beyond the most recently used few, and temporary files of processes that
// are gone. Only names this cache makes are touched.
void prune_cache(const fs::path& cache, const std::string& keep) {
    std::error_code ec;
    std::vector<std::pair<int64_t, std::string>> discs;
    std::vector<fs::path> others;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Everything in the cache that belongs to a derived disc starts with its 64-digit name, so
        // other files are passed over here.
        if (!hex64(name, 0)) continue;
        const std::string rest = name.substr(64);
        if (rest == ".bin") {
            const fs::path side = cache / (name.substr(0, 64) + ".sha256");
            // The sidecar is rewritten at each use, so its time is the last use. Without a sidecar
            // the image's own time stands in.
            const int64_t used = fs::exists(side) ? mtime_ns(side) : mtime_ns(it->path());
            discs.push_back({used, name.substr(0, 64)});
        } else if (rest.rfind(".tmp.", 0) == 0 || rest.rfind(".sha256.tmp.", 0) == 0) {
            // Finds the process id in names such as F.tmp.123, F.tmp.123.src and F.sha256.tmp.123.
            // The number conversion stops at the first non-digit, so the .src ending does no harm.
            const size_t at = rest.find(".tmp.") + 5;
            const int pid = std::atoi(rest.c_str() + at);
            // Files of a live process may be a build in progress in another instance, so they
            // stay.
            if (pid != psx_process_id() && !psx_process_alive(pid)) others.push_back(it->path());
        }
    }
    for (const fs::path& p : others) fs::remove(p, ec);
    // Newest first, so the loop below keeps the front of the list.
    std::sort(discs.begin(), discs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    size_t kept = 0;
    for (const auto& [used, f] : discs) {
        // The disc in use is kept wherever it sorts and takes one of the places. If
        // kDerivedDiscsKept were 3, the two most recent others would stay beside it.
        if (f == keep || kept < kDerivedDiscsKept - 1) {
            if (f != keep) ++kept;
            continue;
        }
        for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(f, 0) != 0) continue;
            // The name starts with the 64 characters of f, so this cut is always in range.
            const std::string rest = name.substr(64);
            // The seven-character form is a decoded extra track such as _02.bin, which
            // write_derived_cue makes from a CHD.
            if (rest == ".bin" || rest == ".sha256" || rest == ".cue" ||
                (rest.size() == 7 && rest[0] == '_' && rest.substr(3) == ".bin"))
                fs::remove(it->path(), ec);
        }
    }
}

// Cue sheet time at 75 frames per second, hence 4500 per minute: 150 sectors give 00:02:00 and
// 4575 give 01:01:00.
std::string msf(uint32_t sectors) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return b;
}

// Writes `out` atomically through a temporary name of this process.
bool write_text(const fs::path& out, const std::string& text) {
    // Placed next to the final file so that the rename stays within one file system.
    const fs::path tmp = out.string() + ".tmp." + std::to_string(psx_process_id());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

// Raw sectors [first, first + count) of an open image into a file.
bool extract_sectors(PS1::ISOReader& reader, uint32_t first, uint32_t count, const fs::path& out) {
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    uint8_t sector[kRaw];
    for (uint32_t i = 0; i < count; ++i) {
        // A failed read leaves a short file behind. One caller deletes it, and the other finds it
        // by its size on the next run.
        if (!reader.ReadRawSector(first + i, sector)) return false;
        f.write(reinterpret_cast<const char*>(sector), sizeof sector);
    }
    return (bool)f.flush();
}

// Exclusive end of a track numbered from 1. It is where the next track's pregap begins, so that
// pregap belongs to the next track; the last track runs to the end of the disc.
uint32_t track_end(PS1::ISOReader& reader, size_t track) {
    return track < reader.TrackCount() ? reader.TrackPregapLBA((int)track + 1) : reader.GetSectorCount();
}

// With more than one track the derived image is a cue sheet: track 1 from F.bin, the other tracks
// from the stock disc's own files (a CHD's decoded beside F). Empty path: a single-track disc.
bool write_derived_cue(RuntimeMods& s, const fs::path& cache, const std::string& f, fs::path& cue) {
    // An empty cue together with success tells derived_disc to mount the .bin itself, so a
    // leftover value must not survive.
    cue.clear();
    PS1::ISOReader reader;
    if (!reader.Open(s.disc_path.string())) return fail_with(s, "cannot open stock disc: " + s.disc_path.string());
    if (reader.TrackCount() < 2) return true;
    std::string text;
    if (is_chd(s.disc_path)) {
        for (size_t t = 1; t <= reader.TrackCount(); ++t) {
            // Starting from the pregap puts those sectors into the track's own file, which the
            // index lines below have to allow for.
            const uint32_t first = reader.TrackPregapLBA((int)t), end = track_end(reader, t);
            char num[8];
            std::snprintf(num, sizeof num, "%02zu", t);
            const std::string file = t == 1 ? f + ".bin" : f + "_" + num + ".bin";
            if (t > 1) {
                const fs::path path = cache / file;
                std::error_code ec;
                // A decoded track is reused when it has the exact expected length, so a file cut
                // short by an earlier failure is decoded again.
                const uintmax_t size = fs::file_size(path, ec);
                if ((ec || size != (uintmax_t)(end - first) * kRaw) &&
                    !extract_sectors(reader, first, end - first, path))
                    return fail_with(s,
                                     "cannot decode stock CHD track " + std::string(num) + ": " + s.disc_path.string());
            }
            std::string mode = "AUDIO";
            if (!reader.TrackIsAudio((int)t)) {
                uint8_t sector[kRaw];
                // Byte 15 of a raw sector is its mode, after 12 sync bytes and a 3-byte address.
                // Any value but 1, or a sector that can't be read, is listed as Mode 2.
                mode = reader.ReadRawSector(reader.TrackStartLBA((int)t), sector) && sector[15] == 1 ? "MODE1/2352"
                                                                                                     : "MODE2/2352";
            }
            text += "FILE \"" + file + "\" BINARY\n  TRACK " + num + " " + mode + "\n";
            const uint32_t start = reader.TrackStartLBA((int)t);
            // Index times count from the start of the track's file, not of the disc. With a pregap
            // at sector 1000 and the track at 1150, INDEX 00 is 00:00:00 and INDEX 01 is 00:02:00.
            // Without a pregap only INDEX 01 at zero is written.
            if (start > first) text += "    INDEX 00 00:00:00\n";
            text += "    INDEX 01 " + msf(start - first) + "\n";
        }
    } else {
        // The stock cue sheet is copied line by line and only its FILE lines change, so track
        // modes, indices and remarks carry over.
        std::ifstream in(s.disc_path);
        std::string line;
        bool first_file = true;
        while (std::getline(in, line)) {
            // Removes the carriage return of a Windows line ending, which would otherwise end up
            // in an unquoted file name or in the copied text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t i = line.find_first_not_of(" \t");
            if (i != std::string::npos && line.size() - i > 4 && upper_ascii(line.substr(i, 4)) == "FILE") {
                size_t a = line.find_first_not_of(" \t", i + 4);
                std::string name, tail;
                // A quoted name may contain spaces and an unquoted one ends at the first blank. If
                // the closing quote is missing, name stays empty and the line is copied as it is.
                if (a != std::string::npos && line[a] == '"') {
                    const size_t close = line.find('"', a + 1);
                    if (close != std::string::npos) {
                        name = line.substr(a + 1, close - a - 1);
                        tail = line.substr(close + 1);
                    }
                } else if (a != std::string::npos) {
                    const size_t e = line.find_first_of(" \t", a);
                    name = line.substr(a, e == std::string::npos ? std::string::npos : e - a);
                    tail = e == std::string::npos ? "" : line.substr(e);
                }
                if (!name.empty()) {
                    // The first file becomes the derived image, named relative to the new cue
                    // beside it. The others are resolved against the stock disc's folder, since a
                    // relative name would otherwise be looked up in the cache.
                    const fs::path target =
                        first_file ? fs::path(f + ".bin")
                                   : absolute_or_self(resolve_cue_relative_file(s.disc_path.parent_path(), name));
                    first_file = false;
                    // Keeps the indentation and whatever followed the name, such as BINARY.
                    line = line.substr(0, i) + "FILE \"" + target.string() + "\"" + tail;
                }
            }
            text += line + "\n";
        }
    }
    cue = cache / (f + ".cue");
    if (!write_text(cue, text)) return fail_with(s, "cannot write derived-disc cue sheet: " + cue.string());
    return true;
}

// Builds or reuses the derived disc; `image` is what will be mounted.
bool derived_disc(RuntimeMods& s, const ModResolution::DerivedDisc& d, const std::string& f, fs::path& image) {
    std::string digest;
    // The patch is hashed on every call, even when the cached disc can be reused, so a changed
    // patch file stops the install.
    if (!sha256_file(d.patch_path, digest) || digest != d.patch_sha256)
        return fail_with(s, d.package + ": derived-disc patch checksum failed");
    const fs::path cache = s.manager.root / "cache";
    const fs::path c = cache / (f + ".bin");
    const fs::path side = cache / (f + ".sha256");
    std::error_code ec;
    // Both tests must pass to skip the build: the file has the declared size now, and the sidecar
    // shows that this same file was verified before.
    if (!(valid_cached_disc(c, d) && sidecar_matches(side, c, d))) {
        fs::create_directories(cache, ec);
        if (ec) return fail_with(s, "cannot create derived-disc cache: " + ec.message());
        s.last_error.clear();
        const fs::path decoder = find_xdelta_decoder(s.manager.root.parent_path(), &s.last_error);
        if (decoder.empty()) return false;
        const std::string pid = std::to_string(psx_process_id());
        const fs::path t = cache / (f + ".tmp." + pid);
        // Clears a leftover from an earlier process that had the same id.
        fs::remove(t, ec);
        fs::path source;
        fs::path extracted;
        if (is_chd(s.disc_path)) {
            // The decoder reads the first track's raw sectors, not the CHD container.
            PS1::ISOReader reader;
            extracted = cache / (f + ".tmp." + pid + ".src");
            if (!reader.Open(s.disc_path.string()) || !extract_sectors(reader, 0, track_end(reader, 1), extracted)) {
                fs::remove(extracted, ec);
                return fail_with(s, "cannot decode stock CHD for the derived disc: " + s.disc_path.string());
            }
            source = extracted;
        } else {
            source = raw_image_path(s.disc_path, &s.last_error);
            if (source.empty()) return false;
        }
        std::printf("morvex: building derived disc for %s...\n", d.package.c_str());
        std::fflush(stdout);
        // Room past the declared size, so that an image a little off its declaration is told by its
        // true size rather than by the decoder being stopped at the declared one.
        const uint64_t limit = d.output_size + kDerivedOverrunBytes;
        const bool decoded = run_xdelta_decode(decoder, source, d.patch_path, t, limit, &s.last_error);
        // The extracted track is only input for the decoder and is removed whether or not decoding
        // worked.
        if (!extracted.empty()) fs::remove(extracted, ec);
        // Kept apart from ec, which the removals below overwrite, because the size error is still
        // needed for the later messages.
        std::error_code size_ec;
        const uint64_t written = fs::file_size(t, size_ec);
        // A failed decode that reached the limit is reported as a wrong size. Other failures fall
        // through to the next check and keep the decoder's own message.
        if (!decoded && !size_ec && written >= limit) {
            fs::remove(t, ec);
            return fail_with(s, d.package + ": derived disc has the wrong output size (declared " +
                                    std::to_string(d.output_size) + " bytes, decoded more than " +
                                    std::to_string(limit) + " bytes)");
        }
        if (!decoded) {
            fs::remove(t, ec);
            return false;
        }
        // The size is compared before hashing because it is cheap and gives a more telling
        // message.
        if (!valid_cached_disc(t, d)) {
            fs::remove(t, ec);
            const std::string actual = size_ec ? "of unknown size" : std::to_string(written) + " bytes";
            return fail_with(s, d.package + ": derived disc has the wrong output size (declared " +
                                    std::to_string(d.output_size) + " bytes, decoded " + actual + ")");
        }
        std::string why;
        const bool hashed = sha256_file(t, digest, &why);
        if (!hashed || digest != d.output_sha256) {
            fs::remove(t, ec);
            return fail_with(s, digest != d.output_sha256 ? d.package + ": derived disc checksum failed" : why);
        }
        // The image gets its cache name only after its size and hash have matched, so an
        // unfinished build never appears under that name.
        fs::rename(t, c, ec);
        if (ec) {
            // Second attempt for the case where an existing file at the destination blocks the
            // rename.
            fs::remove(c, ec);
            fs::rename(t, c, ec);
            if (ec) {
                // Saved first, because the removal on the next line resets ec.
                const std::string message = ec.message();
                fs::remove(t, ec);
                return fail_with(s, "cannot publish derived-disc cache: " + message);
            }
        }
        std::printf("morvex: cached derived disc %s\n", c.c_str());
    }
    // Rewritten on every use: its time marks the disc as recently used.
    write_sidecar(side, c, d.output_sha256, d.output_size);
    fs::path cue;
    if (!write_derived_cue(s, cache, f, cue)) return false;
    image = cue.empty() ? c : cue;
    // Runs last, with this disc named as the one to keep, so that pruning can't take the files
    // about to be mounted.
    prune_cache(cache, f);
    return true;
}

// Each disc write's guard against the image the drive will serve, so a mismatch refuses the
// launch instead of showing mid-run.
bool check_disc_write_guards(RuntimeMods& s, const ModResolution& plan, const fs::path& image) {
    bool any = false;
    // Writes to main_exe have no place on the disc image and aren't checked here. If there are no
    // others, the image isn't even opened.
    for (const ModResolution::Write& w : plan.writes) any |= w.target != ModPatchTarget::main_exe;
    if (!any) return true;
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) return fail_with(s, "cannot open disc for its write guards: " + image.string());
    uint8_t sector[kRaw];
    for (const ModResolution::Write& w : plan.writes) {
        if (w.target == ModPatchTarget::main_exe) continue;
        const bool raw = w.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? kRaw : kUser;
        const uint64_t lba = w.address / size, at = w.address % size;
        // A sector past the end counts as unread, which makes the loop below fail on the guard's
        // first byte.
        const bool read = lba < reader.GetSectorCount() && (raw ? reader.ReadRawSector((uint32_t)lba, sector)
                                                                : reader.ReadSector((uint32_t)lba, sector));
        // The whole guard has to lie in one sector. With 2048-byte user sectors, a 4-byte guard at
        // position 2046 fails on its third byte, and the error names address + 2.
        for (size_t i = 0; i < w.expected.size(); ++i)
            if (!read || at + i >= size || sector[at + i] != w.expected[i])
                return fail_with(s, w.package + "/" + w.feature + ": disc write guard failed at " +
                                        byte_resource(w.target, w.address + i));
    }
    return true;
}

}  // namespace

bool read_disc_sidecar(const fs::path& path, DiscSidecar& out) {
    // Reset first, so a failed read leaves the defaults and not an earlier result. Parsing goes
    // into a local copy that is handed over only when complete.
    out = DiscSidecar{};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    std::istringstream fields(line);
    DiscSidecar s;
    std::string rest;
    // The line must hold exactly three fields: digest, size and time. A fourth one makes the read
    // of rest succeed and the file is refused, as is a digest with uppercase letters.
    if (!(fields >> s.digest >> s.size >> s.mtime_ns) || (fields >> rest) || !valid_sha256_text(s.digest) ||
        !hex64(s.digest, 0))
        return false;
    out = s;
    return true;
}

// Takes the plan by value and owns it. All steps that can fail come first and return through fail;
// after the state is saved the rest has no failing return. On failure the message is in last_error
// and, if error isn't null, copied there.
bool install_plan(ModResolution plan, bool persist, bool netplay_checks, std::string* error) {
    RuntimeMods& s = mod_state();
    auto fail = [&]() {
        if (error) *error = s.last_error;
        return false;
    };
    for (const ModResolution::ImplicitFeature& f : plan.implicit_features)
        std::printf("morvex: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                    f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
    if (!plan.ok) {
        s.last_error.clear();
        // The plan's errors are joined one per line, so the user sees all of them at once.
        for (size_t i = 0; i < plan.errors.size(); ++i) s.last_error += (i ? "\n" : "") + plan.errors[i];
        return fail();
    }
    if (netplay_checks) {
        // A resource without a size or a full 64-character digest could differ between players
        // unnoticed, so netplay refuses it.
        for (const ModResolution::Resource& r : plan.resources)
            if (!r.bytes || r.sha256.size() != 64) {
                s.last_error =
                    r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " + r.id;
                return fail();
            }
        if (!mod_runtime_verify_session_plan_fp(&s.last_error)) return fail();
    }
    {
        HostLaunchTimingScope stage(HOST_LAUNCH_OVERLAY_VERIFY);
        for (const ModResolution::Overlay& o : plan.overlays) {
            // The stock digest is optional; an overlay without one is applied without looking at
            // the bytes it replaces.
            if (o.stock_sha256.empty()) continue;
            std::string digest;
            if (!stock_range_digest(s, o, digest)) return fail();
            if (digest != o.stock_sha256) {
                s.last_error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
                return fail();
            }
        }
        stage.set_ok(true);
    }
    fs::path image;
    {
        HostLaunchTimingScope stage(HOST_LAUNCH_DERIVED_DISC);
        // The plan's fingerprint names the cache files, so another plan gets its own disc. Only
        // the first provider is used; check_plan_conflicts records an error when there are more.
        if (!plan.derived_discs.empty() && !derived_disc(s, plan.derived_discs.front(), plan.fingerprint, image))
            return fail();
        stage.set_ok(true);
    }
    {
        HostLaunchTimingScope stage(HOST_LAUNCH_OVERLAY_VERIFY);
        // The guards are tested against the derived disc if there is one, otherwise against the
        // stock disc. That is why this has to follow the build above.
        if (!check_disc_write_guards(s, plan, image.empty() ? s.disc_path : image)) return fail();
        stage.set_ok(true);
    }
    if (persist) {
        HostLaunchTimingScope stage(HOST_LAUNCH_SAVE_STATE);
        // Saved after the checks, so choices that can't be launched aren't stored, and before the
        // swap, so a failed save leaves the running plan as it was.
        if (!s.manager.save_state(&s.last_error)) return fail();
        stage.set_ok(true);
    }
    clear_function_entry_hooks();
    s.disc_extents.clear();
    s.audio_tracks.clear();
    s.extent_base_lba = 0;
    // The parameter is moved from here on; the code below must read s.plan.
    s.plan = std::move(plan);
    {
        HostLaunchTimingScope stage(HOST_LAUNCH_BUILD_DISC_INDEX);
        s.raw_write_index.clear();
        s.user_write_index.clear();
        s.raw_overlay_index.clear();
        s.user_overlay_index.clear();
        for (size_t i = 0; i < s.plan.writes.size(); ++i) {
            const ModResolution::Write& w = s.plan.writes[i];
            // The indices hold positions in s.plan.writes and s.plan.overlays, so reordering
            // either list calls for a rebuild. A write is filed under its first sector only, which
            // is enough because check_disc_write_guards refuses guards that cross a sector end.
            if (w.target == ModPatchTarget::disc_raw) s.raw_write_index[(uint32_t)(w.address / kRaw)].push_back(i);
            if (w.target == ModPatchTarget::disc_user) s.user_write_index[(uint32_t)(w.address / kUser)].push_back(i);
        }
        for (size_t i = 0; i < s.plan.overlays.size(); ++i) {
            const ModResolution::Overlay& o = s.plan.overlays[i];
            // Without this, an empty payload at offset 0 would make the last-sector sum below wrap
            // to a huge number.
            if (o.payload.empty()) continue;
            const bool raw = o.target == ModPatchTarget::disc_raw;
            const uint64_t size = raw ? kRaw : kUser;
            auto& index = raw ? s.raw_overlay_index : s.user_overlay_index;
            // An overlay is filed under every sector it touches. With 2352-byte sectors, 100 bytes
            // at offset 2300 end at byte 2399 and so go under sectors 0 and 1.
            for (uint64_t sec = o.offset / size; sec <= (o.offset + o.payload.size() - 1) / size; ++sec)
                index[(uint32_t)sec].push_back(i);
        }
        stage.set_ok(true);
    }
    // Empty when the plan has no derived disc.
    s.effective_disc_path = image;
    s.plan_applied = false;
    s.plan_rejected = false;
    s.last_error.clear();
    return true;
}

}  // namespace MorvexV4
