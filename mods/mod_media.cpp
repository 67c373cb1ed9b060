// Donor media loaded and verified for the plan, and the media preparers run before a launch.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "config/launch_timing.h"
#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/plugin_registry.h"
#include "mods/selection_rules.h"
#include "platform/input_file.h"
#include "runtime/cdrom/digest.h"
#include "runtime/cdrom/iso_reader.h"

namespace MorvexV4 {
namespace {

namespace fs = std::filesystem;

// Upper bound for every donor format; load_mod_media checks it before anything is opened, so no
// read allocates a larger buffer.
constexpr uint64_t kDonorMax = 536870912;  // 512 MiB
constexpr uint64_t kRomMax = 67108864;     // 64 MiB

// Inside load_mod_media the exception becomes a false return with this text; anyone calling
// read_disc_sector directly has to catch it.
[[noreturn]] void donor_fail(const char* message) { throw std::runtime_error(message); }

using DonorFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The donor opened without blocking, when it is a regular file of exactly `size` bytes.
DonorFile open_donor_file(const fs::path& path, uint64_t size) {
    PsxInputStatus status = PSX_INPUT_OK;
    std::string why;
    // The deleter closes the file on every way out, including the throws below, and is not run for
    // a null pointer.
    DonorFile f(psx_input_file_open(path.c_str(), kDonorMax, nullptr, &status, &why), std::fclose);
    if (!f && status == PSX_INPUT_NOT_REGULAR) throw std::runtime_error(why);
    if (!f) donor_fail("donor file size does not match");
    // Checked before the buffer is allocated. The cast to long cannot truncate, since size is at
    // most 512 MiB.
    if (std::fseek(f.get(), 0, SEEK_END) != 0 || std::ftell(f.get()) != (long)size)
        donor_fail("donor file size does not match");
    // The size check left the position at the end, where a read would get nothing.
    std::rewind(f.get());
    return f;
}

std::vector<uint8_t> read_donor_file(const DonorFile& f, uint64_t size) {
    std::vector<uint8_t> bytes((size_t)size);
    // The extra fgetc must hit the end, so a file that grew after its size was checked is refused.
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() || std::fgetc(f.get()) != EOF)
        donor_fail("cannot read complete donor file");
    return bytes;
}

// Every N64 ROM comes out big-endian, told by its first word (0x80371240 read in each order).
void rom_to_big_endian(std::vector<uint8_t>& rom) {
    // Reads four bytes unchecked: the caller must already have refused shorter ROMs, as
    // load_mod_media does with its 64-byte minimum.
    const uint8_t* b = rom.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) return;
    // Bytes swapped in pairs: 37 80 40 12 becomes 80 37 12 40.
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    // Words reversed: 40 12 37 80 becomes 80 37 12 40. The size is a multiple of 4, so no tail
    // stays unconverted.
    if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        for (size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    donor_fail("unrecognized N64 ROM byte order");
}

// The top byte is widened before its shift, because 0x80 or more shifted by 24 would overflow a
// signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Returns the first track as plain 2048-byte sectors, so the digest does not depend on whether the
// image stores raw sectors or user data only.
std::vector<uint8_t> read_donor_disc(const fs::path& path, uint64_t size) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) donor_fail("cannot open donor disc");
    uint8_t pvd[2048];
    read_disc_sector(reader, 16, pvd);
    // Sector 16 must hold a primary volume descriptor: type 1, "CD001", version 1, and a 2048-byte
    // block size in both of its byte orders.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || le16(pvd + 128) != 2048 ||
        be16(pvd + 130) != 2048)
        donor_fail("donor disc is not a 2048-byte ISO9660 volume");
    // With several tracks the data ends where the pregap of track 2 begins; a single track takes
    // the whole disc.
    const uint32_t count = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
    const uint32_t volume = le32(pvd + 80);
    // The volume size must agree in both byte orders and may exceed the track but not fall short
    // of it. At least 17 sectors are needed to include sector 16; 17 sectors mean a declared size
    // of 34816.
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != be32(pvd + 84) || volume < count ||
        count < 17 || (uint64_t)count * 2048 != size)
        donor_fail("donor data-track size does not match");
    std::vector<uint8_t> bytes((size_t)size);
    for (uint32_t s = 0; s < count; ++s) read_disc_sector(reader, s, bytes.data() + (size_t)s * 2048);
    return bytes;
}

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* out2048) {
    uint8_t raw[PS1::kRawSectorBytes];
    // Byte 15 of a raw sector is its mode. User data follows the 16-byte sync and header in mode
    // 1, and a further 8-byte subheader in mode 2, hence offset 24. When no raw sector can be
    // read, ReadSector supplies the user data instead.
    if (reader.ReadRawSector(sector, raw)) {
        if (raw[15] == 1)
            std::memcpy(out2048, raw + 16, 2048);
        else if (raw[15] == 2)
            std::memcpy(out2048, raw + 24, 2048);
        else
            donor_fail("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(sector, out2048)) donor_fail("cannot read donor volume sector");
}

// On failure `bytes` is null, whatever it held before. The digest is taken over the normalized
// data, so one SHA-256 matches a ROM in any of the three byte orders.
bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& bytes, std::string* error) {
    bytes.reset();
    if (error) error->clear();
    if (size < 1 || size > kDonorMax || !valid_sha256_text(sha256)) return fail(error, "invalid donor size or SHA-256");
    try {
        std::vector<uint8_t> data;
        if (format == "file") {
            // The temporary file handle lives until the end of this statement, so it stays open
            // during the read and closes right after.
            data = read_donor_file(open_donor_file(path, size), size);
        } else if (format == "n64-rom") {
            const DonorFile f = open_donor_file(path, size);
            if (size < 64 || size > kRomMax || size % 4 != 0) donor_fail("invalid N64 ROM size");
            data = read_donor_file(f, size);
            rom_to_big_endian(data);
        } else if (format == "psx-disc") {
            data = read_donor_disc(path, size);
        } else {
            donor_fail("unsupported donor media format");
        }
        uint8_t digest[32];
        psx_sha256_compute(data.data(), data.size(), digest);
        if (hex_bytes(std::vector<uint8_t>(digest, digest + 32)) != sha256) donor_fail("donor SHA-256 does not match");
        // Published only once the digest matches; the const vector can then be shared without
        // copying.
        bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data));
        return true;
    } catch (const std::exception& e) {
        return fail(error, e.what());
    }
}

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& disc_path,
                                          const fs::path& imports_root, std::string* error, bool alternate) {
    try {
        // Features switched on only by another package's requirement are prepared too. Results go
        // into a copy of the saved selections, so that implicit switch is not recorded as the
        // user's choice.
        const std::map<std::string, ModSelection> effective = effective_selections();
        std::map<std::string, ModSelection> working = selections;
        for (const auto& entry : catalog) {
            const std::string& id = entry.first;
            const ModPackage* p = selected_package(id);
            if (!p || p->prepare.empty()) continue;
            if (std::none_of(p->targets.begin(), p->targets.end(),
                             [&](const ModTarget& t) { return t.game_id == "*" || t.game_id == game_id; }))
                continue;
            for (const ModFeature& f : p->features) {
                if (!feature_effectively_enabled(f, selection_in(effective, id))) continue;
                // Looked up only for an enabled feature, so a package with everything off does not
                // fail over a missing preparer.
                const MediaPreparer* preparer = mod_find_media_preparer(p->prepare);
                if (!preparer) return fail(error, p->name + ": media preparer is not installed");
                ModPrepareContext context{*p, f.id, disc_path, imports_root, root.parent_path(), {}};
                for (const ModResource& r : p->resources) {
                    if (r.feature != f.id || !r.input_only) continue;
                    // Asks the manager, whose selections stay unchanged until the end, so outputs
                    // recorded earlier in this run are not seen here. An optional input without a
                    // path is still passed, as an empty path.
                    const fs::path chosen = feature_resource_path(id, f.id, r.id);
                    if (chosen.empty() && r.required) return fail(error, p->name + ": select " + r.label);
                    context.inputs[r.id] = chosen;
                }
                const ModPrepareCallback& callback = alternate ? preparer->alternate : preparer->prepare;
                std::map<std::string, fs::path> outputs;
                std::string why;
                {
                    // The inner block ends the timing before the outputs are checked; the result
                    // is set first, so a failed run is recorded as such.
                    HostLaunchTimingScope scope(HOST_LAUNCH_MEDIA_PROVIDER, id.c_str(), f.id.c_str());
                    const bool done = callback && callback(context, outputs, why);
                    scope.set_ok(done);
                    if (!done) return fail(error, p->name + ": " + why);
                }
                for (const auto& [resource, produced] : outputs) {
                    const ModResource* r = find_resource(*p, f.id, resource);
                    // An output must be a resource declared for this same feature, not an input,
                    // and carry a digest against which the file can later be verified.
                    if (!r || r->input_only || r->sha256.empty())
                        return fail(error, "preparer returned an undeclared or unverified output");
                    // Selections hold paths as UTF-8, so the bytes are copied from u8string rather
                    // than from the platform's native encoding.
                    const std::u8string text = produced.u8string();
                    working[id].features[f.id].resources[resource] = std::string(text.begin(), text.end());
                }
                // Only this run's outputs count: a path saved by an earlier run does not satisfy a
                // required resource.
                for (const ModResource& r : p->resources)
                    if (r.feature == f.id && r.required && !r.input_only && !outputs.count(r.id))
                        return fail(error, p->name + ": preparer omitted " + r.label);
            }
        }
        // The single point where selections change; every earlier return or exception leaves them
        // as they were.
        selections = std::move(working);
        return true;
    } catch (const std::exception& e) {
        return fail(error, e.what());
    }
}

}  // namespace MorvexV4
