// Stand-in for the Tessel-format texture pack: a pack is made for any non-empty root and is
// empty; it tracks, matches, decodes and dumps nothing, and its hashes are 0 (no hash). Delete
// when the Tessel-format texture pack lands.
#include <cstdio>
#include <new>
#include <string>

#include "content/tessel_texture_pack.h"

// Holds the root path, the one thing a pack remembers between its creation and its destruction.
// The calls that take a pack check their arguments and then report that there is nothing to do, so
// a caller can tell a missing argument, mostly -1, from an empty result, 0.
struct TesselTexturePack {
    std::string root;
};

namespace {

// The text goes through a "%s" format, so a percent sign in it is harmless, and it is cut to fit
// the buffer. A null or zero-sized buffer is skipped.
void write_error(char* buffer, size_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

}  // namespace

extern "C" {

// Clears the output first, so each failure leaves the caller with a null pack. On success the
// caller owns the pack and gives it back through tessel_texture_pack_destroy.
int tessel_texture_pack_create(const char* root, TesselTexturePack** out_pack, char* error, size_t error_size) {
    if (out_pack) *out_pack = nullptr;
    if (!out_pack || !root || !*root) {
        write_error(error, error_size, "texture pack root is unset");
        return 0;
    }
    TesselTexturePack* pack = new (std::nothrow) TesselTexturePack;
    if (!pack) {
        write_error(error, error_size, "texture pack allocation failed");
        return 0;
    }
    try {
        // Copying the path can throw; the pack is then deleted and the exception turned into a
        // return of 0, so none leaves this C interface.
        pack->root = root;
    } catch (...) {
        delete pack;
        write_error(error, error_size, "texture pack allocation failed");
        return 0;
    }
    *out_pack = pack;
    return 1;
}

void tessel_texture_pack_destroy(TesselTexturePack* pack) { delete pack; }

void tessel_texture_pack_get_info(const TesselTexturePack* pack, TesselTexturePackInfo* out) {
    if (!out) return;
    *out = TesselTexturePackInfo{};
    if (!pack) return;
    // The pointer leads into the pack's own string, so it must not be used after the pack is
    // destroyed.
    out->root = pack->root.c_str();
    out->message = "";
}

int tessel_texture_pack_linear_filter(const TesselTexturePack*) { return 0; }

int tessel_texture_pack_track_upload(TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t, const uint16_t*,
                                     uint64_t) {
    return 0;
}

void tessel_texture_pack_invalidate(TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t) {}

void tessel_texture_pack_reset_tracking(TesselTexturePack*) {}

int tessel_texture_pack_begin_copy(TesselTexturePack*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                   const uint16_t*, uint64_t) {
    return 0;
}

int tessel_texture_pack_end_copy(TesselTexturePack*, const uint16_t*, uint64_t) { return 0; }

// Reports success when both packs are given, since there is no tracking to carry over.
int tessel_texture_pack_copy_tracking(TesselTexturePack* new_pack, const TesselTexturePack* old_pack) {
    return new_pack && old_pack ? 1 : 0;
}

int tessel_texture_pack_match_parts(TesselTexturePack* pack, const HdTextureDrawQuery* query, int,
                                    TesselTextureMatch*, int, int* out_count) {
    if (out_count) *out_count = 0;
    // With valid arguments the result is 0 matches, and the count was already set to 0 above.
    return pack && query && out_count ? 0 : -1;
}

int tessel_texture_pack_request_decode(TesselTexturePack*, uint64_t) { return -1; }

int tessel_texture_pack_acquire_decoded(TesselTexturePack* pack, uint64_t, TesselTexturePixels* out) {
    if (out) *out = TesselTexturePixels{};
    return pack && out ? 0 : -1;
}

// Pixels from this pack hold no lease, so clearing the struct is the whole release.
void tessel_texture_pixels_release(TesselTexturePixels* pixels) {
    if (pixels) *pixels = TesselTexturePixels{};
}

int tessel_texture_pack_dump_draw(TesselTexturePack* pack, const HdTextureDrawQuery* query, int, char*, size_t) {
    return pack && query ? 0 : -1;
}

// Nothing is ever waiting to be written, so a flush is finished at once and leaves an empty
// message.
int tessel_texture_pack_flush_dumps(TesselTexturePack* pack, char* message, size_t message_size) {
    if (message && message_size) message[0] = '\0';
    return pack ? 1 : -1;
}

uint64_t tessel_texture_hash_words_le(const uint16_t*, uint64_t) { return 0; }

uint64_t tessel_texture_hash_rect(const uint16_t*, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

}  // extern "C"
