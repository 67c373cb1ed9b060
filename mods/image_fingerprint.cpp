// Image fingerprints: SHA-256 of the bytes the game reads. A CHD is hashed by its decoded raw
// sectors, so how it was compressed does not matter; a cue sheet by the file of its data track.
#include <cstring>
#include <sstream>

#include "mods/mod_plan.h"
#include "mods/mod_runtime_state.h"
#include "platform/input_file.h"
#include "runtime/cdrom/cue_sheet.h"
#include "runtime/cdrom/digest.h"
#include "runtime/cdrom/iso_reader.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

// A whole CD image with its audio tracks stays below 1 GB.
constexpr uint64_t kHashedFileMaxBytes = 4ull << 30;

// Always returns false, so a caller can report and leave in one statement. The text is dropped
// when no error string was passed. raw_image_path ignores the result, because its own failure
// value is an empty path.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

std::string digest_hex(const uint8_t digest[32]) { return hex_bytes(std::vector<uint8_t>(digest, digest + 32)); }

}  // namespace

// The digest is cleared first, so on every failure it stays empty instead of keeping an older
// value. An empty path counts as success with an empty digest, so a caller that needs a real
// fingerprint must test the digest as well as the result.
bool sha256_file(const fs::path& path, std::string& digest, std::string* error) {
    digest.clear();
    if (path.empty()) return true;
    const DiscPathResolution where = resolve_disc_path(path);
    // Either part of the resolution may be empty, and the given path then stands in for it. The
    // mount path decides whether the image is a CHD, while the data path names the file that is
    // hashed otherwise.
    const fs::path mount = where.mount_path.empty() ? path : where.mount_path;
    const fs::path data = where.data_path.empty() ? path : where.data_path;
    uint8_t out[32];
    if (upper_ascii(mount.extension().string()) == ".CHD") {
        PS1::ISOReader reader;
        if (!reader.Open(mount.string())) return fail(error, "cannot decode image fingerprint: " + mount.string());
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[PS1::kRawSectorBytes];
        const uint32_t count = reader.GetSectorCount();
        // The hash depends on byte order, so sectors go in by rising LBA and one unreadable sector
        // ends the whole run. Skipping it would give a digest of some other image.
        for (uint32_t lba = 0; lba < count; ++lba) {
            if (!reader.ReadRawSector(lba, sector))
                return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
            psx_sha256_update(&ctx, sector, sizeof sector);
        }
        psx_sha256_final(&ctx, out);
        digest = digest_hex(out);
        return true;
    }
    // Patches and resources come from packages: only a regular file is hashed, never a pipe.
    PsxInputStatus status = PSX_INPUT_OK;
    std::string why;
    std::FILE* f = psx_input_file_open(data.c_str(), kHashedFileMaxBytes, nullptr, &status, &why);
    // For these two statuses the opener's own reason is passed on; any other failure gets a
    // general message with the path.
    if (!f && (status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE)) return fail(error, why);
    if (!f) return fail(error, "cannot fingerprint image: " + data.string());
    const int rc = psx_sha256_stream(f, out);
    // Closed before the result is looked at, so the failing exit releases the file too.
    std::fclose(f);
    if (rc != 0) return fail(error, "cannot finish fingerprinting image: " + data.string());
    digest = digest_hex(out);
    return true;
}

// Anything but a .CUE path comes back unchanged, without a look at the disk. For a cue sheet the
// result is the file of its first usable FILE line, or an empty path with the error set.
fs::path raw_image_path(const fs::path& disc_path, std::string* error) {
    if (upper_ascii(disc_path.extension().string()) != ".CUE") return disc_path;
    std::string text, why;
    const PsxInputStatus status = psx_input_file_read(disc_path.c_str(), 1u << 20, nullptr, &text, &why);
    if (status != PSX_INPUT_OK) {
        fail(error, status == PSX_INPUT_NOT_REGULAR || status == PSX_INPUT_TOO_LARGE
                        ? why
                        : "cannot open disc CUE: " + disc_path.string());
        return {};
    }
    std::istringstream in(text);
    std::string line;
    // A line that does not parse is skipped, not refused. FILE "a b.bin" BINARY yields a b.bin,
    // while a FILE line whose quote never closes is passed over and the search goes on.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 4) continue;
        if (upper_ascii(line.substr(i, 4)) != "FILE" || line.size() == i + 4) continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            // Without quotes the name ends at the first blank, so FILE a.bin BINARY yields a.bin.
            // A name with spaces therefore has to be quoted.
            const size_t end = line.find_first_of(" \t", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        // The name is taken relative to the cue sheet's folder. Normalizing works on the text
        // alone: games/x/../a.bin becomes games/a.bin, whether or not that file exists.
        return (disc_path.parent_path() / name).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + disc_path.string());
    return {};
}

}  // namespace MorvexV4
