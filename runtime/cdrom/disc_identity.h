// What a disc image is, looked at once before the game boots: boot serial, region,
// table-of-contents shape and fingerprint, and optionally a CRC-32 of the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MorvexV4 {

struct DiscIdentity {
    bool image_opened = false;
    bool iso_found = false;
    std::string volume_id;
    std::string serial;  // "SLES-00000" form
    std::string region;  // "PAL", "NTSC-U", "NTSC-J" or empty
    bool serial_expected = false;
    bool serial_match = false;
    bool crc_done = false;
    uint32_t crc = 0;
    bool crc_expected = false;
    bool crc_match = false;
    bool cue_mounted = false;
    bool fell_back = false;
    bool owning_cue_used = false;
    bool toc_ok = false;
    uint32_t tracks = 0;
    uint32_t leadout = 0;
    std::string toc_fingerprint;  // 64 lower-case hex digits, or empty
    bool netplay_ok = true;
    std::string netplay_reason;
    std::string reason;  // the last failure met, or empty
    // Why the disc reader cannot mount an image that is there (a folder, an empty file, a track
    // cut short), in words naming the file; empty when it mounts or is simply missing.
    std::string mount_error;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;  // below 1: any
    bool require_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: any
};

DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect);

void apply_netplay_disc_expect(DiscIdentity& identity, const NetplayDiscExpect& expect);

}  // namespace MorvexV4

std::string scan_boot_serial(const uint8_t* bytes, size_t size);
std::string region_from_serial(const std::string& serial);
