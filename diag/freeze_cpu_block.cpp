// The CPU block that the status file and the freeze dump share. Guest memory is read straight
// from RAM and the scratchpad, never through the bus, so reading has no side effects.
#include <cstdio>
#include <cstring>

#include "diag/diag.h"
#include "diag/freeze_watchdog.h"
#include "runtime/bus/bus_view.h"
#include "runtime/bus/memory.h"
#include "runtime/links/links_view.h"

namespace {
// Formats the guest registers, the scratchpad and four RAM windows as a run of JSON members, for
// an object that the caller opens and closes. hb_format_cpu_scratchpad drives it, and each append
// takes a write position and answers the next, so text beyond the buffer is cut. The windows go
// through hb_append_ram_peek, where guest_bytes turns a guest address into a host pointer and a
// length.
const LinksView& lv = links_view();
}  // namespace

namespace {
const BusView& bv = bus_view();
}  // namespace

namespace {

constexpr uint32_t kScratchpadBytes = 1024;

// Appends printf output at `pos`, as much as fits; answers the new position.
template <typename... A>
size_t put(char* buf, size_t pos, size_t cap, const char* fmt, A... args) {
    // snprintf answers the length it wanted, so the advance is capped: with cap 100, pos 90 and 25
    // characters wanted, the position becomes 99, where the terminator sits and later calls return
    // at once.
    if (pos + 1 >= cap) return pos;
    const int n = std::snprintf(buf + pos, cap - pos, fmt, args...);
    if (n < 0) return pos;
    return pos + ((size_t)n < cap - pos ? (size_t)n : cap - pos - 1);
}

size_t put_hex(char* buf, size_t pos, size_t cap, const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count && pos + 2 < cap; ++i) {
        buf[pos++] = kDigits[bytes[i] >> 4];
        buf[pos++] = kDigits[bytes[i] & 15];
    }
    if (pos < cap) buf[pos] = '\0';
    return pos;
}

// The bytes at a guest address in RAM or the scratchpad, and how many of `count` exist there.
const uint8_t* guest_bytes(uint32_t address, uint32_t count, uint32_t* avail) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    // The segment bits are masked off, so 0x9F800010 and 0x1F800010 both give offset 0x10.
    // Ignoring the low ten bits here keeps the offset below 1024.
    if ((address & 0x1FFFFC00u) == 0x1F800000u) {
        const uint32_t off = phys - 0x1F800000u;
        *avail = count < kScratchpadBytes - off ? count : kScratchpadBytes - off;
        const uint8_t* sp = memory_get_scratchpad_ptr();
        return sp ? sp + off : nullptr;
    }
    if (phys < 0x800000u && phys < bv.psx_ram_size && bv.psx_ram) {
        *avail = count < bv.psx_ram_size - phys ? count : bv.psx_ram_size - phys;
        return bv.psx_ram + phys;
    }
    *avail = 0;
    return nullptr;
}

// The target of the J or JAL that returns to `ra`, if that is one.
bool call_target(uint32_t ra, uint32_t* target) {
    if (ra <= 7) return false;
    // A MIPS call returns past its delay slot, so the jump lies 8 bytes before ra; the check above
    // keeps the subtraction from wrapping.
    const uint32_t at = (ra & ~3u) - 8;
    uint32_t avail = 0;
    const uint8_t* p = guest_bytes(at, 4, &avail);
    if (!p || avail < 4) return false;
    uint32_t word;
    std::memcpy(&word, p, 4);
    // J and JAL fill exactly this range. The word 0x0C020000 read at 0x80010000 gives 0x20000 * 4
    // = 0x80000, and with the top four address bits 0x80080000.
    if (word < 0x08000000u || word > 0x0FFFFFFFu) return false;
    *target = (at & 0xF0000000u) | ((word & 0x03FFFFFFu) * 4);
    return true;
}

}  // namespace

extern "C" {

size_t hb_append_ram_peek(char* buf, size_t pos, size_t cap, uint32_t address, int count) {
    uint32_t avail = 0;
    const uint8_t* p = count > 0 ? guest_bytes(address, (uint32_t)count, &avail) : nullptr;
    // guest_bytes can answer null with a nonzero length when there is no scratchpad, so the length
    // is cleared to match the empty hex text.
    if (!p) avail = 0;
    pos = put(buf, pos, cap, "{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", address, (int)avail);
    if (avail) pos = put_hex(buf, pos, cap, p, avail);
    return put(buf, pos, cap, "\"}");
}

int hb_format_cpu_scratchpad(char* buf, size_t cap) {
    if (!buf) return 0;
    if (cap < 64) {
        if (cap) buf[0] = '\0';
        return 0;
    }
    buf[0] = '\0';
    static const CPUState kZero{};
    const CPUState* c = lv.debug_cpu_ptr ? lv.debug_cpu_ptr : &kZero;
    const uint32_t sr = c->cop0[PSX_COP0_SR];
    size_t pos = put(buf, 0, cap,
                     "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":"
                     "\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                     c->pc, c->hi, c->lo, sr, c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_EPC], sr & 1u, (sr >> 10) & 1u);
    for (int i = 0; i < 32; ++i) pos = put(buf, pos, cap, "%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    pos = put(buf, pos, cap, "]},\n  \"scratchpad\":\"");
    const uint8_t* sp = memory_get_scratchpad_ptr();
    static const uint8_t kNoScratchpad[kScratchpadBytes] = {};
    pos = put_hex(buf, pos, cap, sp ? sp : kNoScratchpad, kScratchpadBytes);
    pos = put(buf, pos, cap, "\"");
    const uint32_t ra = c->gpr[31], s0 = c->gpr[16];
    pos = put(buf, pos, cap, ",\n  \"ram_peeks\":{\"ra\":");
    // The window opens 32 bytes before ra to show code on both sides of the return point:
    // 0x80010008 starts at 0x8000FFE8. Below 32 the subtraction would wrap.
    pos = hb_append_ram_peek(buf, pos, cap, ra < 32 ? ra & ~3u : (ra & ~3u) - 32, 64);
    pos = put(buf, pos, cap, ",\"s0\":");
    pos = hb_append_ram_peek(buf, pos, cap, s0 < 16 ? s0 & ~3u : (s0 & ~3u) - 16, 48);
    pos = put(buf, pos, cap, ",\"jal_target\":");
    uint32_t target = 0;
    pos = call_target(ra, &target) ? hb_append_ram_peek(buf, pos, cap, target, 64) : hb_append_ram_peek(buf, pos, cap, 0, 0);
    pos = put(buf, pos, cap, ",\"overlay_80165000\":");
    pos = hb_append_ram_peek(buf, pos, cap, 0x80165000u, 64);
    pos = put(buf, pos, cap, "}");
    return (int)pos;
}

}  // extern "C"
