// Preparing a resident pack: one status record per title and format, the per-title cache folder,
// a cached pack reused when it still matches, else the pack built, written under a temporary name
// and published with one durable rename, and older packs of the format pruned.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "mods/mod_runtime.h"
#include "mods/resident_pack_internal.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "runtime/exec/env_table.h"

namespace fs = std::filesystem;

namespace MorvexV4 {

namespace {

// Uses the first 16 of the key's 32 bytes, two digits each: a byte 0xA7 becomes "a7". The whole
// key is still passed to resident_serialise and resident_load, so a match does not rest on the
// file name alone.
std::string key_name(const std::string& format, const std::array<uint8_t, 32>& key) {
    static const char kHex[] = "0123456789abcdef";
    std::string name = format + "-";
    for (int i = 0; i < 16; i++) {
        name += kHex[key[i] >> 4];
        name += kHex[key[i] & 15];
    }
    return name + ".pack";
}

// Only "<format>-<32 lowercase hex>.pack": a longer format that begins with this one is not ours.
bool is_pack_of(const std::string& name, const std::string& format) {
    // The exact length is checked first, which keeps the later indexing in bounds. For a format of
    // 3 characters it is 3 + 1 + 32 + 5 = 41.
    if (name.size() != format.size() + 1 + 32 + 5 || name.compare(0, format.size(), format) != 0 ||
        name[format.size()] != '-' || name.compare(name.size() - 5, 5, ".pack") != 0)
        return false;
    for (size_t i = format.size() + 1; i < format.size() + 33; i++) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The cache error, or empty when the pack was published.
std::string write_and_publish(const std::string& cache_path, const std::string& format, const PSXResidentPack& pack,
                              const std::array<uint8_t, 32>& key, uint32_t keep) {
    // This overload throws on failure; the caller catches that and keeps the built pack in memory.
    fs::create_directories(fs::path(cache_path).parent_path());
    const std::vector<uint8_t> head = resident_serialise(pack, key);
    // The process id keeps two processes that build the same pack from writing into one file. The
    // .tmp ending fails is_pack_of, so pruning does not take a half-written file for a pack.
    const std::string tmp = cache_path + "." + std::to_string(psx_process_id()) + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
    if (ok && !pack.data.empty()) ok = std::fwrite(pack.data.data(), 1, pack.data.size(), f) == pack.data.size();
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (ok) ok = psx_file_sync(f) == 0;
    // Closes the file even when a step above failed, and counts a failed close as a failed write.
    if (f && std::fclose(f) != 0) ok = false;
    std::error_code ec;
    if (!ok) {
        fs::remove(tmp, ec);
        return "cannot write " + tmp;
    }
    if (psx_file_rename_durable(tmp.c_str(), cache_path.c_str()) != 0) {
        fs::remove(tmp, ec);
        return "cannot publish " + cache_path;
    }
    // Runs only after a successful publish, so a failed write never costs an older pack.
    resident_prune(cache_path, format, keep);
    return {};
}

}  // namespace

// A new record can move the others, so a pointer to a record must not be kept across an insertion.
// Pack pointers are unaffected, since the record holds its pack through a smart pointer.
std::vector<ResidentRecord>& resident_records() {
    static std::vector<ResidentRecord> records;
    return records;
}

// PSX_RESIDENT_CACHE wins and gets only the title appended; XDG_CACHE_HOME and then HOME get the
// longer path, such as .cache/morvex/<title>/seamless below HOME. A variable set to an empty
// string counts as unset. With none usable the result is empty and the caller works without a
// cache file.
std::string resident_title_folder(const std::string& title) {
    const char* explicit_root = env_get("PSX_RESIDENT_CACHE");
    if (explicit_root && *explicit_root) return (fs::path(explicit_root) / title).string();
    fs::path root;
    const char* xdg = env_get("XDG_CACHE_HOME");
    const char* home = env_get("HOME");
    if (xdg && *xdg)
        root = fs::path(xdg) / "morvex";
    else if (home && *home)
        root = fs::path(home) / ".cache" / "morvex";
    else
        return {};
    return (root / title / "seamless").string();
}

// Keeps the given file plus the keep newest others of its format: with keep 2 and five others, the
// three oldest go. Errors are ignored, so a file that cannot be removed merely stays.
void resident_prune(const std::string& cache_file, const std::string& format, uint32_t keep) {
    const fs::path current(cache_file);
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(current.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p.filename() == current.filename() || !is_pack_of(p.filename().string(), format)) continue;
        std::error_code tec;
        const fs::file_time_type t = fs::last_write_time(p, tec);
        // A file whose time cannot be read counts as the oldest and is among the first to be
        // removed.
        candidates.emplace_back(tec ? fs::file_time_type::min() : t, p);
    }
    if (candidates.size() <= keep) return;
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = keep; i < candidates.size(); i++) fs::remove(candidates[i].second, ec);
}

}  // namespace MorvexV4

// Looks for the pack in the cache first and builds it otherwise. The returned pack belongs to the
// record for its title and format; a later call for the same pair releases it, so the caller must
// neither free it nor use it after that.
extern "C" PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
    using namespace MorvexV4;
    if (!resident_spec_valid(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    std::vector<ResidentRecord>& records = resident_records();
    ResidentRecord* rec = nullptr;
    for (ResidentRecord& r : records)
        if (r.title == spec->title && r.format == spec->format) rec = &r;
    if (!rec) {
        records.push_back({});
        // Taken after push_back, which may have moved the whole list.
        rec = &records.back();
        rec->title = spec->title;
        rec->format = spec->format;
    }
    // Clears what the last call left behind. The state and the time need no reset, since both are
    // written on each way out below.
    rec->pack.reset();
    rec->error.clear();
    rec->path.clear();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    // A spec value of 0 selects the default instead of keeping no older packs.
    const uint32_t keep = spec->keep_packs ? spec->keep_packs : kResidentDefaultKeep;
    try {
        const std::string plan_fp = resident_disc().plan_fingerprint();
        const std::array<uint8_t, 32> key = resident_key(*spec, plan_fp);
        bool cacheable = false;
        std::string cache_error;
        if (!plan_fp.empty()) {
            // Trouble in finding the folder costs only the cache: the path stays empty, the reason
            // is kept for the state text and the build goes on.
            try {
                const std::string folder = resident_title_folder(spec->title);
                if (folder.empty())
                    cache_error = "no cache directory";
                else
                    rec->path = (fs::path(folder) / key_name(spec->format, key)).string();
            } catch (const std::exception& e) {
                cache_error = e.what();
            }
        }
        if (!rec->path.empty()) {
            cacheable = true;
            if (std::unique_ptr<PSXResidentPack> loaded = resident_load(rec->path, *spec, key)) {
                rec->state = "verified";
                std::error_code ec;
                // Marks the pack as recently used. Pruning sorts by write time, so without this a
                // pack in regular use would look old as soon as another key became current. A
                // failure here is ignored.
                fs::last_write_time(rec->path, fs::file_time_type::clock::now(), ec);
                resident_prune(rec->path, spec->format, keep);
                psx_mod_counter_add("resident.verified", 1);
                rec->pack = std::move(loaded);
                rec->ms = elapsed();
                return rec->pack.get();
            }
            std::error_code ec;
            // Counts only a file that is present but was not accepted, not an ordinary first run.
            // symlink_status does not follow links, so a dangling link counts as present too.
            if (fs::symlink_status(rec->path, ec).type() != fs::file_type::not_found && !ec)
                psx_mod_counter_add("resident.cache_rejected", 1);
        }
        std::string build_error;
        std::unique_ptr<PSXResidentPack> built = resident_build(*spec, build_error);
        if (!built) {
            rec->error = build_error;
            // Joins the common failure exit below; the record's error is already set and is kept
            // there.
            throw std::runtime_error(build_error);
        }
        if (cacheable) {
            // A pack that cannot be stored is still returned; the failure shows only in the state
            // text and a counter.
            try {
                cache_error = write_and_publish(rec->path, spec->format, *built, key, keep);
            } catch (const std::exception& e) {
                cache_error = e.what();
            }
        }
        if (!cache_error.empty()) {
            rec->state = "prepared (memory only: " + cache_error + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
        } else {
            // With no cache error, a pack is uncacheable only when the plan fingerprint was empty,
            // which is what this text says.
            rec->state = cacheable ? "prepared" : "prepared (uncached: no mod plan)";
        }
        psx_mod_counter_add("resident.prepared", 1);
        rec->pack = std::move(built);
        rec->ms = elapsed();
        return rec->pack.get();
    } catch (const std::exception& e) {
        rec->state = "failed";
        // Fills in the message only for exceptions other than a failed build, which stored its own
        // text before throwing.
        if (rec->error.empty()) rec->error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
        rec->ms = elapsed();
        rec->pack.reset();
        return nullptr;
    }
}
