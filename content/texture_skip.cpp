// Files a texture pack leaves out: the reading both packs share, and the one line and the count
// each such file gets.
#include "content/texture_skip.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "platform/input_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDecoderBound = 67108864;  // the decoder's own bound on RGBA bytes

// `lock` covers both members, which agree: counts[r] is the number of pairs in `said` with reason
// r.
struct SkipLog {
    std::mutex lock;
    std::set<std::pair<std::string, uint32_t>> said;
    uint64_t counts[TEXTURE_SKIP_REASONS] = {};
};

SkipLog& skip_log() {
    static SkipLog* log = new SkipLog;  // never destroyed: workers may still note at exit
    return *log;
}

// Returns false so that a caller can fill both results and leave in one statement. Either pointer
// may be null.
bool fail(TextureSkipReason reason, const char* text, TextureSkipReason* why, std::string* detail) {
    if (why) *why = reason;
    if (detail) *detail = text;
    return false;
}

}  // namespace

// The default also answers for TEXTURE_SKIP_REASONS, which is the count and not a reason.
const char* texture_skip_reason_key(TextureSkipReason reason) {
    switch (reason) {
    case TEXTURE_SKIP_NOT_FILE: return "not_file";
    case TEXTURE_SKIP_UNREADABLE: return "unreadable";
    case TEXTURE_SKIP_EMPTY: return "empty";
    case TEXTURE_SKIP_TOO_LARGE: return "too_large";
    case TEXTURE_SKIP_NOT_IMAGE: return "not_image";
    case TEXTURE_SKIP_CUT: return "cut";
    case TEXTURE_SKIP_OVER_BUDGET: return "over_budget";
    case TEXTURE_SKIP_NO_MEMORY: return "no_memory";
    default: return "unknown";
    }
}

// Matches the messages of `texture_image_decode` word for word. Rewording one there without
// changing it here makes its files count as cut, as all texts not listed do: malformed data,
// animations, changed dimensions.
TextureSkipReason texture_skip_reason_of_decode(const std::string& m) {
    if (m == "texture image is empty") return TEXTURE_SKIP_EMPTY;
    if (m == "texture image exceeds 64 MiB encoded limit" || m == "texture image dimensions exceed 8192 pixels per side" ||
        m == "texture image exceeds decoded RGBA budget (maximum 64 MiB)")
        return TEXTURE_SKIP_TOO_LARGE;
    if (m == "texture image must be PNG, JPEG, or WebP") return TEXTURE_SKIP_NOT_IMAGE;
    if (m == "texture image allocation failed") return TEXTURE_SKIP_NO_MEMORY;
    return TEXTURE_SKIP_CUT;
}

bool texture_skip_read_file(const std::string& path, uint64_t max_bytes, std::string* out, TextureSkipReason* why,
                            std::string* detail) {
    std::string error;
    const PsxInputStatus status = psx_input_file_read(path.c_str(), max_bytes, path.c_str(), out, &error);
    // The platform's text names the file first; the line names it already.
    const std::string cause = error.compare(0, path.size() + 2, path + ": ") == 0 ? error.substr(path.size() + 2) : error;
    // By now `cause` has lost the leading file name: for "a.png", "a.png: denied" has become
    // "denied". A text without that prefix is kept whole.
    switch (status) {
    case PSX_INPUT_OK:
        // A read of 0 bytes succeeds but holds no image, so it is turned into a failure of its
        // own.
        if (!out->empty()) return true;
        return fail(TEXTURE_SKIP_EMPTY, "is empty", why, detail);
    case PSX_INPUT_MISSING:
        return fail(TEXTURE_SKIP_UNREADABLE, "no longer exists", why, detail);
    case PSX_INPUT_NOT_REGULAR: {
        std::error_code ec;
        // The error_code form does not throw on a file system error; the answer is then false and
        // the general text is used.
        if (fs::is_directory(path, ec)) return fail(TEXTURE_SKIP_NOT_FILE, "is a folder, not an image file", why, detail);
        return fail(TEXTURE_SKIP_NOT_FILE, "is not a regular file", why, detail);
    }
    case PSX_INPUT_TOO_LARGE: {
        // Kept in a named string so that the pointer handed to `fail` lives until the text is
        // copied.
        const std::string over = "is larger than " + texture_skip_size_text(max_bytes);
        return fail(TEXTURE_SKIP_TOO_LARGE, over.c_str(), why, detail);
    }
    default:
        return fail(TEXTURE_SKIP_UNREADABLE, cause.c_str(), why, detail);
    }
}

std::string texture_skip_size_text(uint64_t bytes) {
    char text[48];
    // 67108864 gives "64 MiB", 1572864 gives "1572864 bytes" and 0 gives "0 MiB".
    if (bytes % 1048576 == 0)
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes / 1048576));
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

std::string texture_skip_budget_text(uint64_t image_bytes, uint64_t budget) {
    return "its " + texture_skip_size_text(image_bytes) + " of pixels do not fit the decode budget of " +
           texture_skip_size_text(budget);
}

bool texture_skip_load_image(const std::string& path, uint64_t max_file_bytes, uint64_t budget,
                             DecodedTextureImage* out) {
    std::string bytes;
    TextureSkipReason why = TEXTURE_SKIP_UNREADABLE;
    std::string detail;
    if (!texture_skip_read_file(path, max_file_bytes, &bytes, &why, &detail)) {
        texture_skip_note(path, why, detail);
        return false;
    }
    std::string error;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (texture_image_decode(data, bytes.size(), budget, *out, error)) return true;
    why = texture_skip_reason_of_decode(error);
    // The decoder names one limit for its fixed bound and for the caller's budget; only the
    // header tells which one this image passed.
    TextureImageProbe probe{};
    std::string ignored;
    // A second probe with the fixed bound in place of the budget. A 4096 x 2048 image needs 32
    // MiB: under a 16 MiB budget the decode fails but this probe passes, so the budget is to
    // blame. A side of 9000 pixels fails both times and stays too large. With a budget at or above
    // the bound there is nothing to tell apart.
    if (why == TEXTURE_SKIP_TOO_LARGE && budget < kDecoderBound &&
        texture_image_probe(data, bytes.size(), kDecoderBound, probe, ignored)) {
        texture_skip_note(path, TEXTURE_SKIP_OVER_BUDGET,
                          texture_skip_budget_text(uint64_t(probe.width) * probe.height * 4, budget));
        return false;
    }
    texture_skip_note(path, why, error);
    return false;
}

void texture_skip_note(const std::string& path, TextureSkipReason why, const std::string& detail) {
    SkipLog& log = skip_log();
    // A value out of range would index past `counts`, so it is filed as cut.
    const uint32_t reason = why < TEXTURE_SKIP_REASONS ? why : TEXTURE_SKIP_CUT;
    try {
        // Held through the print as well, so the lines of two threads come out one after the
        // other.
        std::lock_guard<std::mutex> guard(log.lock);
        // The insert is the once-only test: a known pair stops here, while the same path with
        // another reason gets its own line. It is also the step that can run out of memory, and it
        // comes before the count so that the two stay in agreement.
        if (!log.said.emplace(path, reason).second) return;
        ++log.counts[reason];
        std::fprintf(stderr, "morvex: texture pack: left out %s: %s\n", path.c_str(), detail.c_str());
        std::fflush(stderr);
    } catch (const std::bad_alloc&) {
        // Without memory for the record the line is not said; the image is still left out.
    }
}

void texture_skip_note_not_a_file(const std::string& path) {
    std::error_code ec;
    // Follows links, so a link to a folder is reported as a folder and one whose target is gone as
    // not existing.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status))
        texture_skip_note(path, TEXTURE_SKIP_NOT_FILE, "is a folder, not an image file");
    else if (!fs::exists(status))
        texture_skip_note(path, TEXTURE_SKIP_UNREADABLE, "is a link to nothing");
    else
        texture_skip_note(path, TEXTURE_SKIP_NOT_FILE, "is not a regular file");
}

void texture_skip_counts(uint64_t out[TEXTURE_SKIP_REASONS]) {
    SkipLog& log = skip_log();
    // One lock for the whole copy, so the numbers belong to the same moment.
    std::lock_guard<std::mutex> guard(log.lock);
    for (uint32_t i = 0; i < TEXTURE_SKIP_REASONS; ++i) out[i] = log.counts[i];
}

void texture_skip_forget(void) {
    SkipLog& log = skip_log();
    std::lock_guard<std::mutex> guard(log.lock);
    // Cleared together with the counts; afterwards a file already named can be reported and
    // counted again.
    log.said.clear();
    for (uint64_t& c : log.counts) c = 0;
}
