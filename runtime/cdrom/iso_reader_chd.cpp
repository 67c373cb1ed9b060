// The CHD branch of ISOReader: CD track metadata to tracks and spans, and sector reads
// from one cached hunk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/cdrom/cd_sector.h"
#include "runtime/cdrom/chd.h"
#include "runtime/cdrom/iso_reader.h"

namespace PS1 {

namespace {

// Distance between frames in a hunk. read_stored hands out the first 2352 bytes of each and leaves
// the other 96 behind.
constexpr uint32_t k_frame = 2448;

struct ModeInfo {
    const char* text;
    CHDTrackMode mode;
};

const ModeInfo k_modes[] = {
    {"MODE1", CHD_MODE1},
    {"MODE1_RAW", CHD_MODE1_RAW},
    {"MODE2", CHD_MODE2},
    {"MODE2_FORM1", CHD_MODE2_FORM1},
    {"MODE2_FORM2", CHD_MODE2_FORM2},
    {"MODE2_FORM_MIX", CHD_MODE2_FORM_MIX},
    {"MODE2_RAW", CHD_MODE2_RAW},
    {"AUDIO", CHD_AUDIO},
};

bool mode_from_text(const char* text, CHDTrackMode* mode) {
    // The whole text must match, so "MODE2" is not taken for "MODE2_RAW" and the order of the
    // table does not matter. An unknown type makes OpenChd refuse the image.
    for (const ModeInfo& m : k_modes)
        if (std::strcmp(m.text, text) == 0) {
            *mode = m.mode;
            return true;
        }
    return false;
}

// Where a 2048-byte user-data read starts in the stored frame. Cooked tracks are stored
// from the frame's first byte; Mode 2 bodies keep their 8-byte subheader in front.
uint32_t user_offset(CHDTrackMode m) {
    switch (m) {
    case CHD_MODE1:
    case CHD_MODE2_FORM1:
    case CHD_MODE2_FORM2:
        return 0;
    case CHD_MODE2:
    case CHD_MODE2_FORM_MIX:
        return 8;
    case CHD_MODE1_RAW:
        return 16;
    // Reached by MODE2_RAW and AUDIO. In a raw Mode 2 sector the user data follows 12 sync, 4
    // header and 8 subheader bytes, which makes 24.
    default:
        return 24;
    }
}

const CHDSpan* find_span(const CHDState& chd, uint32_t lba) {
    for (const CHDSpan& s : chd.spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
    return nullptr;
}

// The 2352 stored bytes of the frame behind lba (audio already in host byte order).
bool read_stored(CHDState& chd, uint32_t lba, uint8_t* out, CHDTrackMode* mode, bool* has_data = nullptr) {
    const CHDSpan* s = find_span(chd, lba);
    if (!s) return false;
    if (mode) *mode = s->mode;
    if (has_data) *has_data = s->has_data;
    // Such a span has no frames in the file, so its chd_frame means nothing and must not be used.
    // The mode has already been reported.
    if (!s->has_data) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    // With 8 frames per hunk, a span at LBA 1000 with chd_frame 1000 puts LBA 1005 at frame 1005.
    // That is hunk 125, frame 5, byte offset 12240.
    uint64_t f = s->chd_frame + (lba - s->start_lba);
    uint64_t hunk = f / chd.frames_per_hunk;
    // cached_hunk is a signed 32-bit number with -1 for none, so a larger hunk number could not be
    // told apart after the cast.
    if (hunk > 0x7FFFFFFF) return false;
    uint64_t offset = (f % chd.frames_per_hunk) * k_frame;
    if (offset + kRawSectorBytes > chd.hunk_buffer.size()) return false;
    if (int32_t(hunk) != chd.cached_hunk) {
        if (chd_read_hunk(chd.file, uint32_t(hunk), chd.hunk_buffer.data()) != CHD_OK) {
            // A failed read may have overwritten part of the buffer, so the hunk cached before can
            // no longer be served from it.
            chd.cached_hunk = -1;
            return false;
        }
        chd.cached_hunk = int32_t(hunk);
    }
    std::memcpy(out, chd.hunk_buffer.data() + offset, kRawSectorBytes);
    // The bytes are swapped in the caller's copy, not in the hunk buffer. Swapping the buffer
    // would flip the samples back on the next read of the same cached frame.
    if (s->mode == CHD_AUDIO) {
        for (uint32_t i = 0; i < kRawSectorBytes; i += 2) {
            uint8_t t = out[i];
            out[i] = out[i + 1];
            out[i + 1] = t;
        }
    }
    return true;
}

}  // namespace

CHDState::~CHDState() {
    // OpenChd relies on this for its early returns: dropping the half-built state closes the file.
    // The pointer stays null if nothing was opened.
    if (file) chd_close(file);
}

bool read_chd_raw(CHDState& chd, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out) {
    CHDTrackMode mode = CHD_MODE1;
    uint8_t stored[kRawSectorBytes];
    bool has_data = false;
    if (!read_stored(chd, lba, stored, &mode, &has_data)) return false;
    // Set before the mode is examined, so the caller learns the mode even when a Form 1 or Form 2
    // track then fails.
    if (mode_out) *mode_out = mode;
    // Must come before the switch: a gap in a MODE1 track would otherwise get a sync and header
    // around its zeros, not 2352 zero bytes.
    if (!has_data) {
        std::memcpy(out, stored, kRawSectorBytes);
        return true;
    }
    switch (mode) {
    case CHD_MODE1:
        cd_sector_build_mode1(out, lba, stored);
        return true;
    case CHD_MODE2:
    case CHD_MODE2_FORM_MIX:
        cd_sector_write_header(out, lba, 2);
        // The stored body is everything after the 16 bytes of sync and header: 2352 - 16 = 2336.
        std::memcpy(out + 16, stored, 2336);
        return true;
    case CHD_MODE2_FORM1:
    case CHD_MODE2_FORM2:
        // The subheader was not stored; a made-up one would be wrong bytes.
        return false;
    default:
        std::memcpy(out, stored, kRawSectorBytes);
        return true;
    }
}

// Also works for Form 1 and Form 2 tracks, whose raw read fails, because their user bytes are
// stored. The largest offset, 24, plus 2048 stays within the 2352 bytes read.
bool read_chd_user(CHDState& chd, uint32_t lba, uint8_t* out) {
    CHDTrackMode mode = CHD_MODE1;
    uint8_t stored[kRawSectorBytes];
    if (!read_stored(chd, lba, stored, &mode)) return false;
    std::memcpy(out, stored + user_offset(mode), kUserSectorBytes);
    return true;
}

// Everything is built in locals and moved into the reader only after the last check, so a failure
// leaves it closed as Open made it.
bool ISOReader::OpenChd(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    std::string reason;
    if (chd_open_file(path.c_str(), &state->file, &reason) != CHD_OK) {
        open_error = reason;
        return false;
    }
    const ChdHeader* h = chd_get_header(state->file);
    // Whole frames per hunk mean that a frame never straddles two hunks, which read_stored relies
    // on when it copies from a single buffer.
    if (h->hunk_bytes == 0 || h->hunk_bytes % k_frame != 0) {
        open_error = "the CHD hunk size is not a whole number of CD frames";
        return false;
    }
    state->hunk_bytes = h->hunk_bytes;
    state->frames_per_hunk = h->hunk_bytes / k_frame;
    state->hunk_buffer.assign(h->hunk_bytes, 0);
    state->cached_hunk = -1;

    std::vector<CDTrack> found;
    uint64_t cursor = 0, frame = 0;
    for (uint32_t index = 0; index < 99; ++index) {
        std::vector<uint8_t> meta;
        bool newer = true;
        // The newer metadata tag is tried first, then the older one. When the older one is not
        // found either, the track list ends; other errors refuse the image.
        ChdError e = chd_get_metadata(state->file, CHD_META_CD_TRACK2, index, &meta);
        if (e != CHD_OK) {
            newer = false;
            e = chd_get_metadata(state->file, CHD_META_CD_TRACK, index, &meta);
            if (e == CHD_ERR_METADATA_NOT_FOUND) break;
            if (e != CHD_OK) {
                open_error = chd_error_text(e);
                return false;
            }
        }
        // The copy gives sscanf the terminating zero that the metadata bytes may lack.
        std::string text(meta.begin(), meta.end());
        int number = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
        bool parsed =
            newer ? std::sscanf(text.c_str(),
                                "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                                &number, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) == 8
                  : std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &number, type, subtype,
                                &frames) == 4;
        if (!newer) pregap = 0;
        CHDTrackMode mode = CHD_MODE1;
        // Tracks must be numbered 1, 2, 3 and so on without a gap, matching the metadata index.
        if (!parsed || number != int(index) + 1 || frames < 1 || !mode_from_text(type, &mode)) {
            open_error = "the CHD track metadata is malformed";
            return false;
        }
        uint64_t pregap_lba = cursor, data_start = cursor, start = cursor;
        // A PGTYPE starting with V means the pregap is stored and already counted in FRAMES. With
        // cursor 1000, pregap 150 and 500 frames, the track starts at 1150 and ends before 1500.
        // Otherwise a virtual span covers 1000 to 1149, and the 500 frames run from 1150 to 1649.
        if (pregap >= 1 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
            start = cursor + std::min<uint64_t>(uint64_t(pregap), uint64_t(frames));
        } else if (pregap >= 1) {
            state->spans.push_back(CHDSpan{uint32_t(cursor), uint32_t(pregap), 0, mode, false});
            data_start = start = cursor + uint64_t(pregap);
        }
        state->spans.push_back(CHDSpan{uint32_t(data_start), uint32_t(frames), frame, mode, true});
        found.push_back(CDTrack{number, mode == CHD_AUDIO, uint32_t(start), uint32_t(pregap_lba)});
        cursor = data_start + uint64_t(frames);
        // Each track's frames are padded to a multiple of 4 in the file, so 501 frames move the
        // next track to frame 504. The padding has no LBA, hence the separate cursor.
        frame = (frame + uint64_t(frames) + 3) & ~uint64_t(3);
        if (cursor > UINT32_MAX) {
            open_error = "the CHD track metadata describes more sectors than a disc holds";
            return false;
        }
    }
    if (found.empty()) {
        open_error = "the CHD image has no CD track metadata";
        return false;
    }
    state->total_sectors = uint32_t(cursor);
    tracks = std::move(found);
    bin_path = path;
    chd = std::move(state);
    // The state must be in place and the reader marked open before the descriptor can be read
    // through ReadSector.
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory[0] = root_directory[1] = 0;
    }
    return true;
}

}  // namespace PS1
