// The mod plan's pieces that resolution puts together: the names of bytes and the canonical
// plan text behind the fingerprint, patches turned into guarded writes, the cross-checks of
// the collected plan, and donor media loaded and verified. The plan record itself is
// ModResolution (mods/mod_package.h); ModPackageManager::resolve builds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace PS1 {
class ISOReader;
}

namespace MorvexV4 {

// Two lowercase hex digits a byte, no separators.
std::string hex_bytes(const std::vector<uint8_t>& bytes);
// "main_exe", "disc_raw" or "disc_user" (any other value too).
const char* mod_target_name(ModPatchTarget target);
// One byte as a half-open range: "<target>:0x<address>-0x<address + 1>", lowercase hex.
std::string byte_resource(ModPatchTarget target, uint64_t address);

// The text the fingerprint is taken of: the disc digest as given, then per active package its
// features and option values, then every write, overlay, derived disc, plugin and resource.
// `selections` are the effective selections the plan was resolved from.
std::string plan_canonical_text(const ModResolution& plan, const std::string& disc_sha256,
                                const std::map<std::string, ModSelection>& selections);

// The writes of one declarative package's enabled patches, in `order` then manifest order,
// appended to plan.writes; a value that cannot be encoded appends an error and drops its patch.
void collect_patch_writes(const ModPackage& package, const ModSelection& selection, ModResolution& plan);

// The cross-checks of a collected plan, in order: one derived-disc provider, plugin
// duplicates and collisions, write validity, duplicates, guards and collisions, overlays
// against writes and each other. Later entries that disagree are dropped and reported.
void check_plan_conflicts(ModResolution& plan);

// Loads donor media ("file", "n64-rom" in any of its byte orders, "psx-disc" by its first data
// track's user data) and checks its size and lowercase SHA-256. On failure `bytes` is null and
// `*error` (when given) says why.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& bytes,
                    std::string* error = nullptr);
// One sector's 2,048 user bytes, from the raw sector's mode when the image has raw sectors.
// Throws std::runtime_error with the donor message.
void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* out2048);

}  // namespace MorvexV4
