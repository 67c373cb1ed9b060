/*
 * Offers an ISOReader through an opaque handle and plain functions, and lets one optional hook
 * table change what the disc appears to hold. Data reads ask the hooks for a replacement first,
 * fall back to the image, and then let the hooks patch the result. Track queries add one track
 * when the hooks append an extent, while the CDDA queries switch wholly to the hooks' track list
 * when it is not empty.
 */
#include "runtime/cdrom/iso_access.h"

#include <new>

#include "runtime/cdrom/iso_reader.h"

struct IsoDisc {
    PS1::ISOReader reader;
};

namespace {

// Shared by every open disc. The pointer is kept without a copy, so the table must outlive its use
// here.
const IsoModHooks* s_hooks = nullptr;

bool plan_appends(const IsoModHooks* h) { return h && h->disc_extent_start() != 0; }

int mod_cdda_count(const IsoModHooks* h) { return h ? h->cdda_track_count() : 0; }

}  // namespace

// Passing null turns the hooks off.
void iso_set_mod_hooks(const IsoModHooks* hooks) { s_hooks = hooks; }

// Returns null for a null path, a failed allocation or an image that won't open. The caller owns
// the handle and gives it back through iso_close.
IsoDisc* iso_open(const char* path) {
    if (!path) return nullptr;
    IsoDisc* d = new (std::nothrow) IsoDisc;
    if (!d) return nullptr;
    if (!d->reader.Open(path)) {
        delete d;
        return nullptr;
    }
    return d;
}

void iso_close(IsoDisc* disc) {
    if (!disc) return;
    disc->reader.Close();
    delete disc;
}

int iso_read_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len) {
    if (!disc || !buf || len < 2048) return 0;
    const IsoModHooks* h = s_hooks;
    // Here 0 asks for user data; the raw read below passes 1. The reader isn't told len, hence the
    // minimum size check above.
    bool ok = (h && h->read_disc_extent(lba, 0, buf, uint32_t(len)) == 1) || disc->reader.ReadSector(lba, buf);
    if (!ok) return 0;
    // Runs on replaced sectors as well as on those from the image.
    if (h) h->patch_disc_sector(lba, 0, buf, 2048);
    return 1;
}

int iso_read_raw_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len) {
    if (!disc || !buf || len < 2352) return 0;
    const IsoModHooks* h = s_hooks;
    bool ok = (h && h->read_disc_extent(lba, 1, buf, uint32_t(len)) == 1) || disc->reader.ReadRawSector(lba, buf);
    if (!ok) return 0;
    if (h) h->patch_disc_sector(lba, 1, buf, 2352);
    return 1;
}

uint32_t iso_sector_count(IsoDisc* disc) {
    if (!disc) return 0;
    uint32_t n = disc->reader.GetSectorCount();
    return plan_appends(s_hooks) ? s_hooks->disc_sector_count(n) : n;
}

int iso_track_count(IsoDisc* disc) {
    if (!disc) return 1;
    // A disc with 3 tracks reports 4 when an extent is appended.
    return int(disc->reader.TrackCount()) + (plan_appends(s_hooks) ? 1 : 0);
}

uint32_t iso_track_start_lba(IsoDisc* disc, int track) {
    if (!disc) return 0;
    if (plan_appends(s_hooks) && track == int(disc->reader.TrackCount()) + 1) return s_hooks->disc_extent_start();
    return disc->reader.TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoDisc* disc, int track) {
    if (!disc) return 0;
    // Equal to the track's start, so the appended track has no pregap.
    if (plan_appends(s_hooks) && track == int(disc->reader.TrackCount()) + 1) return s_hooks->disc_extent_start();
    return disc->reader.TrackPregapLBA(track);
}

int iso_track_is_audio(IsoDisc* disc, int track) {
    if (!disc) return 0;
    return disc->reader.TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(IsoDisc* disc) {
    int n = mod_cdda_count(s_hooks);
    if (n != 0) return n;
    return iso_track_count(disc);
}

uint32_t iso_cdda_track_start_lba(IsoDisc* disc, int track) {
    if (mod_cdda_count(s_hooks) != 0) return s_hooks->cdda_track_start(track);
    return iso_track_start_lba(disc, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoDisc* disc, int track) {
    if (mod_cdda_count(s_hooks) != 0) return s_hooks->cdda_track_start(track);
    return iso_track_pregap_lba(disc, track);
}

int iso_cdda_track_is_audio(IsoDisc* disc, int track) {
    int n = mod_cdda_count(s_hooks);
    // In the hooks' list track 1 is not audio: with n = 5, tracks 2 to 5 are.
    if (n != 0) return track >= 2 && track <= n ? 1 : 0;
    return iso_track_is_audio(disc, track);
}

uint32_t iso_cdda_sector_count(IsoDisc* disc) {
    // Track 0 stands for the end of the hooks' layout, not for a real track.
    if (mod_cdda_count(s_hooks) != 0) return s_hooks->cdda_track_start(0);
    return iso_sector_count(disc);
}

int iso_read_cdda_sector(IsoDisc* disc, uint32_t lba, uint8_t* buf, int32_t len) {
    if (!disc || !buf || len < 2352) return 0;
    const IsoModHooks* h = s_hooks;
    if (mod_cdda_count(h) == 0) return iso_read_raw_sector(disc, lba, buf, len);
    uint32_t source = 0;
    int r = h->read_cdda_sector(lba, buf, uint32_t(len), &source);
    if (r == 1) return 1;
    // Result 2 redirects the read to sector source of the image, which is returned without the
    // patch step. Results other than 1 and 2 count as failure.
    if (r == 2) return disc->reader.ReadRawSector(source, buf) ? 1 : 0;
    return 0;
}
