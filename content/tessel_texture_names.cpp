// Replacement names both ways, the rules a key must obey, and the XXH3-64 hashes of video memory
// that the names carry.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "content/tessel_pack_internal.h"
#include "platform/hex_digit.h"

namespace {

// Serves both as the parser's length limit and as tessel_stem's buffer size. The longest name a
// valid key gives is under 90 characters.
constexpr size_t MAX_NAME = 192;
// 1024 x 512 halfwords.
constexpr uint64_t VRAM_WORDS = 0x80000;
constexpr size_t HASH_CHUNK = 1024;

// Both tables are indexed by the key's kind and format, so their order has to follow those values,
// and a key must pass tessel_valid_key before it is used as an index.
const char* const KIND_NAMES[2] = {"texupload", "texpage"};
const char* const FORMAT_NAMES[3] = {"P4", "P8", "C16"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Empty fields are kept: "a--b" gives three. A stray dash therefore changes the field count or
// leaves an empty number, and parse_key refuses the name either way.
std::vector<std::string> split_dashes(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t dash = text.find('-', start);
        fields.push_back(text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) return fields;
        start = dash + 1;
    }
}

// Feeds halfwords low byte first whatever the host's byte order.
void feed_words(XXH3_state_t* state, const uint16_t* words, size_t count) {
    // A fixed buffer of 2048 bytes, refilled as needed. Splitting the input over several updates
    // doesn't change the digest. The halfword 0x1234 goes in as 34 12.
    uint8_t bytes[2 * HASH_CHUNK];
    while (count) {
        const size_t n = count < HASH_CHUNK ? count : HASH_CHUNK;
        for (size_t i = 0; i < n; ++i) {
            bytes[2 * i] = uint8_t(words[i]);
            bytes[2 * i + 1] = uint8_t(words[i] >> 8);
        }
        XXH3_64bits_update(state, bytes, 2 * n);
        words += n;
        count -= n;
    }
}

bool parse_key(const char* name, TesselTextureKey* out) {
    const size_t length = std::strlen(name);
    if (length > MAX_NAME || std::strpbrk(name, "/\\")) return false;
    const std::string text(name, length);
    std::string stem = text;
    // The stem ends at the first dot but the extension starts at the last, so "stem.extra.png" is
    // read as "stem". A name with no dot is taken as a bare stem.
    if (const size_t first_dot = text.find('.'); first_dot != std::string::npos) {
        if (!tessel_image_extension(text.substr(text.rfind('.')))) return false;
        stem = text.substr(0, first_dot);
    }
    const std::vector<std::string> f = split_dashes(stem);
    // 7 fields without a palette, 10 with one: the palette hash and the two ends of the palette
    // range are the extra three. The exact count for the format is checked further down.
    if (f.size() != 7 && f.size() != 10) return false;
    TesselTextureKey key{};
    if (f[0] == KIND_NAMES[0])
        key.kind = TESSEL_KIND_TEXUPLOAD;
    else if (f[0] == KIND_NAMES[1])
        key.kind = TESSEL_KIND_TEXPAGE;
    else
        return false;
    std::string format = f[1];
    // The optional prefix is removed before the format is compared, so "STP8" sets st and leaves
    // "P8".
    if (format.size() > 2 && format.compare(0, 2, "ST") == 0) {
        key.st = 1;
        format.erase(0, 2);
    }
    if (format == "P4")
        key.format = TESSEL_FORMAT_P4;
    else if (format == "P8")
        key.format = TESSEL_FORMAT_P8;
    else if (format == "C16")
        key.format = TESSEL_FORMAT_C16;
    else
        return false;
    // The length is tested separately because tessel_number also takes shorter numbers.
    if (f[2].size() != 16 || !tessel_number(f[2], &key.hash, 16)) return false;
    const bool paletted = key.format != TESSEL_FORMAT_C16;
    if (f.size() != (paletted ? 10u : 7u)) return false;
    size_t at = 3;
    // `at` moves on only for paletted names, so the size field is at index 4 for them and at 3
    // otherwise.
    if (paletted && (f[at].size() != 16 || !tessel_number(f[at++], &key.palette_hash, 16))) return false;
    if (!tessel_dimensions(f[at], &key.width, &key.height) || !tessel_number(f[at + 1], &key.x, 10) ||
        !tessel_number(f[at + 2], &key.y, 10) || !tessel_dimensions(f[at + 3], &key.w, &key.h))
        return false;
    at += 4;
    if (paletted) {
        // Read as 16 bits so that 256 to 65535 parse and are then refused by the range test,
        // before the narrowing to 8 bits.
        uint16_t first = 0, last = 0;
        if (f[at].empty() || f[at][0] != 'P' || !tessel_number(f[at].substr(1), &first, 10) ||
            !tessel_number(f[at + 1], &last, 10) || first >= 256 || last >= 256)
            return false;
        key.palette_min = uint8_t(first);
        key.palette_max = uint8_t(last);
    }
    // Well-formed fields can still contradict each other, so the whole key is checked before `out`
    // is touched.
    if (!tessel_valid_key(key)) return false;
    *out = key;
    return true;
}

}  // namespace

bool tessel_image_extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot);
    // Lowered on a copy, so "A.PNG" is accepted and the path stays as given.
    for (char& c : ext) c = ascii_lower(c);
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

template <typename T>
bool tessel_number(const std::string& text, T* out, int base) {
    if (text.empty()) return false;
    const uint64_t limit = std::numeric_limits<T>::max();
    uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || digit >= base) return false;
        // Tests for overflow before it happens. With a 16-bit T, 6553 followed by 5 passes as
        // 65535, while 6553 followed by 6 fails because (65535 - 6) / 10 is 6552.
        if (value > (limit - uint64_t(digit)) / uint64_t(base)) return false;
        value = value * uint64_t(base) + uint64_t(digit);
    }
    *out = T(value);
    return true;
}
// The template body is in this file only, so a further number type needs its own line here to link
// from elsewhere.
template bool tessel_number<uint16_t>(const std::string&, uint16_t*, int);
template bool tessel_number<uint32_t>(const std::string&, uint32_t*, int);
template bool tessel_number<uint64_t>(const std::string&, uint64_t*, int);

bool tessel_dimensions(const std::string& text, uint16_t* width, uint16_t* height) {
    // Splits at the first 'x'; a second one, as in "64x32x2", ends up in the height and fails
    // there as a non-digit. Zero sizes are refused, and the outputs change only when both numbers
    // are good.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    uint16_t w = 0, h = 0;
    if (!tessel_number(text.substr(0, x), &w, 10) || !tessel_number(text.substr(x + 1), &h, 10) || !w || !h)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool tessel_valid_key(const TesselTextureKey& k) {
    if (k.kind > 1 || k.format > 2 || k.st > 1) return false;
    if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512 || k.w < 1 || k.h < 1) return false;
    // width counts halfwords, while x and w count texels: 4 to a halfword for P4, 2 for P8, 1 for
    // C16. A P4 width of 64 thus holds 64 << 2 = 256 texels.
    const int shift = 2 - k.format;
    const uint32_t align = k.format == TESSEL_FORMAT_P4 ? 4 : k.format == TESSEL_FORMAT_P8 ? 2 : 1;
    // The rectangle has to start and end on whole halfwords.
    if (k.x % align || k.w % align) return false;
    if (uint32_t(k.x) + k.w > uint32_t(k.width) << shift || uint32_t(k.y) + k.h > k.height) return false;
    // A page is 256 rows high and as many halfwords wide as 256 texels need: 64, 128 or 256. For
    // C16 the width is already in texels.
    if (k.kind == TESSEL_KIND_TEXPAGE) {
        const uint16_t page_width = k.format == TESSEL_FORMAT_P4 ? 64 : k.format == TESSEL_FORMAT_P8 ? 128 : 256;
        if (k.height != 256 || k.width != page_width || uint32_t(k.x) + k.w > 256) return false;
    }
    // Without a palette its fields have to be zero, so that two keys can't differ in values the
    // name doesn't show.
    if (k.format == TESSEL_FORMAT_C16) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
    return k.palette_min <= k.palette_max && (k.format != TESSEL_FORMAT_P4 || k.palette_max < 16);
}

// Returns an empty string for a key that isn't valid.
std::string tessel_stem(const TesselTextureKey& key) {
    char name[MAX_NAME];
    return tessel_texture_format_name(&key, name, sizeof name) ? std::string(name) : std::string();
}

uint64_t tessel_hash_words(const uint16_t* words, size_t count) {
    XXH3_state_t state;
    // The state lives on the stack and starts out uninitialized, so it is prepared before the
    // reset.
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    feed_words(&state, words, count);
    return XXH3_64bits_digest(&state);
}

extern "C" {

int tessel_texture_parse_name(const char* name, TesselTextureKey* key) {
    if (!name || !key) return 0;
    try {
        return parse_key(name, key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int tessel_texture_format_name(const TesselTextureKey* key, char* buffer, size_t size) {
    // Validity comes first because kind and format index the name tables below.
    if (!key || !buffer || !size || !tessel_valid_key(*key)) return 0;
    const char* kind = KIND_NAMES[key->kind];
    const char* st = key->st ? "ST" : "";
    const char* format = FORMAT_NAMES[key->format];
    int n;
    // Hashes are padded to 16 digits, the exact length parse_key demands, so a formatted name can
    // be parsed back.
    if (key->format == TESSEL_FORMAT_C16)
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, format,
                          static_cast<unsigned long long>(key->hash), unsigned(key->width), unsigned(key->height),
                          unsigned(key->x), unsigned(key->y), unsigned(key->w), unsigned(key->h));
    else
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, format,
                          static_cast<unsigned long long>(key->hash),
                          static_cast<unsigned long long>(key->palette_hash), unsigned(key->width),
                          unsigned(key->height), unsigned(key->x), unsigned(key->y), unsigned(key->w),
                          unsigned(key->h), unsigned(key->palette_min), unsigned(key->palette_max));
    // snprintf reports the length it needed, so a result of `size` or more means the text was cut
    // short and the call fails.
    return n >= 0 && size_t(n) < size ? 1 : 0;
}

uint64_t tessel_texture_hash_words_le(const uint16_t* words, uint64_t count) {
    // A null pointer is accepted only with a count of 0, which yields the hash of empty input. A
    // refused call returns 0.
    if (count > VRAM_WORDS || (!words && count)) return 0;
    return tessel_hash_words(words, size_t(count));
}

uint64_t tessel_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t w,
                                  uint32_t h) {
    x &= 0xFFFF;
    y &= 0xFFFF;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (vram_words < VRAM_WORDS || !vram || !w || !h || x + w > 1024 || y + h > 512) return 0;
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    // Feeding row by row skips the rest of each 1024-halfword line, so the hash depends on the
    // rectangle's pixels and not on where it lies.
    for (uint32_t row = y; row < y + h; ++row) feed_words(&state, vram + size_t(row) * 1024 + x, w);
    return XXH3_64bits_digest(&state);
}

}  // extern "C"
