// The mods folder's readers of outside input, one per build of this file:
// - FUZZ_MODS_STATE: the input is state.toml. A file that loads must save and load back to the
//   same choices (with no catalog: package switches and values come back only on records that
//   carried them, and every feature record comes back chosen); one that does not must name the
//   file and be moved aside.
// - FUZZ_MODS_ARCHIVE: the input is a ZIP archive given to install_archive. Whatever it holds,
//   nothing may be written outside the mods folder, no staging folder may be left, and a version
//   that installs must sit in installed/<id>/<version>.
// - FUZZ_MODS_INFLATE: the first four bytes are the output limit, the rest a raw DEFLATE stream.
//   The decoder never writes past the limit, and where zlib (the model) and it both decode the
//   stream, the bytes agree.
// - FUZZ_MODS_DONOR: the first byte picks the format (0 "file", 1 "n64-rom", 2 "psx-disc"), the
//   rest is the donor file. A failure holds no bytes and says why; a "file" donor with its own
//   size and digest loads exactly its bytes; an N64 ROM that loads keeps its size.
// - FUZZ_MODS_IMAGE_SOURCE: the first byte picks the reader, the rest is its file: (even) a cue
//   sheet whose data file the derived disc is built from, which is a path in the sheet's folder
//   or no path and a message; (odd) a derived disc's sidecar, whose fields, once read, write and
//   read back the same.
// - FUZZ_MODS_RESIDENT_PACK: a resident pack file read against a fixed request and disc; a pack
//   that loads keeps every record inside its blob store and reads back the same once written.
// - FUZZ_MODS_DISC_FILE: the first byte picks the image kind, the rest is the image: (even) a
//   cooked .iso, (odd) a raw .bin, read as the effective disc under a plan with an overlay in
//   the volume's first directory sectors. A file that reads comes in whole sectors of its size
//   and the plugins' entry points agree with it; one that does not says why after its path.
// - FUZZ_MODS_NETPLAY_PLAN: the input is a host's feature list of a netplay mod plan
//   ("hd=scale~2+filter~,..."), applied to a package the manager does not hold: a list that asks
//   nothing of "hd" applies, one that does fails naming why, and nothing is ever left half-said.
// A broken promise aborts.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_package_helpers.h"
#include "mods/mod_plan.h"
#include "mods/mod_netplay.h"
#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/zip_archive.h"
#include "tests/fuzz/fuzz_resident.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace MorvexV4;
namespace fs = std::filesystem;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_mod_packages: %s\n", what);
    std::abort();
}

#if defined(FUZZ_MODS_STATE)

// What a save then a load must give back when the catalog is empty: a record that carried a
// package switch or values keeps them (its package may only be missing for now), any other loses
// nothing it had.
std::map<std::string, ModSelection> as_saved(std::map<std::string, ModSelection> selections) {
    for (auto& [id, s] : selections) {
        if (!s.legacy_record) {
            s.enabled = false;
            s.values.clear();
        }
        for (auto& [fid, f] : s.features) f.enabled_set = true;
    }
    return selections;
}

bool same(const std::map<std::string, ModSelection>& a, const std::map<std::string, ModSelection>& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const ModSelection &x = ia->second, &y = ib->second;
        if (ia->first != ib->first || x.enabled != y.enabled || x.version != y.version || x.values != y.values ||
            x.legacy_record != y.legacy_record ||
            x.features.size() != y.features.size())
            return false;
        for (auto fa = x.features.begin(), fb = y.features.begin(); fa != x.features.end(); ++fa, ++fb) {
            const ModFeatureSelection &f = fa->second, &g = fb->second;
            if (fa->first != fb->first || f.enabled != g.enabled || f.enabled_set != g.enabled_set ||
                f.values != g.values || f.resources != g.resources)
                return false;
        }
    }
    return true;
}

void run(const uint8_t* data, size_t size) {
    const fs::path root = fs::path(fuzz::scratch_dir()) / "state";
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path state = root / "state.toml";
    std::FILE* f = std::fopen(state.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) broken("cannot write the input");

    ModPackageManager m(root);
    std::string error;
    if (!m.load_state(&error)) {
        if (!error.starts_with(state.string() + ": ")) broken("failure text does not begin with the path");
        if (error.find(" (moved to " + state.string() + ".bad)") == std::string::npos) broken("not moved aside");
        if (fs::exists(state)) broken("state.toml is still there");
        return;
    }
    const auto want = as_saved(m.selections);
    const auto bindings = m.source_bindings;
    if (!m.save_state(&error)) broken("a loaded state does not save");
    if (!m.load_state(&error)) broken("a saved state does not load");
    if (!same(m.selections, want)) broken("the choices changed on the way through the file");
    if (m.source_bindings != bindings) broken("the bindings changed on the way through the file");
}

#elif defined(FUZZ_MODS_ARCHIVE)

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

void run(const uint8_t* data, size_t size) {
    const fs::path scratch = fuzz::scratch_dir();
    const fs::path root = scratch / "mods";
    fs::remove_all(root);
    const std::string archive = fuzz::write_input("archive.zip", data, size);

    ModPackageManager m(root);
    std::string id, version, error;
    const bool ok = m.install_archive(archive, &id, &version, &error);
    for (const std::string& name : names_in(scratch))
        if (name != "mods" && name != "archive.zip") broken("written outside the mods folder");
    for (const std::string& name : names_in(root))
        if (name != ".staging" && name != "installed") broken("written elsewhere in the mods folder");
    if (!names_in(root / ".staging").empty()) broken("a staging folder was left");
    if (!ok) {
        if (error.empty()) broken("a failure without a message");
        if (!names_in(root / "installed").empty() || !m.catalog.empty()) broken("a failed install left a package");
        return;
    }
    const fs::path dest = root / "installed" / id / version;
    if (names_in(root / "installed") != std::set<std::string>{id} ||
        names_in(root / "installed" / id) != std::set<std::string>{version})
        broken("not installed as installed/<id>/<version>");
    const auto entry = m.catalog.find(id);
    if (entry == m.catalog.end() || entry->second.size() != 1 || entry->second.begin()->second.directory != dest)
        broken("the catalog does not hold the installed version");
    for (const ModOverlay& o : entry->second.begin()->second.overlays)
        if (!fs::is_regular_file(o.file)) broken("an overlay payload is not where the package says");
}

#elif defined(FUZZ_MODS_INFLATE)

constexpr size_t kModelCap = 1 << 20;

void run(const uint8_t* data, size_t size) {
    if (size < 4) return;
    const size_t limit = (size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16) % (kModelCap + 1);
    const uint8_t* stream = data + 4;
    const size_t len = size - 4;

    // zlib's output goes to one buffer made once: a fresh megabyte per input, zeroed, cost more
    // than the decoding it holds.
    static std::vector<uint8_t> model_buffer(kModelCap);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = uInt(len);
    z.next_out = model_buffer.data();
    z.avail_out = uInt(model_buffer.size());
    const bool model_ok = inflate(&z, Z_FINISH) == Z_STREAM_END;
    const std::vector<uint8_t> model(model_buffer.begin(), model_buffer.begin() + z.total_out);
    inflateEnd(&z);

    std::vector<uint8_t> out;
    if (inflate_deflate(stream, len, limit, out)) {
        if (out.size() > limit) broken("decoded past the limit");
        if (model_ok && out != model) broken("decoded otherwise than zlib");
    } else if (out.size() > limit) {
        broken("decoded past the limit before failing");
    }
    if (model_ok && inflate_deflate(stream, len, model.size(), out) && out != model)
        broken("decoded otherwise than zlib at zlib's length");
}

#elif defined(FUZZ_MODS_DONOR)

void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    static const char* const kFormats[] = {"file", "n64-rom", "psx-disc"};
    const char* format = kFormats[data[0] % 3];
    const std::string path = fuzz::write_input(data[0] % 3 == 2 && (data[0] & 8) ? "donor.iso" : "donor.bin", data + 1,
                                               size - 1);
    const std::string digest = fingerprint_text(std::string_view((const char*)data + 1, size - 1));
    const uint64_t length = data[0] % 3 == 2 ? (size - 1) / 2352 * 2048 : size - 1;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::string error;
    const bool ok = load_mod_media(path, format, length, digest, bytes, &error);
    if (!ok && (bytes || error.empty())) broken("a failure with bytes or without a message");
    if (ok && (!bytes || bytes->size() != length)) broken("loaded bytes of another size");
    if (data[0] % 3 == 0 && length > 0 && (!ok || *bytes != std::vector<uint8_t>(data + 1, data + size)))
        broken("a file donor did not load as itself");
}

#elif defined(FUZZ_MODS_RESIDENT_PACK)

void run(const uint8_t* data, size_t size) {
    fuzz_resident::install_disc();
    const PSXResidentSpec spec = fuzz_resident::spec();
    const auto key = resident_key(spec, fuzz_resident::plan_fp());
    const std::string path = fuzz::write_input("pack.pack", data, size);
    const auto pack = resident_load(path, spec, key);
    if (!pack) return;
    for (uint32_t i = 0; i < psx_resident_file_count(pack.get()); i++) {
        uint32_t length = 0, held = 0;
        const uint8_t* bytes = psx_resident_file(pack.get(), i, &length, &held);
        if (bytes < pack->data.data() || bytes + held > pack->data.data() + pack->data.size()) broken("file outside");
        uint32_t which = 0;
        if (!psx_resident_find_lba(pack.get(), pack->files[i].lba, 1, &which) && held) broken("first sector unserved");
    }
    for (uint32_t i = 0; i < psx_resident_derived_count(pack.get()); i++) {
        uint32_t n = 0;
        const uint8_t* bytes = psx_resident_derived(pack.get(), i, nullptr, nullptr, nullptr, &n);
        if (bytes < pack->data.data() || bytes + n > pack->data.data() + pack->data.size()) broken("blob outside");
    }
    std::vector<uint8_t> again = resident_serialise(*pack, key);
    again.insert(again.end(), pack->data.begin(), pack->data.end());
    const std::string second = fuzz::write_input("again.pack", again.data(), again.size());
    const auto reread = resident_load(second, spec, key);
    if (!reread || reread->data != pack->data || reread->files.size() != pack->files.size() ||
        reread->derived.size() != pack->derived.size() || reread->blobs.size() != pack->blobs.size())
        broken("a loaded pack does not read back as written");
}

#elif defined(FUZZ_MODS_IMAGE_SOURCE)

void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    if (data[0] % 2 == 0) {
        const fs::path sheet = fuzz::write_input("disc.cue", data + 1, size - 1);
        std::string error;
        const fs::path source = raw_image_path(sheet, &error);
        if (source.empty() && error.empty()) broken("no data file and no message");
        if (!source.empty() && !error.empty()) broken("a data file and a message");
        if (!source.empty() && source.lexically_normal() != source) broken("a data file not in normal form");
        return;
    }
    const fs::path path = fuzz::write_input("disc.sha256", data + 1, size - 1);
    DiscSidecar side;
    if (!read_disc_sidecar(path, side)) {
        if (!side.digest.empty() || side.size || side.mtime_ns) broken("a refused sidecar kept fields");
        return;
    }
    const std::string again = side.digest + " " + std::to_string(side.size) + " " + std::to_string(side.mtime_ns) + "\n";
    const fs::path copy = fuzz::write_input("disc2.sha256", (const uint8_t*)again.data(), again.size());
    DiscSidecar back;
    if (!read_disc_sidecar(copy, back) || back.digest != side.digest || back.size != side.size ||
        back.mtime_ns != side.mtime_ns)
        broken("a sidecar did not read back as written");
}

#elif defined(FUZZ_MODS_DISC_FILE)

void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    RuntimeMods& s = mod_state();
    s.initialized = true;
    s.disc_plan_rejected = false;
    s.disc_path = fuzz::write_input(data[0] % 2 ? "disc.bin" : "disc.iso", data + 1, size - 1);
    ModResolution plan;
    plan.ok = true;
    ModResolution::Overlay o;
    o.target = ModPatchTarget::disc_user;
    o.offset = 18 * 2048 + 40;
    o.payload.assign(12, 0x21);
    plan.overlays.push_back(o);
    if (!install_plan(plan, false, false, nullptr)) broken("a plan of one overlay was refused");
    for (const char* path : {"SYSTEM.CNF", "DATA/FILE.BIN", "A\\B\\C.BIN", "sles_000.00", "F59.DAT"}) {
        std::vector<uint8_t> out;
        uint32_t lba = 0, bytes = 0, at = 0, length = 0, extent = 0;
        std::string error;
        const bool read = mod_runtime_read_disc_file_sectors(path, 1 << 20, out, lba, bytes, &error);
        const int found = psx_mod_disc_file_extent(path, &at, &length);
        if (!read) {
            if (!out.empty() || lba || bytes || error.rfind(std::string(path) + ": ", 0) != 0)
                broken("a failed read kept bytes or gave no reason");
            continue;
        }
        if (bytes == 0 || out.size() != (size_t(bytes) + 2047) / 2048 * 2048) broken("a file not in whole sectors");
        if (!found || at != lba || length != bytes) broken("the extent differs from the read");
        std::vector<uint8_t> copy(bytes);
        if (!psx_mod_read_disc_file(path, copy.data(), bytes, &extent) || extent != bytes ||
            std::memcmp(copy.data(), out.data(), bytes) != 0)
            broken("the plugins' read differs");
    }
}

#elif defined(FUZZ_MODS_NETPLAY_PLAN)

void run(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    static ModPackageManager m(fs::path(fuzz::scratch_dir()) / "mods");
    if (!feat_csv_wants("", "hd")) broken("an empty list wants no feature");
    const bool wants = feat_csv_wants(list.c_str(), "hd");
    std::string error;
    const bool ok = feat_csv_apply_options(m, "pkg", "hd", list.c_str(), &error);
    if (!ok && error.empty()) broken("a refused list says nothing");
    if (ok && !error.empty()) broken("an applied list left an error");
    if (!ok && !wants && !list.empty()) broken("options applied to a feature the list does not name");
}

#else
#error "build with FUZZ_MODS_STATE, FUZZ_MODS_ARCHIVE, FUZZ_MODS_INFLATE, FUZZ_MODS_DONOR, FUZZ_MODS_RESIDENT_PACK, FUZZ_MODS_IMAGE_SOURCE, FUZZ_MODS_DISC_FILE or FUZZ_MODS_NETPLAY_PLAN"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(data, size);
    return 0;
}
