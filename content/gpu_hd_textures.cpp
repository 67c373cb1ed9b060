// The HD-texture session's lifetime: set-up from a pack folder (with tracking carried over when
// the same folder is set up again), the two switches, the diagnostics record and the savestate
// residency blob.
//
// "PHDR" blob, little-endian: magic, version 2, CRC-32 of the whole video memory, identity of the
// Hashes.ini pack, then that pack's "HDT1" tracking state. Tessel tracking is never saved.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "content/gpu_hd_session.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t RESIDENCY_MAGIC = 0x52444850u;  // "PHDR"
constexpr uint32_t RESIDENCY_VERSION = 2;
// Four 32-bit fields at offsets 0, 4, 8 and 12; the pack's tracking state starts right behind
// them.
constexpr size_t RESIDENCY_HEADER = 16;

// Without a renderer nothing holds replacement textures and no render thread runs.
void no_set_mode(int) {}
void no_clear_cache(void) {}
void no_render_thread_sync(const char*) {}
// Answering 0 reports every texture as not cached, which holds when there is no renderer to cache
// one.
int no_texture_cached(uint64_t, uint64_t, int*, int*) { return 0; }

// Serves both as the starting table and as the source for entries a caller leaves null, so the
// calls through the links need no null test.
constexpr GpuHdRendererLinks RENDERER_DEFAULTS = {
    .set_mode = no_set_mode,
    .clear_cache = no_clear_cache,
    .render_thread_sync = no_render_thread_sync,
    .texture_cached = no_texture_cached,
};

constexpr GpuHdTesselLinks TESSEL_DEFAULTS = {
    .create = tessel_texture_pack_create,
    .destroy = tessel_texture_pack_destroy,
    .get_info = tessel_texture_pack_get_info,
    .linear_filter = tessel_texture_pack_linear_filter,
    .track_upload = tessel_texture_pack_track_upload,
    .invalidate = tessel_texture_pack_invalidate,
    .reset_tracking = tessel_texture_pack_reset_tracking,
    .begin_copy = tessel_texture_pack_begin_copy,
    .end_copy = tessel_texture_pack_end_copy,
    .copy_tracking = tessel_texture_pack_copy_tracking,
    .match_parts = tessel_texture_pack_match_parts,
    .request_decode = tessel_texture_pack_request_decode,
    .acquire_decoded = tessel_texture_pack_acquire_decoded,
    .pixels_release = tessel_texture_pixels_release,
    .dump_draw = tessel_texture_pack_dump_draw,
    .flush_dumps = tessel_texture_pack_flush_dumps,
    .hash_words_le = tessel_texture_hash_words_le,
    .hash_rect = tessel_texture_hash_rect,
    .names_upload = tessel_texture_pack_names_upload,
    .newest_upload_named = tessel_texture_pack_newest_upload_named,
    .decode_budget = tessel_texture_pack_decode_budget,
};

void write_error(char* buffer, size_t size, const char* text) {
    if (buffer && size) std::snprintf(buffer, size, "%s", text);
}

// Writes byte by byte, so the blob is the same on any host and p needs no alignment: 0x52444850 is
// stored as 50 48 44 52, which reads "PHDR".
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The folder a root text names, without a trailing separator.
fs::path folder_of(const char* root) {
    // A path ending in a separator has an empty filename, so "packs/abc/" is cut to "packs/abc".
    // The relative-path test ends the loop at a bare root such as "/", whose parent is itself.
    fs::path p(root);
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Looks at the entry itself without following links, so a symbolic link with a missing target
// still counts. The error code overload keeps a missing path from throwing.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Tells whether the folder is meant as a Hashes.ini pack, in which case a failure to open it as
// one must be reported. The ini may lie in the folder or beside it.
bool has_hashes_sign(const fs::path& root) {
    static const std::string suffix = "-texture-replacements";
    const std::string last = root.filename().string();
    // The size test comes first because the subtraction is unsigned and would wrap for a shorter
    // name. "abc-texture-replacements" has 24 characters and the suffix 21, so the comparison
    // starts at position 3.
    const bool named = last.size() >= suffix.size() && last.compare(last.size() - suffix.size(), suffix.size(), suffix) == 0;
    return named || entry_exists(root / "Hashes.ini") || entry_exists(root.parent_path() / "Hashes.ini");
}

// The count is in 16-bit words: 0x80000 of them make the 1 MiB of video memory.
uint32_t vram_crc(const uint16_t* vram) { return hd_texture_crc32_words_le(vram, 0x80000); }

// The renderer is switched off and its cache emptied while the session still exists; only then are
// the packs closed. The generation moves on even when there was no session.
void destroy_session() {
    g_hd_session.renderer.set_mode(0);
    g_hd_session.renderer.clear_cache();
    g_hd_session.session.reset();
    ++g_hd_session.generation;
}

// Steps of configure after the root check; a failure returns its message (null on success).
// The new session replaces the old one only at the end.
const char* install(const char* root, int replacements, int dump, char* error, size_t error_size,
                    std::string* own_error) {
    HdSessionModule& m = g_hd_session;
    auto s = std::make_unique<HdSession>();
    s->root = root;
    s->replacements = replacements != 0;
    s->dump = dump != 0;
    const fs::path folder = folder_of(root);
    // With a Hashes.ini sign, a failed open ends the set-up with the pack's own message. Without
    // one the open is only a trial: its message goes to a scratch buffer, and hashes_pack staying
    // null selects the plain Tessel layout below.
    if (has_hashes_sign(folder)) {
        if (!hd_texture_pack_create(root, &s->hashes_pack, error, error_size)) return "";
    } else {
        char ignored[256];
        hd_texture_pack_create(root, &s->hashes_pack, ignored, sizeof ignored);
    }
    if (!s->hashes_pack) {
        // The root may name the pack or its "replacements" folder. Both "packs/abc" and
        // "packs/abc/replacements" lead to "packs/abc/replacements" and "packs/abc/dumps". Folders
        // that exist already are left as they are.
        const fs::path pack = folder.filename() == "replacements" ? folder.parent_path() : folder;
        // A failure throws a file-system error naming the folder.
        fs::create_directories(pack / "replacements");
        fs::create_directories(pack / "dumps");
    }
    // The Tessel pack is opened for both formats, so later code can use tessel_pack without asking
    // which format the session has.
    if (!m.tessel.create(root, &s->tessel_pack, error, error_size)) return "";

    HdSession* old = m.session.get();
    if (old) {
        m.renderer.clear_cache();
        char flushed[256] = {};
        // Pending dumps belong to the old pack and must be written before it is closed. On failure
        // the old session stays installed and keeps the text for the diagnostics record; the
        // caller's string holds a second copy, because the local buffer is gone after the return.
        if (m.tessel.flush_dumps(old->tessel_pack, flushed, sizeof flushed) < 0) {
            old->error = flushed;
            *own_error = flushed;
            return own_error->c_str();
        }
    }
    // Tracking is carried over only from a session that had a switch on, since an inactive one
    // tracked nothing. The roots are compared as text, so "packs/abc" and "packs/abc/" count as
    // different folders and start with fresh tracking.
    if (old && (old->replacements || old->dump) && old->root == s->root) {
        if (!m.tessel.copy_tracking(s->tessel_pack, old->tessel_pack))
            return "Could not preserve texture-upload tracking during reload.";
        // The Hashes.ini pack has no direct copy here, so its state goes through the same saved
        // block that savestates use. The block is freed before the result is looked at, so neither
        // outcome leaks it.
        if (old->hashes_pack && s->hashes_pack) {
            uint8_t* state = nullptr;
            uint64_t size = 0;
            if (!hd_texture_pack_tracking_state_save(old->hashes_pack, &state, &size))
                return "Could not save Hashes.ini texture-upload tracking during reload.";
            const int loaded = hd_texture_pack_tracking_state_load(s->hashes_pack, state, size);
            std::free(state);
            if (!loaded) return "Could not restore Hashes.ini texture-upload tracking during reload.";
            s->remembered_uploads = old->remembered_uploads;
        }
        s->remembered_tessel = old->remembered_tessel;
    }

    // The mode is 1 when either switch is on, and 0 otherwise.
    m.renderer.set_mode(s->replacements ? 1 : s->dump);
    m.renderer.clear_cache();
    // The assignment destroys the old session and closes its packs, so everything carried over
    // must have been copied by now. Up to this point a failure drops only the new session.
    m.session = std::move(s);
    ++m.generation;

    const HdSession* now = m.session.get();
    TesselTexturePackInfo tessel{};
    m.tessel.get_info(now->tessel_pack, &tessel);
    HdTexturePackInfo hashes{};
    hd_texture_pack_get_info(now->hashes_pack, &hashes);
    const bool has_hashes = now->hashes_pack != nullptr;
    // The first two counts come from the Hashes.ini pack when there is one; the ignored count is
    // the Tessel pack's in both cases.
    std::printf("morvex: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", now->root.c_str(),
                size_t(has_hashes ? hashes.replacements : tessel.replacements),
                size_t(has_hashes ? hashes.ambiguous : tessel.ambiguous), size_t(tessel.ignored));
    std::fflush(stdout);
    if (tessel.message && *tessel.message) std::fprintf(stderr, "morvex: texture pack: %s\n", tessel.message);
    return nullptr;
}

}  // namespace

// Constant initialisation puts the default links in place before any dynamic initialiser runs, so
// calls through them work from the very start.
constinit HdSessionModule g_hd_session{.renderer = RENDERER_DEFAULTS, .tessel = TESSEL_DEFAULTS};

// Closes the Tessel pack through the table installed at this moment, not the one that created it,
// so a replaced table must be able to destroy packs that are still open. hashes_pack may be null
// here.
HdSession::~HdSession() {
    hd_texture_pack_destroy(hashes_pack);
    g_hd_session.tessel.destroy(tessel_pack);
}

// The byte count must be zeroed together with the list it sums. A composition that is still leased
// survives the clearing, because the lease shares its ownership.
void hd_session_full_reset(HdSession* s) {
    g_hd_session.renderer.clear_cache();
    s->compositions.clear();
    s->composition_bytes = 0;
    s->copy_pending = 0;
    hd_texture_pack_reset_tracking(s->hashes_pack);
    g_hd_session.tessel.reset_tracking(s->tessel_pack);
}

// Null restores the defaults, and a partly filled table gets them for its null entries. The table
// is copied, so the caller's need not outlive the call.
void gpu_hd_textures_set_renderer_links(const GpuHdRendererLinks* links) {
    GpuHdRendererLinks& t = g_hd_session.renderer;
    t = links ? *links : RENDERER_DEFAULTS;
    if (!t.set_mode) t.set_mode = RENDERER_DEFAULTS.set_mode;
    if (!t.clear_cache) t.clear_cache = RENDERER_DEFAULTS.clear_cache;
    if (!t.render_thread_sync) t.render_thread_sync = RENDERER_DEFAULTS.render_thread_sync;
    if (!t.texture_cached) t.texture_cached = RENDERER_DEFAULTS.texture_cached;
}

// Follows the same rule as the renderer links. A new entry in the table needs its own line here,
// or a caller's null would stay and be called.
void gpu_hd_textures_set_tessel_links(const GpuHdTesselLinks* links) {
    GpuHdTesselLinks& t = g_hd_session.tessel;
    const GpuHdTesselLinks& d = TESSEL_DEFAULTS;
    t = links ? *links : d;
    if (!t.create) t.create = d.create;
    if (!t.destroy) t.destroy = d.destroy;
    if (!t.get_info) t.get_info = d.get_info;
    if (!t.linear_filter) t.linear_filter = d.linear_filter;
    if (!t.track_upload) t.track_upload = d.track_upload;
    if (!t.invalidate) t.invalidate = d.invalidate;
    if (!t.reset_tracking) t.reset_tracking = d.reset_tracking;
    if (!t.begin_copy) t.begin_copy = d.begin_copy;
    if (!t.end_copy) t.end_copy = d.end_copy;
    if (!t.copy_tracking) t.copy_tracking = d.copy_tracking;
    if (!t.match_parts) t.match_parts = d.match_parts;
    if (!t.request_decode) t.request_decode = d.request_decode;
    if (!t.acquire_decoded) t.acquire_decoded = d.acquire_decoded;
    if (!t.pixels_release) t.pixels_release = d.pixels_release;
    if (!t.dump_draw) t.dump_draw = d.dump_draw;
    if (!t.flush_dumps) t.flush_dumps = d.flush_dumps;
    if (!t.hash_words_le) t.hash_words_le = d.hash_words_le;
    if (!t.hash_rect) t.hash_rect = d.hash_rect;
    if (!t.names_upload) t.names_upload = d.names_upload;
    if (!t.newest_upload_named) t.newest_upload_named = d.newest_upload_named;
    if (!t.decode_budget) t.decode_budget = d.decode_budget;
}

extern "C" {

// Returns 1 on success, or 0 with the reason in the error buffer. An empty root is accepted only
// with both switches off, where it means shutting the session down.
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    if (!root || !*root) {
        if (!replacements && !dump) {
            gpu_hd_textures_shutdown();
            return 1;
        }
        write_error(error, error_size, "Select an external texture-pack directory.");
        return 0;
    }
    // Folder creation and allocation can throw; the exception becomes a message here and does not
    // reach callers of the C interface.
    try {
        // Lives outside install so that a message pointing into it can still be read after install
        // has returned.
        std::string own;
        if (const char* message = install(root, replacements, dump, error, error_size, &own)) {
            // An empty message means the pack already wrote its own.
            if (*message) write_error(error, error_size, message);
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        write_error(error, error_size, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char* error, size_t error_size) {
    const HdSession* s = g_hd_session.session.get();
    if (!s) {
        if (error && error_size) error[0] = '\0';
        write_error(error, error_size, "No texture-pack session is active.");
        return 0;
    }
    // Copied because configure replaces the session, and a pointer into its root would dangle
    // halfway through.
    const std::string root = s->root;
    return gpu_hd_textures_configure(root.c_str(), s->replacements, s->dump, error, error_size);
}

void gpu_hd_textures_shutdown(void) { destroy_session(); }

void gpu_hd_textures_set_dump_enabled(int on) {
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    const uint8_t want = on != 0;
    if (!s || s->dump == want) return;
    // Waits for the render thread before the dumps are flushed or the tracking is reset under it.
    m.renderer.render_thread_sync("hd_set_dump");
    if (!want) {
        char flushed[256] = {};
        // If the flush fails, dumping stays on and is only marked as failed, so a further call to
        // switch it off tries the flush again. The mark goes once a switch succeeds.
        if (m.tessel.flush_dumps(s->tessel_pack, flushed, sizeof flushed) < 0) {
            s->error = flushed;
            s->dump_failed = 1;
            return;
        }
    } else if (!s->replacements) {
        // Nothing was tracked while the session was inactive.
        hd_session_full_reset(s);
    }
    // Both values are 0 or 1, so the mode drops to 0 only when dumping and replacements are both
    // off.
    m.renderer.set_mode(want | s->replacements);
    s->dump = want;
    s->dump_failed = 0;
}

void gpu_hd_textures_reset_tracking(void) {
    if (HdSession* s = g_hd_session.session.get()) hd_session_full_reset(s);
}

int gpu_hd_textures_replacements_enabled(void) {
    const HdSession* s = g_hd_session.session.get();
    return s ? s->replacements : 0;
}

int gpu_hd_textures_dump_enabled(void) {
    const HdSession* s = g_hd_session.session.get();
    return s ? s->dump : 0;
}

int gpu_hd_textures_active(void) {
    const HdSession* s = g_hd_session.session.get();
    return s && (s->replacements || s->dump) ? 1 : 0;
}

// Fills the record from the session's own counters and the packs' figures. The text pointers
// belong to the session and must not be used after it is replaced or shut down.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    HdSessionModule& m = g_hd_session;
    HdSession* s = m.session.get();
    if (!s) {
        // Without a session the texts are empty strings, not null, so a reader can print them
        // directly.
        out->root = "";
        out->diagnostic = "";
        texture_skip_counts(out->left_out);
        return;
    }
    m.renderer.render_thread_sync("hd_diag");
    *out = s->stats;
    // Must follow the copy of the stats, which overwrites the whole record, these counts included.
    texture_skip_counts(out->left_out);
    out->root = s->root.c_str();
    out->replacements = s->replacements;
    out->active = s->replacements ? 1 : s->dump;
    // Reads 0 after a failed flush although the dump switch itself is still on.
    out->dump = s->dump && !s->dump_failed ? 1 : 0;
    out->format = s->hashes_pack ? 1 : 2;
    TesselTexturePackInfo tessel{};
    m.tessel.get_info(s->tessel_pack, &tessel);
    out->dumped_textures = tessel.dumped_textures;
    out->pending_dump_sources = tessel.pending_dump_sources;
    out->decoded_images = tessel.decoded_images;
    out->decode_evictions = tessel.decode_evictions;
    out->decoded_bytes = tessel.decoded_bytes;
    if (s->hashes_pack) {
        HdTexturePackInfo hashes{};
        hd_texture_pack_get_info(s->hashes_pack, &hashes);
        out->replacement_count = hashes.replacements;
    } else {
        out->replacement_count = tessel.replacements;
    }
    try {
        std::string text = tessel.message ? tessel.message : "";
        // A pack message "A" and a session error "B" give "A; B"; the separator is left out when
        // there is no pack message.
        if (!s->error.empty()) text += (text.empty() ? "" : "; ") + s->error;
        // Adds a text only when it differs from the last one, so repeated polling does not grow
        // the list. Older texts are kept because earlier records may still point to them.
        if (s->diagnostic_texts.empty() || s->diagnostic_texts.back() != text) s->diagnostic_texts.push_back(text);
        out->diagnostic = s->diagnostic_texts.back().c_str();
    } catch (const std::bad_alloc&) {
        out->diagnostic = "";
    }
}

void gpu_hd_textures_note_applied(void) {
    if (HdSession* s = g_hd_session.session.get()) ++s->stats.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    HdSession* s = g_hd_session.session.get();
    if (!s) return;
    if (evicted)
        ++s->stats.gl_evictions;
    else
        ++s->stats.gl_uploads;
}

// Only stores the pointer and keeps the tracking, unlike gpu_hd_textures_set_vram, which also
// resets it.
void gpu_hd_textures_bind_vram(uint16_t* vram) { g_hd_session.native_vram = vram; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
    g_hd_session.native_vram = vram;
    if (HdSession* s = g_hd_session.session.get()) hd_session_full_reset(s);
}

// The flag is kept in the module, not in the session, so it outlasts a reload.
void gpu_hd_textures_suppress_dumps(int on) { g_hd_session.dumps_suppressed = on != 0; }

// Hands out a malloc'ed blob that the caller then owns. The outputs are cleared first, so each
// refusal leaves null and 0. Only a session with a Hashes.ini pack and a bound video memory can
// save.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    const HdSessionModule& m = g_hd_session;
    const HdSession* s = m.session.get();
    if (!out || !out_len || !s || !s->hashes_pack || !m.native_vram) return 0;
    uint8_t* state = nullptr;
    uint64_t size = 0;
    if (!hd_texture_pack_tracking_state_save(s->hashes_pack, &state, &size)) return 0;
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(RESIDENCY_HEADER + size));
    if (!blob) {
        std::free(state);
        return 0;
    }
    put32(blob, RESIDENCY_MAGIC);
    put32(blob + 4, RESIDENCY_VERSION);
    put32(blob + 8, vram_crc(m.native_vram));
    put32(blob + 12, hd_texture_pack_identity(s->hashes_pack));
    std::memcpy(blob + RESIDENCY_HEADER, state, size);
    std::free(state);
    *out = blob;
    *out_len = RESIDENCY_HEADER + size;
    return 1;
}

// Video memory must already hold the restored contents when this is called, since the stored
// checksum is compared with what is there now. A refused blob returns 0 before the pack's tracking
// is touched.
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t len) {
    const HdSessionModule& m = g_hd_session;
    const HdSession* s = m.session.get();
    // The length test must come before the header fields are read, and it also keeps the size
    // subtraction below from wrapping. A blob of exactly 16 bytes passes on an empty state.
    if (!blob || len < RESIDENCY_HEADER || !s || !s->hashes_pack || !m.native_vram) return 0;
    if (get32(blob) != RESIDENCY_MAGIC || get32(blob + 4) != RESIDENCY_VERSION ||
        get32(blob + 12) != hd_texture_pack_identity(s->hashes_pack))
        return 0;
    const uint8_t* state = blob + RESIDENCY_HEADER;
    const uint64_t size = len - RESIDENCY_HEADER;
    // The checksum of the whole video memory goes last: a blob refused for its block costs no
    // pass over 1 MiB.
    if (!hd_texture_pack_tracking_state_check(state, size) || get32(blob + 8) != vram_crc(m.native_vram)) return 0;
    return hd_texture_pack_tracking_state_load(s->hashes_pack, state, size);
}

}  // extern "C"
