// Stand-in for the mod disc data: the drive serves the mounted image as it is (a derived disc
// included); the plan's disc writes and overlays, checked at installation, are not served and
// nothing is appended to the disc. No file of the effective disc is found ("<path>: not found on
// the disc"). Delete when the mod disc data lands.
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

extern "C" int psx_mod_disc_file_extent(const char*, uint32_t* lba, uint32_t* size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    return 0;
}

namespace MorvexV4 {
void mod_runtime_enable_disc_patches() { mod_state().disc_patches_enabled = true; }
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t, std::vector<uint8_t>& out, uint32_t& lba,
                                        uint32_t& size, std::string* error) {
    out.clear();
    lba = size = 0;
    if (error) *error = path + ": not found on the disc";
    return false;
}
}  // namespace MorvexV4
