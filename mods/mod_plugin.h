// The plain function interface that native plugin code calls into the machine. Every function
// here runs on the emulation thread (or at start-up, inside activation callbacks) without locks.
#pragma once

#include <cstdint>

extern "C" {

// --- Disc: appended data and CD-DA tracks, files of the disc as the game sees them ---

// One CD-DA track asked of psx_mod_append_cdda_tracks: sectors of a resource of the calling
// plugin's feature (disc_track 0), or an audio track of the disc (resource null, offset and
// sectors 0).
struct PsxModCddaTrackSpec {
    const char* resource;
    uint64_t offset;  // of the track's first 2,352-byte sector inside the resource
    uint32_t sectors;
    uint32_t disc_track;
};

// Only inside activation callbacks. Appends `count` stored sectors of 2,336 bytes (subheader
// twice, then the rest of a Mode 2 sector) from the resource at `offset` after the disc's last
// sector; 1 with the first LBA in *start, 0 (and *start 0) on any failure.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t count, uint32_t* start);
// Only inside activation callbacks. Replaces the disc's CD audio by these tracks, after those
// appended before; 1 with each track's start and length, 0 with both arrays zeroed and none of
// this call's tracks kept.
int psx_mod_append_cdda_tracks(const PsxModCddaTrackSpec* specs, uint32_t count, uint32_t* starts,
                               uint32_t* sector_counts);

// A file of the effective disc by its ISO 9660 path ("/" or "\", any case, no version suffix),
// with the plan's disc writes and overlays applied. 1 with its size in *length and, when
// `buffer` is given, its bytes; a null buffer with length 0 asks for the size only. 0 (and
// *length 0) when it is missing, a directory, unreadable, Form 2 or longer than `buffer_length`.
int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t buffer_length, uint32_t* length);
// Where that file starts and how long it is; 0 with both zeroed on failure.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);

}  // extern "C"
