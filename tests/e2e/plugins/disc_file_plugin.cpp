// "test.disc-file": at activation reads OVERLAY.BIN and MUSIC.XA from the effective disc and
// prints what it got on standard output, for the test to compare with its own model of the file.
#include <cstdio>
#include <vector>

#include "mods/mod_plugin.h"
#include "runtime/cdrom/digest.h"

namespace {

void read_files() {
    uint32_t size = 0, lba = 0, extent_size = 0;
    const int found = psx_mod_read_disc_file("OVERLAY.BIN", nullptr, 0, &size);
    std::vector<uint8_t> bytes(size);
    uint32_t length = 0;
    const int read = found && psx_mod_read_disc_file("OVERLAY.BIN", bytes.data(), size, &length);
    uint8_t digest[32] = {};
    psx_sha256_compute(bytes.data(), length, digest);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    psx_mod_disc_file_extent("OVERLAY.BIN", &lba, &extent_size);
    std::printf("test.disc-file: OVERLAY.BIN read %d size %u lba %u sha256 %s\n", read, length, lba, hex);
    uint32_t xa = 0;
    const int xa_found = psx_mod_disc_file_extent("MUSIC.XA", &lba, &extent_size);
    std::vector<uint8_t> xa_bytes(extent_size);
    const int xa_read = psx_mod_read_disc_file("MUSIC.XA", xa_bytes.data(), extent_size, &xa);
    std::printf("test.disc-file: MUSIC.XA found %d read %d size %u\n", xa_found, xa_read, xa);
    std::fflush(stdout);
}

__attribute__((constructor)) void register_disc_file() {
    psx_mod_register_activation_plugin("test.disc-file", read_files);
}

}  // namespace
