// Texture banks and texture packets: plugins define banks of 16-bit texels (or a resolver does
// when the renderer first asks), and shaded textured triangles whose packets lie in a texture
// packet arena name a bank in their unused colour bytes and may carry precise positions and
// perspective weights after a tag word.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mods/mod_plugin.h"
#include "mods/mod_runtime.h"
#include "runtime/bus/mod_memory.h"

namespace {

// This caps the sum of all banks' texel copies: 256 banks of the largest size, 1 MiB each, fill
// it.
constexpr uint32_t kBankLimitBytes = 256u * 1024 * 1024;
constexpr uint32_t kPacketTag = 0x48545031u;  // "1PTH"
constexpr int kArenaCap = 16;

struct Bank {
    // Null while the bank is undefined. Once set, the copy is neither replaced nor freed here, so
    // pointers handed to the renderer stay good.
    uint16_t* pixels;
    uint32_t width;
    uint32_t height;
};

struct Arena {
    uint32_t start;  // 29-bit
    uint32_t length;
};

struct Banks {
    Bank banks[65536];
    uint32_t bank_bytes;
    PsxModTextureBankResolver resolve_bank;
    // Set while the resolver runs, so a lookup made from inside it returns what the slot holds
    // instead of calling it again.
    bool resolving;
    bool bank_batching;
    Arena arenas[kArenaCap];
    int arena_count;
};

Banks& banks() {
    static Banks* b = new Banks{};  // kept to process exit: the renderer may ask while it closes
    return *b;
}

float f32_at(uint32_t address) {
    const uint32_t bits = psx_mod_read_word(address);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    // The size limits keep width * height * 2 within 1024 * 512 * 2 = 1,048,576, far inside 32
    // bits. Id 0 is refused because mod_texture_packet_bank returns 0 for no bank.
    if (width == 0 || width > 1024 || height == 0 || height > 512 || (bank & 0xFFFFu) == 0 || !pixels) return 0;
    Banks& b = banks();
    Bank& k = b.banks[bank & 0xFFFFu];
    const uint32_t bytes = width * height * 2;
    // Defining a bank again succeeds only with the same size and texels; a different picture is
    // refused and the first one stays.
    if (k.pixels) return k.width == width && k.height == height && std::memcmp(k.pixels, pixels, bytes) == 0 ? 1 : 0;
    if ((uint64_t)b.bank_bytes + bytes > kBankLimitBytes) return 0;
    uint16_t* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (!copy) return 0;
    std::memcpy(copy, pixels, bytes);
    k = {copy, width, height};
    b.bank_bytes += bytes;
    return 1;
}

void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver) { banks().resolve_bank = resolver; }
void psx_mod_set_texture_bank_batching(int on) { banks().bank_batching = on != 0; }

const uint16_t* mod_texture_bank_pixels(uint64_t key, int* width, int* height) {
    if (!width || !height || (key & 0xFFFFu) == 0) return nullptr;
    Banks& b = banks();
    Bank& k = b.banks[key & 0xFFFFu];
    // The resolver gets the whole key, though only its low 16 bits pick the slot. k refers to that
    // slot, so a bank defined during the call is seen below; if none was, the result is null with
    // size 0 by 0, and the next lookup asks again.
    if (!k.pixels && b.resolve_bank && !b.resolving) {
        b.resolving = true;
        b.resolve_bank(key, width, height);
        b.resolving = false;
    }
    *width = (int)k.width;
    *height = (int)k.height;
    return k.pixels;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode) {
    const uint32_t mode = (uint32_t)semi_mode;
    return bank_selected && !mask_check && banks().bank_batching && (mode == 0 || mode == 1 || mode == 3) ? 1 : 0;
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    Banks& b = banks();
    // The arena count is tested before allocating, so no memory is taken that could not be
    // recorded. The least length also keeps length - 36 in mod_texture_packet_bank from wrapping.
    if (psx_mod_host_output_scope() || length < 40 || b.arena_count >= kArenaCap) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (address) b.arenas[b.arena_count++] = {address & 0x1FFFFFFFu, length};
    return address;
}

uint32_t mod_texture_packet_bank(uint32_t address, const uint32_t* words, uint32_t count) {
    if (count != 9 || !words) return 0;
    const uint32_t command = words[0] >> 24;
    if (command < 0x34 || command > 0x37) return 0;
    const Banks& b = banks();
    const uint32_t a = address & 0x1FFFFFFFu;
    for (int i = 0; i < b.arena_count; ++i) {
        const Arena& r = b.arenas[i];
        // The whole 36-byte packet must lie in the arena. Top bytes 0x12 in word 6 and 0x34 in
        // word 3 give bank 0x1234.
        if (r.start <= a && a - r.start <= r.length - 36) return (words[6] >> 24) * 256 + (words[3] >> 24);
    }
    return 0;
}

// Reads what follows the 36 packet bytes: the tag at 36, three weights at 40 and six coordinates
// at 52, ending at 76. When it returns 0 the outputs may be partly written.
int mod_texture_packet_precision(uint32_t address, float weights[3], float xy[6]) {
    const Banks& b = banks();
    const uint32_t a = address & 0x1FFFFFFFu;
    const Arena* found = nullptr;
    for (int i = 0; i < b.arena_count && !found; ++i) {
        const Arena& r = b.arenas[i];
        // An arena may be as short as 40 bytes, so its length is tested before length - 76, which
        // would wrap.
        if (r.length >= 80 && r.start <= a && a - r.start <= r.length - 76) found = &r;
    }
    if (!found || psx_mod_read_word(address + 36) != kPacketTag) return 0;
    for (int i = 0; i < 3; ++i) {
        const float w = f32_at(address + 40 + 4 * i);
        if (!std::isfinite(w) || !(w > 0.0f && w <= 1.0f)) return 0;
        weights[i] = w;
    }
    for (int i = 0; i < 6; ++i) {
        const float p = f32_at(address + 52 + 4 * i);
        if (!std::isfinite(p) || std::fabs(p) > 2048.0f) return 0;
        xy[i] = p;
    }
    return 1;
}

}  // extern "C"
