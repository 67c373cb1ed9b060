// What the committed plan and the plugins change of the disc the drive reads: disc writes and
// overlays applied to each sector as it is read, data sectors appended after the disc's end as
// one more track, and CD-DA tracks that replace the disc's CD audio. The drive reaches this
// through the disc reader's mod table; nothing here is live until start-up enables it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "runtime/cdrom/iso_access.h"
#include "runtime/cdrom/iso_reader.h"

using MorvexV4::mod_state;
using MorvexV4::ModPatchTarget;
using MorvexV4::ModResolution;
using MorvexV4::RuntimeMods;

namespace {

// Alters what the drive sees of the disc, sector by sector, without touching the image. During the
// append window plugins add data extents and CD-DA tracks to the shared runtime state; once
// patches are enabled, the disc reader calls the hooks, which answer from that state and the
// committed plan. Appended ranges are contiguous, each starting where the one before it ended, so
// the last entry gives the end. Extents and resource-backed tracks keep pointers into the resource
// bytes, which must stay valid while sectors are read.
constexpr uint32_t kRaw = PS1::kRawSectorBytes;
constexpr uint32_t kUser = PS1::kUserSectorBytes;
constexpr uint32_t kStored = 2336;
// One fewer than the 99 tracks a CD can number, because the replacement audio tracks are numbered
// from 2.
constexpr uint32_t kMaxCddaTracks = 98;
// The last sector's MSF must stay below 100:00:00; the audio side keeps one frame more clear.
constexpr uint64_t kExtentEnd = 449850;
constexpr uint64_t kCddaEnd = 449849;
// An image that already has 99 tracks leaves no number for the appended data track.
constexpr size_t kMaxImageTracks = 99;

using SectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

const std::vector<uint64_t>* listed(const SectorIndex& index, uint32_t lba) {
    if (index.empty()) return nullptr;
    const auto it = index.find(lba);
    return it == index.end() ? nullptr : &it->second;
}

// Patches one space (raw or user) of a sector; false when a guard failed and the plan is now off.
bool patch_space(RuntimeMods& s, uint32_t lba, bool raw, uint8_t* buf) {
    const std::vector<uint64_t>* writes = listed(raw ? s.raw_write_index : s.user_write_index, lba);
    const std::vector<uint64_t>* overlays = listed(raw ? s.raw_overlay_index : s.user_overlay_index, lba);
    if (!writes && !overlays) return true;
    const uint64_t size = raw ? kRaw : kUser;
    // Addresses are byte offsets in the chosen space, widened to 64 bits before multiplying. User
    // LBA 10 covers bytes 20480 up to, but not including, 22528.
    const uint64_t pos = uint64_t(lba) * size, end = pos + size;
    const ModPatchTarget space = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    auto takes_part = [&](const ModResolution::Write& w) {
        // The expected bytes may not cross the sector's end: at user LBA 10, a write at address
        // 22520 can have at most 8 of them.
        return w.target == space && w.address >= pos && w.expected.size() <= end - w.address;
    };
    if (writes) {
        // All guards are compared before any write is applied. A mismatch thus leaves this space
        // unpatched, and no guard is compared with the output of another write in the same pass.
        for (uint64_t i : *writes) {
            const ModResolution::Write& w = s.plan.writes[i];
            if (!takes_part(w) || std::memcmp(buf + (w.address - pos), w.expected.data(), w.expected.size()) == 0)
                continue;
            std::fprintf(stderr,
                         "morvex: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                         "disabled)\n",
                         s.plan.fingerprint.c_str(), lba, size_t(w.address - pos));
            // Switches off patching for later sectors too, not just this one:
            // patch_committed_disc_sector returns 0 while the flag is set.
            s.disc_plan_rejected = true;
            return false;
        }
        for (uint64_t i : *writes) {
            const ModResolution::Write& w = s.plan.writes[i];
            if (!takes_part(w)) continue;
            // A write with fields changes only those byte ranges, each relative to the write's
            // address; the bytes between them keep their contents. Without fields the whole
            // replacement is copied.
            if (w.fields.empty()) std::memcpy(buf + (w.address - pos), w.replacement.data(), w.replacement.size());
            for (const ModResolution::Write::Field& f : w.fields)
                std::memcpy(buf + (w.address + f.offset - pos), f.bytes.data(), f.bytes.size());
        }
    }
    if (overlays) {
        for (uint64_t i : *overlays) {
            const ModResolution::Overlay& o = s.plan.overlays[i];
            // Clips the overlay to this sector, since its payload may span several. A 1000-byte
            // overlay at user offset 22000 puts 528 bytes into LBA 10 at position 1520, and the
            // remaining 472 at the start of LBA 11. Overlays are copied after the writes, so they
            // win where both touch a byte.
            const uint64_t from = std::max(pos, o.offset);
            const uint64_t to = std::min(end, o.offset + uint64_t(o.payload.size()));
            if (from < to) std::memcpy(buf + (from - pos), o.payload.data() + (from - o.offset), to - from);
        }
    }
    return true;
}

// Holds for 0 to 99: 42 becomes 0x42.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Subtracting after the lower-bound test avoids computing start + count, and the unsigned
// difference cannot wrap.
const RuntimeMods::DiscExtent* extent_at(const RuntimeMods& s, uint32_t lba) {
    for (const RuntimeMods::DiscExtent& e : s.disc_extents)
        if (lba >= e.start && lba - e.start < e.count) return &e;
    return nullptr;
}

const RuntimeMods::AudioTrack* track_at(const RuntimeMods& s, uint32_t lba) {
    for (const RuntimeMods::AudioTrack& t : s.audio_tracks)
        if (lba >= t.start && lba - t.start < t.count) return &t;
    return nullptr;
}

// The resource's bytes from `offset`, when at least `need` of them follow it.
const uint8_t* resource_span(const char* resource, uint64_t offset, uint64_t need) {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    // The offset is tested against the size first, so the subtraction cannot wrap. With 4672 bytes
    // and a need of 2336, offset 2336 passes and 2337 fails.
    if (!psx_mod_current_resource_bytes(resource, &bytes, &size) || offset > size || size - offset < need)
        return nullptr;
    return bytes + offset;
}

bool open_effective_disc(const RuntimeMods& s, PS1::ISOReader& reader) {
    const std::filesystem::path& p = MorvexV4::effective_disc(s);
    return !p.empty() && reader.Open(p.string());
}

bool append_audio_track(RuntimeMods& s, uint32_t length, uint32_t source_lba, const uint8_t* data, uint32_t* start,
                        uint32_t* sectors) {
    if (s.audio_tracks.size() >= kMaxCddaTracks) return false;
    // Tracks of 1000 and 500 sectors start at 150 and 1150, and the audio then ends at 1650.
    const uint32_t first = s.audio_tracks.empty() ? 150 : s.audio_tracks.back().start + s.audio_tracks.back().count;
    if (uint64_t(first) + length > kCddaEnd) return false;
    s.audio_tracks.push_back({first, length, source_lba, data});
    *start = first;
    *sectors = length;
    return true;
}

// A spec has one of two forms: a resource with a sector count and no disc_track, or a disc_track
// with offset and sectors left at zero. Mixed forms are refused. The second form stores no bytes,
// only the LBA on the disc to read from.
bool append_one_cdda(RuntimeMods& s, const PsxModCddaTrackSpec& spec, uint32_t* start, uint32_t* sectors) {
    if (spec.resource) {
        if (spec.disc_track != 0 || spec.sectors == 0) return false;
        const uint8_t* data = resource_span(spec.resource, spec.offset, uint64_t(spec.sectors) * kRaw);
        return data && append_audio_track(s, spec.sectors, 0, data, start, sectors);
    }
    if (spec.offset != 0 || spec.sectors != 0 || spec.disc_track == 0) return false;
    PS1::ISOReader reader;
    if (!open_effective_disc(s, reader)) return false;
    const int track = int(spec.disc_track);
    if (reader.TrackCount() < spec.disc_track || !reader.TrackIsAudio(track)) return false;
    const uint32_t from = reader.TrackStartLBA(track);
    // The track ends where the next one's pregap begins, so that gap is not taken along; the last
    // track runs to the end of the image.
    const uint32_t to = spec.disc_track == reader.TrackCount() ? reader.GetSectorCount()
                                                                 : reader.TrackPregapLBA(track + 1);
    if (to <= from) return false;
    return append_audio_track(s, to - from, from, nullptr, start, sectors);
}

}  // namespace

namespace MorvexV4 {

const std::filesystem::path& effective_disc(const RuntimeMods& s) {
    return s.effective_disc_path.empty() ? s.disc_path : s.effective_disc_path;
}

// Does not look at disc_patches_enabled, unlike the hook, so it can be used before patches go
// live. A result of 1 means the sector was processed, even if no patch touched it.
int patch_committed_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t length) {
    RuntimeMods& s = mod_state();
    if (!s.initialized || !buf || s.disc_plan_rejected || length < (raw ? kRaw : kUser)) return 0;
    // Form 1 user data inside a raw sector is where user-space patches land too.
    const bool form1 = raw && buf[15] == 2 && !(buf[18] & 0x20);
    // Raw patches go first, so the guards of the user pass see their result. User data starts at
    // byte 24, after 12 sync, 4 header and 8 subheader bytes.
    if (!patch_space(s, lba, raw != 0, buf)) return 0;
    if (form1 && !patch_space(s, lba, false, buf + 24)) return 0;
    return 1;
}

}  // namespace MorvexV4

namespace {

const IsoModHooks kIsoHooks = {
    .cdda_track_count = mod_runtime_cdda_track_count,
    .cdda_track_start = mod_runtime_cdda_track_start,
    .disc_extent_start = mod_runtime_disc_extent_start,
    .disc_sector_count = mod_runtime_disc_sector_count,
    .patch_disc_sector = mod_runtime_patch_disc_sector,
    .read_cdda_sector = mod_runtime_read_cdda_sector,
    .read_disc_extent = mod_runtime_read_disc_extent,
};

}  // namespace

namespace MorvexV4 {
// The hooks test this flag themselves, so they report no changes when called before this point.
void mod_runtime_enable_disc_patches() {
    mod_state().disc_patches_enabled = true;
    iso_set_mod_hooks(&kIsoHooks);
}
}  // namespace MorvexV4

extern "C" {

int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t length) {
    if (!mod_state().disc_patches_enabled) return 0;
    return MorvexV4::patch_committed_disc_sector(lba, raw, buf, length);
}

int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t length) {
    const RuntimeMods& s = mod_state();
    if (!buf || length < (raw ? kRaw : kUser) || !s.disc_patches_enabled || s.disc_extents.empty()) return 0;
    const RuntimeMods::DiscExtent* e = extent_at(s, lba);
    if (!e) return 0;
    // An extent stores 2336 bytes a sector, without sync and header. User data therefore begins
    // after the 8 subheader bytes, and a raw read has to build the first 16 bytes itself.
    const uint8_t* stored = e->data + uint64_t(lba - e->start) * kStored;
    if (!raw) {
        std::memcpy(buf, stored + 8, kUser);
        return 1;
    }
    static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(buf, kSync, 12);
    // The header holds the absolute time, 150 frames ahead of the LBA, at 75 frames a second. LBA
    // 300000 gives frame 300150, which is 66:42:00, stored as 0x66 0x42 0x00. The limit on
    // appended extents keeps the minutes within two digits.
    const uint32_t frames = lba + 150;
    buf[12] = bcd(frames / 4500);
    buf[13] = bcd(frames / 75 % 60);
    buf[14] = bcd(frames % 75);
    buf[15] = 2;
    std::memcpy(buf + 16, stored, kStored);
    return 1;
}

uint32_t mod_runtime_disc_sector_count(uint32_t stock_count) {
    const RuntimeMods& s = mod_state();
    if (!s.disc_patches_enabled || s.disc_extents.empty()) return stock_count;
    const RuntimeMods::DiscExtent& last = s.disc_extents.back();
    // Never reports less than the disc's own count: 300000 stock sectors with an extent ending at
    // 300010 give 300010.
    return std::max(stock_count, last.start + last.count);
}

uint32_t mod_runtime_disc_extent_start(void) {
    const RuntimeMods& s = mod_state();
    return s.disc_patches_enabled && !s.disc_extents.empty() ? s.extent_base_lba : 0;
}

int mod_runtime_cdda_track_count(void) {
    const RuntimeMods& s = mod_state();
    // The extra one stands for track 1, which is not in audio_tracks; 0 means the disc's own audio
    // is not replaced.
    return s.disc_patches_enabled && !s.audio_tracks.empty() ? int(s.audio_tracks.size()) + 1 : 0;
}

// Index 0 asks for the end of the audio, and 2 is the first replacement track. With the tracks at
// 150 and 1150 from above, 0 gives 1650 and 3 gives 1150; index 1 gives 0.
uint32_t mod_runtime_cdda_track_start(int index) {
    const RuntimeMods& s = mod_state();
    if (!s.disc_patches_enabled || s.audio_tracks.empty()) return 0;
    if (index == 0) return s.audio_tracks.back().start + s.audio_tracks.back().count;
    if (index >= 2 && size_t(index - 2) < s.audio_tracks.size()) return s.audio_tracks[size_t(index - 2)].start;
    return 0;
}

// Returns 1 when buf was filled from a resource, leaving source_lba untouched, and 2 when buf was
// not filled and the caller must read the disc sector named in source_lba. 0 means that no
// replacement track covers the LBA.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buf, uint32_t length, uint32_t* source_lba) {
    const RuntimeMods& s = mod_state();
    if (!buf || !source_lba || length < kRaw || !s.disc_patches_enabled) return 0;
    const RuntimeMods::AudioTrack* t = track_at(s, lba);
    if (!t) return 0;
    if (t->data) {
        std::memcpy(buf, t->data + uint64_t(lba - t->start) * kRaw, kRaw);
        return 1;
    }
    *source_lba = t->source_lba + (lba - t->start);
    return 2;
}

int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* start) {
    if (start) *start = 0;
    RuntimeMods& s = mod_state();
    if (!start || count == 0 || !s.append_window_open) return 0;
    const uint8_t* data = resource_span(resource, offset, uint64_t(count) * kStored);
    if (!data) return 0;
    uint32_t first = 0;
    if (s.disc_extents.empty()) {
        PS1::ISOReader reader;
        if (!open_effective_disc(s, reader) || reader.TrackCount() >= kMaxImageTracks || reader.GetSectorCount() == 0)
            return 0;
        // Only the first extent needs the disc opened, to find its end; later ones follow on from
        // the extent before.
        first = reader.GetSectorCount();
    } else {
        first = s.disc_extents.back().start + s.disc_extents.back().count;
    }
    if (uint64_t(first) + count > kExtentEnd) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* sector = data + uint64_t(i) * kStored;
        // The 4-byte subheader is stored twice in a row in each sector, so unequal halves show
        // data that is not in the 2336-byte layout. The whole range is checked before anything is
        // recorded.
        if (std::memcmp(sector, sector + 4, 4) != 0) return 0;
    }
    s.disc_extents.push_back({first, count, data});
    s.extent_base_lba = s.disc_extents.front().start;
    *start = first;
    return 1;
}

int psx_mod_append_cdda_tracks(const PsxModCddaTrackSpec* specs, uint32_t count, uint32_t* starts,
                               uint32_t* sector_counts) {
    // The count is bounded before the output arrays are cleared with it. From then on, a refusal
    // leaves zeros in both arrays.
    if (count == 0 || count > kMaxCddaTracks || !starts || !sector_counts) return 0;
    std::fill(starts, starts + count, 0u);
    std::fill(sector_counts, sector_counts + count, 0u);
    RuntimeMods& s = mod_state();
    if (!specs || !s.append_window_open || s.audio_tracks.size() + count > kMaxCddaTracks) return 0;
    const size_t before = s.audio_tracks.size();
    for (uint32_t i = 0; i < count; ++i) {
        if (append_one_cdda(s, specs[i], &starts[i], &sector_counts[i])) continue;
        // All or nothing: if the third spec fails, the two tracks already added are dropped and
        // their reported starts and lengths are cleared, while tracks from earlier calls stay.
        s.audio_tracks.resize(before);
        std::fill(starts, starts + count, 0u);
        std::fill(sector_counts, sector_counts + count, 0u);
        return 0;
    }
    return 1;
}

}  // extern "C"
