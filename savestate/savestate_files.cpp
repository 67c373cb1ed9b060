// Slot files: folder layout per BIOS, the one-time move of older files into it, slot names,
// thumbnails, the HD-texture sidecar and whole-image reads and writes. Every file is replaced
// through a temporary file, so a failed write keeps the previous one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "platform/file_replace.h"
#include "runtime/gpu/gpu_display.h"
#include "runtime/gpu/gpu_vblank.h"
#include "savestate/boot_state.h"
#include "savestate/savestate.h"
#include "savestate/savestate_internal.h"

// Holds the module's single configuration record and turns slot numbers into files on disk.
// savestate_configure has to succeed first, because slot_file builds the path for each slot access
// and refuses as long as configured is 0. The disc token is set separately and read each time a
// name is built, so changing it switches to another set of slot files without a new configure.
// Slot functions return 1 or 0 and treat a bad slot, an unset configuration and an unreadable file
// alike, as 0. Images are moved as whole memory blocks; judging their content is left to the
// boot-state check.
SavestateConfig g_ss;

namespace {

// Upper bound checked before a slot image is allocated: a file above 16 MiB (16777216 bytes) is
// refused by savestate_read_slot, and savestate_slot_compatible then reports it as "missing".
constexpr uint32_t kMaxSlotFile = 16u * 1024 * 1024;

// memcpy lets the header fields be written at any alignment; the bytes go out in the host's order,
// and get32 reads them back the same way.
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Creates each missing parent in turn; errors are left to the write that follows.
void ensure_dir(const char* path) {
    std::string p(path);
    // Starts at 1 so that a leading separator is not taken for a parent with an empty name: "/a/b"
    // makes "/a" here and "/a/b" after the loop.
    for (size_t i = 1; i < p.size(); ++i) {
        if (!is_sep(p[i])) continue;
        // In "C:/saves" the separator at index 2 follows a drive prefix, and "C:" is not a folder
        // to create.
        if (i == 2 && p[1] == ':') continue;
        psx_make_dir(p.substr(0, i).c_str());
    }
    if (!p.empty()) psx_make_dir(p.c_str());
}

// An empty range counts as all hex, so legacy_name checks for at least one digit itself.
bool all_hex(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "state_" 1-8 hex digits "_slot" two digits ".pst": the naming before BIOS folders and disc tokens.
bool legacy_name(const char* name) {
    const size_t len = std::strlen(name);
    // The shortest accepted name has 18 characters. Checking this first keeps the pointers below,
    // which count back from the end, inside the string.
    if (len < 6 + 1 + 5 + 2 + 4 || std::strncmp(name, "state_", 6) != 0) return false;
    if (std::strcmp(name + len - 4, ".pst") != 0) return false;
    // Located from the end because the hex part varies in length. For "state_80010000_slot03.pst"
    // the length is 25, so slot points at index 14 and hex becomes 14 - 6 = 8.
    const char* slot = name + len - 4 - 2 - 5;
    if (std::strncmp(slot, "_slot", 5) != 0 || !std::isdigit(static_cast<unsigned char>(slot[5])) ||
        !std::isdigit(static_cast<unsigned char>(slot[6])))
        return false;
    // This also keeps out names that carry a disc token: in "state_80010000_disc1_slot03.pst" the
    // middle part is 14 characters long and contains underscores.
    const size_t hex = static_cast<size_t>(slot - (name + 6));
    return hex >= 1 && hex <= 8 && all_hex(name + 6, hex);
}

void collect(const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); }

void migrate_legacy(const char* root) {
    // The existence of the marker is what ends the work on later starts; its text is not read
    // back.
    const std::string marker = std::string(root) + "/.pst_bios_isolated";
    if (std::FILE* f = std::fopen(marker.c_str(), "rb")) {
        std::fclose(f);
        return;
    }
    ensure_dir(root);
    // Names are gathered before the first move, so the folder is not changed while it is being
    // listed.
    std::vector<std::string> names;
    psx_dir_list_files(root, collect, &names);
    int moved = 0, skipped = 0;
    for (const std::string& name : names) {
        if (!legacy_name(name.c_str())) continue;
        const std::string from = std::string(root) + "/" + name;
        // Three 32-bit fields are read: magic, version and the word sum. A file that cannot be
        // opened or is shorter than 12 bytes leaves ours false and goes to the "scph1001" folder.
        uint8_t head[12] = {};
        bool ours = false;
        if (std::FILE* f = std::fopen(from.c_str(), "rb")) {
            if (std::fread(head, 1, 12, f) == 12) {
                const uint32_t version = get32(head + 4);
                // A configured word sum of 0 must match nothing; without that test, a header
                // holding 0 in this field would be sorted into "openbios".
                ours = get32(head) == BOOT_STATE_MAGIC && version >= BOOT_STATE_VERSION_MIN &&
                       version <= BOOT_STATE_VERSION && g_ss.openbios_wordsum != 0 &&
                       get32(head + 8) == g_ss.openbios_wordsum;
            }
            std::fclose(f);
        }
        const std::string folder = std::string(root) + "/" + (ours ? "openbios" : "scph1001");
        ensure_dir(folder.c_str());
        const std::string to = folder + "/" + name;
        // A file already at the target is not overwritten; the older one stays in the root and
        // counts as skipped.
        if (std::FILE* f = std::fopen(to.c_str(), "rb")) {
            std::fclose(f);
            skipped += 1;
        } else if (psx_file_move(from.c_str(), to.c_str()) == 0) {
            moved += 1;
        } else {
            skipped += 1;
        }
    }
    char text[96];
    const int n =
        std::snprintf(text, sizeof text, "morvex-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    char err[128];
    // The marker is written even when files were skipped, so they are not tried again on the next
    // start. If this write fails, the next start scans the root once more.
    if (psx_file_replace(marker.c_str(), text, static_cast<size_t>(n), err, sizeof err) != 0)
        std::fprintf(stderr, "savestate: cannot write %s: %s\n", marker.c_str(), err);
    if (moved || skipped) {
        std::fprintf(stdout, "morvex: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved,
                     skipped, root);
        std::fflush(stdout);
    }
}

void count_untokened(const char* name, void* user) {
    // "state_" hex "_slot" two digits ".pst" with exactly eight digits: written with this layout
    // but before disc tokens existed.
    if (legacy_name(name)) *static_cast<int*>(user) += 1;
}

// Copies the whole string or nothing: a shortened path would name a different folder. The size
// includes the terminator, so a 512-byte field takes at most 511 characters.
bool copy_text(char* dst, size_t size, const char* src, const char* what) {
    if (std::strlen(src) >= size) {
        std::fprintf(stderr, "savestate: %s too long (%zu characters, at most %zu): %s\n", what, std::strlen(src),
                     size - 1, src);
        return false;
    }
    std::memcpy(dst, src, std::strlen(src) + 1);
    return true;
}

// The slot's stem plus extension; false (with a message) when it does not fit.
bool slot_file(int slot, const char* ext, char* buf, size_t size) {
    if (!g_ss.configured || slot < 0 || slot >= SAVESTATE_SLOTS) return false;
    // With an empty dir the separator is left out and the name is relative to the working
    // directory. Dir "saves/openbios", entry 0x80010000, token "_disc1", slot 3 and ".thumb" give
    // "saves/openbios/state_80010000_disc1_slot03.thumb".
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s_slot%02d%s", g_ss.dir, g_ss.dir[0] ? "/" : "",
                                g_ss.entry_pc, g_ss.disc_token, slot, ext);
    // snprintf returns the length the full text needs, so a result equal to or above size means
    // the path was cut.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        std::fprintf(stderr, "savestate: slot %d path too long under %s\n", slot, g_ss.dir);
        return false;
    }
    return true;
}

bool replace_file(const char* path, const void* data, size_t len) {
    char err[160];
    if (psx_file_replace(path, data, len, err, sizeof err) == 0) return true;
    std::fprintf(stderr, "savestate: cannot write %s: %s\n", path, err);
    return false;
}

}  // namespace

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    g_ss.bios_checksum = bios_checksum;
    g_ss.entry_pc = entry_pc;
    // Set ahead of the path work and taken back wherever a path does not fit, which makes
    // slot_file refuse all slots.
    g_ss.configured = 1;
    g_ss.dir[0] = g_ss.root[0] = g_ss.bios_token[0] = '\0';
    // No root is a valid setup: dir stays empty and slot files land in the working directory.
    if (!root || !*root) return;
    // Without a BIOS token the root itself is the slot folder, and the move of older files is not
    // run.
    if (!bios_token || !*bios_token) {
        if (!copy_text(g_ss.dir, sizeof g_ss.dir, root, "savestate folder")) {
            g_ss.configured = 0;
            return;
        }
        ensure_dir(g_ss.dir);
        return;
    }
    std::string r(root);
    while (r.size() > 1 && is_sep(r.back())) r.pop_back();
    if (!copy_text(g_ss.root, sizeof g_ss.root, r.c_str(), "savestate folder") ||
        !copy_text(g_ss.bios_token, sizeof g_ss.bios_token, bios_token, "BIOS folder name")) {
        g_ss.configured = 0;
        return;
    }
    // Has to be stored before migrate_legacy, which compares each old file's header with it.
    g_ss.openbios_wordsum = openbios_wordsum;
    migrate_legacy(g_ss.root);
    const std::string dir = r + "/" + bios_token;
    if (!copy_text(g_ss.dir, sizeof g_ss.dir, dir.c_str(), "savestate folder")) {
        g_ss.configured = 0;
        return;
    }
    ensure_dir(g_ss.dir);
    // Without a disc token, names lacking one are the current naming, so there is nothing to
    // report.
    if (g_ss.disc_token[0]) {
        int n = 0;
        psx_dir_list_files(g_ss.dir, count_untokened, &n);
        if (n > 0) {
            std::fprintf(
                stdout,
                "morvex: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                "which disc they were taken on, so rename with the disc token to use one.\n",
                n, g_ss.dir);
            std::fflush(stdout);
        }
    }
}

// Disc 2 gives "_disc2"; 0 or a negative number gives names without a token. The notice about
// untokened files appears only if this runs before savestate_configure.
extern "C" void savestate_set_disc_scope(int disc) {
    if (disc > 0)
        std::snprintf(g_ss.disc_token, sizeof g_ss.disc_token, "_disc%d", disc);
    else
        g_ss.disc_token[0] = '\0';
}

int savestate_slot_path(int slot, char* buf, size_t size) { return slot_file(slot, ".pst", buf, size) ? 1 : 0; }

int savestate_slot_exists(int slot) {
    std::time_t t;
    return savestate_slot_mtime(slot, &t);
}

int savestate_slot_mtime(int slot, std::time_t* out) {
    char path[600];
    if (!slot_file(slot, ".pst", path, sizeof path)) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    // An empty file counts as no save, so the slot is shown as free. The output time is written on
    // success only.
    const bool nonempty = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0;
    std::fclose(f);
    int64_t secs = 0;
    if (!nonempty || psx_file_mtime(path, &secs) != 0) return 0;
    if (out) *out = static_cast<std::time_t>(secs);
    return 1;
}

// Scales the displayed picture to 128 x 96 by taking one source pixel per target pixel, behind a
// 12-byte header; the file is 12 + 12288 * 4 = 49164 bytes.
int savestate_capture_thumb(int slot) {
    char path[600];
    if (!slot_file(slot, ".thumb", path, sizeof path)) return 0;
    std::vector<uint8_t> file(SAVESTATE_THUMB_BYTES);
    put32(file.data(), SAVESTATE_THUMB_MAGIC);
    put32(file.data() + 4, SAVESTATE_THUMB_W);
    put32(file.data() + 8, SAVESTATE_THUMB_H);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A zero size falls back to 320 x 240. With that size the last column reads x = 127 * 320 /
    // 128 = 317 and the last row y = 95 * 240 / 96 = 237, so samples stay inside the picture.
    const uint32_t w = info.width ? info.width : 320, h = info.height ? info.height : 240;
    for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x) {
            // A disabled display yields an opaque black thumbnail; the file is still written.
            uint32_t argb = 0xFF000000u;
            if (!info.disabled)
                argb =
                    gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) | 0xFF000000u;
            put32(file.data() + 12 + 4 * (y * SAVESTATE_THUMB_W + x), argb);
        }
    return replace_file(path, file.data(), file.size()) ? 1 : 0;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    char path[600];
    // Nothing is scaled on reading: any other size is refused, and pixels must have room for 128 *
    // 96 values.
    if (!pixels || width != static_cast<int>(SAVESTATE_THUMB_W) || height != static_cast<int>(SAVESTATE_THUMB_H) ||
        !slot_file(slot, ".thumb", path, sizeof path))
        return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    uint8_t head[12];
    bool ok = std::fread(head, 1, 12, f) == 12 && get32(head) == SAVESTATE_THUMB_MAGIC &&
              get32(head + 4) == SAVESTATE_THUMB_W && get32(head + 8) == SAVESTATE_THUMB_H;
    // A short file may already have filled part of pixels when this fails, so the caller must go
    // by the return value.
    if (ok)
        ok = std::fread(pixels, 4, SAVESTATE_THUMB_W * SAVESTATE_THUMB_H, f) == SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    std::fclose(f);
    return ok ? 1 : 0;
}

// Writes or removes the slot's .hdres sidecar after a save.
void savestate_write_hd_residency(int slot) {
    char path[600];
    if (!slot_file(slot, ".hdres", path, sizeof path)) return;
    uint8_t* blob = nullptr;
    size_t len = 0;
    // When there is nothing to store, an earlier sidecar is removed; otherwise the new save would
    // be paired with the residency of the save it replaced. The blob is released here with free.
    if (gpu_hd_textures_residency_save(&blob, &len) && blob && len) {
        replace_file(path, blob, len);
    } else {
        std::remove(path);
    }
    std::free(blob);
}

int savestate_read_hd_residency(int slot) {
    char path[600];
    if (!slot_file(slot, ".hdres", path, sizeof path)) return 0;
    std::FILE* f = std::fopen(path, "rb");
    // A missing sidecar is success, since a save without residency data has none.
    if (!f) return 1;
    // Stays -1 if the seek fails, and the range test below then rejects the file before anything
    // is allocated.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    int ok = 0;
    if (size >= 1 && size <= static_cast<long>(BOOT_STATE_MAX_BYTES)) {
        std::vector<uint8_t> blob(static_cast<size_t>(size));
        if (std::fread(blob.data(), 1, blob.size(), f) == blob.size()) {
            ok = gpu_hd_textures_residency_load(blob.data(), blob.size());
            if (!ok)
                std::fprintf(
                    stderr,
                    "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                    "resume on new uploads\n",
                    slot);
        }
    }
    std::fclose(f);
    return ok;
}

// On success the caller owns *out and releases it with free, as savestate_slot_compatible does. On
// failure neither output is touched.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len) {
    char path[600];
    if (!out || !out_len || !slot_file(slot, ".pst", path, sizeof path)) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    uint8_t* buf = nullptr;
    bool ok = size >= 1 && size <= static_cast<long>(kMaxSlotFile);
    if (ok) {
        buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        ok = buf && std::fread(buf, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    }
    std::fclose(f);
    if (!ok) {
        std::free(buf);
        return 0;
    }
    *out = buf;
    *out_len = static_cast<size_t>(size);
    return 1;
}

int savestate_write_slot(int slot, const uint8_t* image, size_t length) {
    char path[600];
    if (!g_ss.configured || slot < 0 || slot >= SAVESTATE_SLOTS || !slot_file(slot, ".pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n",
                     slot, g_ss.dir, g_ss.configured);
        return 0;
    }
    // Recreates the folder in case it was removed after savestate_configure made it.
    if (g_ss.dir[0]) ensure_dir(g_ss.dir);
    char err[160];
    if (psx_file_replace(path, image, length, err, sizeof err) != 0) {
        std::fprintf(stderr, "savestate: write_slot fwrite('%s') 0/%zu failed: %s\n", path, length, err);
        return 0;
    }
    return 1;
}

// reason starts empty and may be null for the texts written here. "missing" covers each failed
// read, including an empty or oversized file; other reasons come from boot_state_check_buffer.
int savestate_slot_compatible(int slot, char* reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    if (!g_ss.configured) {
        if (reason && size) std::snprintf(reason, size, "not_configured");
        return 0;
    }
    uint8_t* image = nullptr;
    size_t len = 0;
    if (!savestate_read_slot(slot, &image, &len)) {
        if (reason && size) std::snprintf(reason, size, "missing");
        return 0;
    }
    const int ok = boot_state_check_buffer(image, len, g_ss.bios_checksum, g_ss.entry_pc, reason, size);
    std::free(image);
    return ok;
}

// These getters hand out pointers into g_ss, so the text behind them changes with the next
// savestate_configure.
const char* savestate_dir(void) { return g_ss.dir; }
const char* savestate_root_dir(void) { return g_ss.root; }
const char* savestate_bios_token(void) { return g_ss.bios_token; }
uint32_t savestate_openbios_wordsum(void) { return g_ss.openbios_wordsum; }
void savestate_get_integrity(uint32_t* checksum, uint32_t* entry_pc) {
    if (checksum) *checksum = g_ss.bios_checksum;
    if (entry_pc) *entry_pc = g_ss.entry_pc;
}
