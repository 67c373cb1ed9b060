// The HD-texture session's own records, shared by its files. Not for callers outside content/.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/gpu_hd_textures.h"
#include "content/hd_texture_pack.h"
#include "content/tessel_texture_pack.h"

// An image composed from native texels and replacement parts; shared by the cache and leases.
struct HdComposition {
    std::vector<uint64_t> signature;
    std::vector<uint8_t> pixels;  // width * height * 4, RGBA8
    uint32_t width = 0, height = 0;
    uint64_t key = 0;
    uint64_t last_use = 0;
    uint64_t mask = 0;  // bit k: part k had decoded pixels when the image was built
};

// What keeps a handed-out image's pixels alive.
struct HdLease {
    HdTexturePixels hashes{};
    TesselTexturePixels tessel{};
    std::shared_ptr<const HdComposition> composition;
};

struct HdRememberedUpload {
    uint16_t x, y, w, h;
};

struct HdSession {
    std::string root;
    HdTexturePack* hashes_pack = nullptr;
    TesselTexturePack* tessel_pack = nullptr;
    uint8_t replacements = 0;
    uint8_t dump = 0;
    uint8_t dump_failed = 0;
    uint8_t copy_pending = 0;
    std::vector<std::shared_ptr<HdComposition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t composition_clock = 0;
    std::string error;
    std::deque<std::string> diagnostic_texts;  // element addresses stay valid
    std::vector<HdRememberedUpload> remembered_uploads;  // named a Hashes.ini replacement
    std::vector<HdRememberedUpload> remembered_tessel;   // named a Tessel "texupload" replacement
    GpuHdTextureDiag stats{};  // the counters the session keeps itself
    // Images leased at least once (Hashes.ini keys, Tessel entry numbers) and the decoded size of
    // each Tessel one, which tell when the images in use exceed the decode budget.
    std::unordered_set<uint64_t> acquired;
    std::unordered_map<uint64_t, uint64_t> entry_bytes;
    uint8_t over_budget_said = 0;

    HdSession() = default;
    ~HdSession();
    HdSession(const HdSession&) = delete;
    HdSession& operator=(const HdSession&) = delete;
};

struct HdSessionModule {
    uint16_t* native_vram = nullptr;
    uint8_t dumps_suppressed = 0;
    uint64_t generation = 1;
    uint64_t composition_serial = 0;
    GpuHdRendererLinks renderer;
    GpuHdTesselLinks tessel;
    // Reused per draw so that building a composition signature allocates nothing once grown.
    std::vector<uint64_t> signature;
    std::vector<uint16_t> palette;
    // Last, so that it goes first at exit, while the links it calls are still there.
    std::unique_ptr<HdSession> session;
};

extern HdSessionModule g_hd_session;

// Tracking can no longer be trusted: renderer cache, compositions and both packs' tracking go
// (the remembered uploads stay).
void hd_session_full_reset(HdSession* s);

// ---- composition (gpu_hd_textures_compose.cpp) ----

// The signature of a composed draw, and the draw's palette (empty at depth 2).
void hd_composition_signature(const HdTextureDrawQuery& q, const TesselTextureMatch* parts, int count, int linear,
                              std::vector<uint64_t>* signature, std::vector<uint16_t>* palette);
// The cached composition with this mask and signature (counted as a hit), or empty.
std::shared_ptr<HdComposition> hd_find_composition(HdSession* s, const std::vector<uint64_t>& signature,
                                                   uint64_t mask);
// The cached composition of this signature with the most parts laid (counted as a hit), or empty.
std::shared_ptr<HdComposition> hd_find_partial_composition(HdSession* s, const std::vector<uint64_t>& signature);
// Builds (and caches) the image of the parts that have pixels over `base` (a composition of the
// same signature, which it replaces in the cache, its parts not laid again) or, without one,
// over the native texels; the cached one when present; empty when the image would be too large
// or would leave video memory.
std::shared_ptr<HdComposition> hd_compose(HdSession* s, const HdTextureDrawQuery& q, const TesselTextureMatch* parts,
                                          const TesselTexturePixels* decoded, int count,
                                          const std::vector<uint64_t>& signature, const std::vector<uint16_t>& palette,
                                          int linear, const std::shared_ptr<const HdComposition>& base);
