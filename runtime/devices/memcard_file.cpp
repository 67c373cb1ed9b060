/*
 * Keeps two memory-card images in RAM and mirrors them to the files they are bound to. Opening,
 * reloading or importing fills an image; a sector write changes it and marks it dirty; a flush
 * writes the whole image back and clears the mark only on success. Being bound to a path and being
 * present are separate: sector access needs a present card, while a flush needs a path.
 * memcard_init_slots wipes both slots before opening them, so unsaved changes must be flushed
 * before it is called again. The slots are static data without a lock, so callers must not use
 * them from several threads at once.
 */
#include "runtime/devices/memcard_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_replace.h"

namespace {

// An empty path means the slot is unbound. `dirty` means the image holds changes not yet written
// to the file.
struct CardSlot {
    uint8_t image[kMemcardBytes];
    char path[kMemcardPathMax + 1];
    int32_t present;
    int32_t dirty;
};

CardSlot cards[2];

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

// Copies a path, refusing (false) one longer than the limit rather than cutting it.
bool copy_path(char* dst, const char* src) {
    size_t len = std::strlen(src);
    // On refusal dst keeps its old content, so a slot stays bound to its former file. A path of
    // exactly 511 characters still fits with its terminator.
    if (len > kMemcardPathMax) {
        std::fprintf(stderr, "memcard: path too long (%zu characters, limit %u): %.64s...\n", len, kMemcardPathMax,
                     src);
        return false;
    }
    std::memcpy(dst, src, len + 1);
    return true;
}

bool write_image(const char* path, const uint8_t* image) {
    char error[256] = {0};
    if (psx_file_replace(path, image, kMemcardBytes, error, sizeof(error)) == 0) return true;
    std::fprintf(stderr, "memcard: cannot write %s: %s\n", path, error);
    return false;
}

// Reads up to `size` bytes; returns the count, or -1 when the file does not open.
long read_file(const char* path, uint8_t* dst, size_t size, int* open_errno) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        // errno is saved at once because later library calls may change it; open_slot uses it to
        // tell a missing file from an unreadable one.
        if (open_errno) *open_errno = errno;
        return -1;
    }
    size_t n = std::fread(dst, 1, size, f);
    std::fclose(f);
    return (long)n;
}

// Stores the XOR of bytes 0 to 126 in byte 127. For the header frame that is 0x4D ^ 0x43 = 0x0E.
void frame_checksum(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; i++) x ^= frame[i];
    frame[127] = x;
}

// An unbound slot or a failed write leaves `dirty` set, so a later flush tries again.
void flush_slot(CardSlot& c) {
    if (!c.dirty || !c.path[0]) return;
    if (write_image(c.path, c.image)) c.dirty = 0;
}

void open_slot(CardSlot& c, const char* dir, int slot, const MemcardOpenSpec* spec) {
    // A disabled slot keeps the empty path and absent state left by memcard_init_slots. A null
    // spec enables both slots.
    if (spec && spec->enable[slot] == 0) return;
    const char* explicit_path = spec ? spec->path[slot] : nullptr;
    if (explicit_path && explicit_path[0]) {
        if (!copy_path(c.path, explicit_path)) return;
    } else if (dir && dir[0]) {
        char buf[kMemcardPathMax + 64];
        std::snprintf(buf, sizeof(buf), "%s/card%d.mcd", dir, slot + 1);
        // With the folder limited to 511 characters the full name fits in buf, so copy_path
        // measures the real length and not a truncated one.
        if (std::strlen(dir) > kMemcardPathMax || !copy_path(c.path, buf)) return;
    } else {
        return;
    }
    int open_errno = 0;
    long n = read_file(c.path, c.image, kMemcardBytes, &open_errno);
    if (n >= 0) {
        c.present = n == (long)kMemcardBytes;
        if (!c.present) {
            std::fprintf(stderr, "memcard: %s holds %ld bytes (expected %u); slot %d left empty\n", c.path, n,
                         kMemcardBytes, slot + 1);
            // Drops the partial data. The slot stays bound but absent, so sector writes are
            // refused and the file is left as it is.
            std::memset(c.image, 0, kMemcardBytes);
        }
        return;
    }
    // Only a missing file becomes a new card: a file that exists but cannot be read
    // must never be replaced by an empty one.
    if (open_errno != ENOENT) {
        std::fprintf(stderr, "memcard: cannot open %s: %s; slot %d left empty\n", c.path, std::strerror(open_errno),
                     slot + 1);
        return;
    }
    memcard_format(c.image);
    // The new card counts as present only if its file could be created.
    c.present = write_image(c.path, c.image) ? 1 : 0;
}

}  // namespace

// Builds an empty card from 128-byte frames: the header in frame 0, directory entries in 1 to 15,
// a second list in 16 to 35, zeros in 36 to 62 and a copy of the header in 63. Everything from
// frame 64 on keeps the 0xFF fill.
void memcard_format(uint8_t* image) {
    std::memset(image + 128, 0xFF, kMemcardBytes - 128);
    uint8_t* f0 = image;
    std::memset(f0, 0, 128);
    f0[0] = 'M';
    f0[1] = 'C';
    frame_checksum(f0);
    for (int i = 1; i <= 15; i++) {
        uint8_t* f = image + 128 * i;
        std::memset(f, 0, 128);
        f[0] = 0xA0;
        f[8] = 0xFF;
        f[9] = 0xFF;
        frame_checksum(f);
    }
    for (int i = 16; i <= 35; i++) {
        uint8_t* f = image + 128 * i;
        std::memset(f, 0, 128);
        std::memset(f, 0xFF, 4);
        f[8] = 0xFF;
        f[9] = 0xFF;
        // The six 0xFF bytes cancel in pairs, so this checksum comes out as 0.
        frame_checksum(f);
    }
    // These 27 frames need no checksum call, since the XOR of zeros is already 0.
    std::memset(image + 128 * 36, 0, 128 * (62 - 36 + 1));
    std::memcpy(image + 128 * 63, f0, 128);
}

// Creates each parent before its child: "a/b/c" makes "a", "a/b" and then "a/b/c". Results are not
// checked here, so a folder that already exists does not stop the walk.
void memcard_ensure_dir(const char* dir) {
    if (!dir || !dir[0]) return;
    size_t len = std::strlen(dir);
    if (len > kMemcardPathMax) {
        std::fprintf(stderr, "memcard: folder name too long (%zu characters, limit %u)\n", len, kMemcardPathMax);
        return;
    }
    char buf[kMemcardPathMax + 1];
    std::memcpy(buf, dir, len + 1);
    while (len >= 2 && (buf[len - 1] == '/' || buf[len - 1] == '\\')) buf[--len] = '\0';
    // Starting at 1 keeps the leading separator of an absolute path from being cut down to an
    // empty name.
    for (size_t i = 1; i < len; i++) {
        if (buf[i] != '/' && buf[i] != '\\') continue;
        if (i == 2 && buf[1] == ':') continue;  // drive prefix
        buf[i] = '\0';
        psx_make_dir(buf);
        buf[i] = '/';
    }
    psx_make_dir(buf);
}

void memcard_init_slots(const char* dir, const MemcardOpenSpec* spec) {
    std::memset(cards, 0, sizeof(cards));
    // The folder has to exist before open_slot, which may create new card files in it.
    memcard_ensure_dir(dir);
    for (int slot = 0; slot < 2; slot++) open_slot(cards[slot], dir, slot, spec);
}

void memcard_init(const char* dir) { memcard_init_slots(dir, nullptr); }

bool memcard_is_present(int slot) { return valid_slot(slot) && cards[slot].present; }

int memcard_read_sector(int slot, uint32_t sector, uint8_t* dst) {
    if (!memcard_is_present(slot) || sector >= kMemcardSectors || !dst) return -1;
    std::memcpy(dst, cards[slot].image + sector * 128, 128);
    return 0;
}

int memcard_write_sector(int slot, uint32_t sector, const uint8_t* src) {
    // Sector 1023 is the last one allowed; it ends exactly at byte 131072. Only the image changes
    // here, and the file follows at the next flush.
    if (!memcard_is_present(slot) || sector >= kMemcardSectors || !src) return -1;
    std::memcpy(cards[slot].image + sector * 128, src, 128);
    cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (valid_slot(slot)) flush_slot(cards[slot]);
}

void memcard_flush_all() {
    memcard_flush(0);
    memcard_flush(1);
}

// Also answers for an absent card. The returned path points into the slot itself, so a later
// rebind changes the text behind it.
int memcard_debug_info(int slot, const char** path, uint8_t first_bytes[2], int* present, int* dirty) {
    if (!valid_slot(slot)) return -1;
    const CardSlot& c = cards[slot];
    if (path) *path = c.path;
    if (first_bytes) {
        first_bytes[0] = c.image[0];
        first_bytes[1] = c.image[1];
    }
    if (present) *present = c.present;
    if (dirty) *dirty = c.dirty;
    return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* dst) {
    if (!memcard_is_present(slot) || offset >= kMemcardBytes || length == 0 || !dst) return 0;
    // Comparing with the remaining space avoids overflow in offset + length. Offset 131000 with
    // length 100 copies 72 bytes.
    uint32_t n = kMemcardBytes - offset < length ? kMemcardBytes - offset : length;
    std::memcpy(dst, cards[slot].image + offset, n);
    return n;
}

int memcard_export_raw(int slot, uint8_t* dst) {
    if (!memcard_is_present(slot) || !dst) return -1;
    std::memcpy(dst, cards[slot].image, kMemcardBytes);
    return 0;
}

// Needs a bound slot but not a present card, so it can fill a slot whose file was missing or
// short. If the file write fails, the image stays loaded and dirty.
int memcard_import_raw(int slot, const uint8_t* src) {
    if (!valid_slot(slot) || !src || !cards[slot].path[0]) return -1;
    CardSlot& c = cards[slot];
    std::memcpy(c.image, src, kMemcardBytes);
    c.present = 1;
    c.dirty = 1;
    flush_slot(c);
    return 0;
}

int memcard_format_file(const char* path) {
    if (!path || !path[0]) return -1;
    uint8_t* image = static_cast<uint8_t*>(std::malloc(kMemcardBytes));
    if (!image) return -1;
    memcard_format(image);
    int rc = write_image(path, image) ? 0 : -1;
    std::free(image);
    return rc;
}

// A missing or unreadable file is not an error: the result is 0 with the fields describing it left
// at zero. Only a null `out` gives -1.
int memcard_summary_path(const char* path, MemcardSummary* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof(*out));
    out->total_entries = 15;
    if (!path || !path[0]) return 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    out->exists = 1;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kMemcardBytes));
    if (!buf) {
        std::fclose(f);
        return 0;
    }
    size_t n = std::fread(buf, 1, kMemcardBytes, f);
    std::fclose(f);
    out->bytes_read = (int64_t)n;
    if (n == kMemcardBytes && buf[0] == 'M' && buf[1] == 'C') {
        out->valid = 1;
        for (int i = 1; i <= 15; i++) {
            // An entry counts as used when its top four bits are 5: 0x51 counts, while the 0xA0
            // written by memcard_format does not.
            bool used = (buf[128 * i] >> 4) == 5;
            out->in_use[i - 1] = used;
            out->used_entries += used;
        }
    }
    std::free(buf);
    int64_t t;
    if (psx_file_mtime(path, &t) == 0) out->mtime = t;
    return 0;
}

int memcard_rebind_dir(const char* dir) {
    if (!dir || !dir[0] || std::strlen(dir) > kMemcardPathMax) return -1;
    memcard_ensure_dir(dir);
    for (int slot = 0; slot < 2; slot++) {
        CardSlot& c = cards[slot];
        // A slot with neither card nor path, such as a disabled one, stays unbound.
        if (!c.present && !c.path[0]) continue;
        char buf[kMemcardPathMax + 64];
        std::snprintf(buf, sizeof(buf), "%s/card%d.mcd", dir, slot + 1);
        if (!copy_path(c.path, buf)) continue;
        // A card that was never loaded is only rebound: writing its blank image would
        // destroy a card already in the new folder.
        if (!c.present) continue;
        // flush_slot skips clean cards, so the mark is forced to get the loaded image written to
        // the new folder.
        c.dirty = 1;
        flush_slot(c);
    }
    return 0;
}

// Changes the bindings only; memcard_reload_bound then loads the images from the new files. A null
// or empty path leaves its slot alone.
int memcard_rebind_paths(const char* path0, const char* path1) {
    const char* p[2] = {path0, path1};
    for (int slot = 0; slot < 2; slot++)
        if (p[slot] && p[slot][0]) copy_path(cards[slot].path, p[slot]);
    return 0;
}

int memcard_rebind_path(int slot, const char* path) {
    if (!valid_slot(slot)) return -1;
    CardSlot& c = cards[slot];
    // An empty path unbinds the slot and discards changes not yet flushed.
    if (!path || !path[0]) {
        c.path[0] = '\0';
        c.present = 0;
        c.dirty = 0;
        return 0;
    }
    if (!copy_path(c.path, path)) return -1;
    const char* sep = nullptr;
    for (const char* s = path + 1; *s; s++)
        if (*s == '/' || *s == '\\') sep = s;
    if (sep) {
        char dir[kMemcardPathMax + 1];
        size_t len = (size_t)(sep - path);
        std::memcpy(dir, path, len);
        dir[len] = '\0';
        memcard_ensure_dir(dir);
    }
    return 0;
}

// Replaces both images with what their files hold, dropping unsaved changes. Unlike open_slot, it
// leaves a slot with a missing file absent and creates no new card.
int memcard_reload_bound() {
    for (int slot = 0; slot < 2; slot++) {
        CardSlot& c = cards[slot];
        long n = c.path[0] ? read_file(c.path, c.image, kMemcardBytes, nullptr) : -1;
        c.present = n == (long)kMemcardBytes;
        c.dirty = 0;
    }
    return 0;
}
