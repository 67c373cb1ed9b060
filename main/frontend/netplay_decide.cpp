/*
 * Works out session choices from plain arguments and keeps no state between calls. The BIOS
 * settlement returns a verdict with the seats that caused a refusal, and the describing functions
 * turn that result into player text. CRCs travel as eight hex digits through a format and parse
 * pair in which 0 stands for none. Seat mapping and transport choice stand apart and answer with
 * status numbers.
 */
#include "main/frontend/netplay_decide.h"

#include <cstdio>
#include <cstring>

#include "platform/hex_digit.h"

namespace {

// Turns snprintf's wanted length into the stored one. Callers rule out size 0 first, as size - 1
// would wrap.
size_t finish(int n, size_t size) {
    if (n < 0) return 0;
    return (size_t)n < size ? (size_t)n : size - 1;
}

struct KnownBios {
    uint32_t crc;
    const char* label;
};
constexpr KnownBios kKnown[] = {
    {0x37157331, "SCPH-1001"},
    {0xFF3EEB8C, "SCPH-5500"},
    {0x8D8CB7E4, "SCPH-5501"},
    {0xD786F0B9, "SCPH-5552"},
};

}  // namespace

// Seats agree only if each one is occupied and has a dump with the same nonzero CRC. Failing that,
// the built-in BIOS is used if every occupied seat can run it, else the session is refused. No
// seats at all settles on the built-in one.
NetplayBiosSettlement netplay_bios_settle(const NetplayBiosSeat* seats, int count) {
    NetplayBiosSettlement r{NETPLAY_BIOS_BUILTIN, 0, -1, -1};
    if (!seats || count <= 0) return r;
    bool agree = true, all_builtin = true, any_a = false, any_b_dump = false;
    int first = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosSeat& s = seats[i];
        if (s.occupied) {
            if (!s.can_use_builtin) all_builtin = false;
            if (s.marker_a) any_a = true;
            if (s.marker_b && s.has_dump && !s.marker_a) any_b_dump = true;
        }
        // An empty seat breaks agreement too. index_b stays -1 here, which later selects the
        // general refusal text.
        if (!s.occupied || !s.has_dump || s.crc == 0) {
            if (agree) {
                r.index_a = i;
                agree = false;
            }
            continue;
        }
        if (first < 0) {
            first = i;
        } else if (s.crc != seats[first].crc && agree) {
            agree = false;
            r.index_a = first;
            r.index_b = i;
        }
    }
    if (agree) {
        // A shared dump wins unless all seats can use the built-in BIOS, some seat has marker_a,
        // and no seat has a dump with marker_b alone.
        if (!(!any_b_dump && any_a && all_builtin) && first >= 0) {
            r.verdict = NETPLAY_BIOS_COMMON_DUMP;
            r.crc = seats[first].crc;
        }
        r.index_a = r.index_b = -1;
    } else if (all_builtin) {
        r.verdict = NETPLAY_BIOS_BUILTIN;
        r.index_a = r.index_b = -1;
    } else {
        r.verdict = NETPLAY_BIOS_REFUSE;
    }
    return r;
}

size_t netplay_bios_describe_refusal(const NetplayBiosSettlement* r, const NetplayBiosSeat* seats, int count, char* buf,
                                     size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!r || r->verdict != NETPLAY_BIOS_REFUSE) return 0;
    // Both indexes are set only when two dumps differ; a missing dump leaves index_b at -1.
    bool valid = seats && r->index_a >= 0 && r->index_a < count && r->index_b >= 0 && r->index_b < count;
    if (!valid)
        return finish(std::snprintf(buf, size,
                                    "A player has no usable BIOS dump for this game (or an older build), "
                                    "and not everyone has OpenBIOS."),
                      size);
    char a[32], b[32];
    netplay_bios_describe_crc(seats[r->index_a].crc, a, sizeof a);
    netplay_bios_describe_crc(seats[r->index_b].crc, b, sizeof b);
    return finish(std::snprintf(buf, size,
                                "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use "
                                "the same BIOS dump.",
                                a, b),
                  size);
}

const char* netplay_bios_token(int kind) { return kind == 0 ? "openbios" : kind == 1 ? "scph1001" : ""; }

// CRC 0 becomes empty text, which netplay_bios_parse_crc reads back as 0. The full text needs 9
// bytes.
size_t netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    if (crc == 0) {
        buf[0] = '\0';
        return 0;
    }
    return finish(std::snprintf(buf, size, "%08x", crc), size);
}

// Accepts exactly eight hex digits with blanks around them: "37157331\n" parses, "0x371573" does
// not. Failure returns 0, the same as "00000000".
uint32_t netplay_bios_parse_crc(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_digit_value(p[i]);
        // Stopping at the first non-digit also keeps the loop inside a short string.
        if (d < 0) return 0;
        v = v << 4 | (uint32_t)d;
    }
    for (p += 8; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return v;
}

size_t netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    for (const KnownBios& k : kKnown)
        if (k.crc == crc) return finish(std::snprintf(buf, size, "%s", k.label), size);
    return finish(std::snprintf(buf, size, "BIOS %08x", crc), size);
}

// Gives each connected seat a slot from 1 up; slot 0 is never handed out. Success needs every slot
// from 1 to slot_count - 1 filled once. With an offset, ids {0, 1} and 3 slots give {1, 2}. After
// an error out_map may be partly written.
int psx_ice_hub_map_seats(const int32_t* slot_ids, int explicit_mode, int slot_count, int offset,
                          const int32_t* seat_ids, int seat_count, int32_t* out_map, uint32_t* out_word) {
    if (out_word) *out_word = 0;
    if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || !seat_ids || !out_map ||
        (explicit_mode && !slot_ids))
        return ICE_HUB_MAP_BAD_ARGS;
    // Sized for the largest slot_count accepted above.
    bool taken[32] = {};
    for (int i = 0; i < seat_count; ++i) {
        int32_t id = seat_ids[i];
        int slot = -1;
        if (explicit_mode) {
            if (id < 0) return ICE_HUB_MAP_NO_SLOT;
            for (int j = 0; j < i; ++j)
                if (seat_ids[j] == id) return ICE_HUB_MAP_DUPLICATE;
            for (int s = 1; s < slot_count && slot < 0; ++s)
                if (slot_ids[s] == id) slot = s;
            if (slot < 0) return ICE_HUB_MAP_NO_SLOT;
        } else {
            if (id < 0) return ICE_HUB_MAP_NO_SLOT;
            // Without an offset the id is the slot itself, so id 0 is refused.
            slot = id + (offset ? 1 : 0);
            if (slot == 0 || slot >= slot_count) return ICE_HUB_MAP_NO_SLOT;
            for (int j = 0; j < i; ++j)
                if (seat_ids[j] == id) return ICE_HUB_MAP_DUPLICATE;
        }
        if (taken[slot]) return ICE_HUB_MAP_DUPLICATE;
        taken[slot] = true;
        out_map[i] = slot;
    }
    for (int s = 1; s < slot_count; ++s)
        if (!taken[s]) return ICE_HUB_MAP_UNFILLED;
    return ICE_HUB_MAP_OK;
}

// The cases are the IceHubMapStatus values and must stay in step with them.
const char* psx_ice_hub_map_error_text(int status) {
    switch (status) {
    case 0:
        return "ok";
    case 1:
        return "bad arguments";
    case 2:
        return "a connected seat holds no session slot";
    case 3:
        return "two connections for one seat";
    case 4:
        return "a session slot has no connection";
    default:
        return "unknown";
    }
}

// The order of the tests is the priority: c1 decides before all else, then c2 or t == 2, then c3
// or c4. With t = 1 and c6 set the result is 1, but 2 if c1 is set too; -1 means no choice is
// possible.
int psx_transport_decide(int t, int c1, int c2, int c3, int c4, int c5, int c6) {
    if (c1) return t != 2 && c6 ? 2 : -1;
    if (c2 || t == 2) return 0;
    if (c3 || c4) return c5 ? 0 : -1;
    return t == 1 && c6 ? 1 : 0;
}
