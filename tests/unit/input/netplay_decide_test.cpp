// Netplay decisions: BIOS settlement and its texts, seat mapping, transport choice.
#include <gtest/gtest.h>

#include <string>

#include "main/frontend/netplay_decide.h"

namespace {

// Checks the decisions that come before an online session: reading, writing and naming BIOS
// checksums, settling on one BIOS for the seats, mapping seats to slots, and choosing a transport.
// The calls take plain values and arrays and answer with a code, a text or a filled buffer, so
// much of the testing is done by tables. In the settlement test the result also feeds the refusal
// text, which is given the same seat array again because the result holds indices into it.
TEST(NetplayBios, ParseAndFormatCrc) {
    struct Case {
        const char* text;
        // Zero means no usable checksum. Exactly eight hex digits are wanted, with blanks and line
        // ends around them ignored, so seven digits, nine digits or a trailing g give 0.
        uint32_t want;
    } const cases[] = {{" \t37157331\n", 0x37157331}, {"3715733", 0}, {"371573311", 0}, {"3715733g", 0},
                       {"ff3eeb8c \r\n", 0xFF3EEB8C}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.want) << c.text;
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
    char buf[16];
    netplay_bios_format_crc(0x00ABCDEF, buf, sizeof buf);
    EXPECT_STREQ(buf, "00abcdef");
    // Zero is the missing checksum here too, so it becomes an empty text rather than eight zeros.
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_describe_crc(0x8D8CB7E4, buf, sizeof buf);
    EXPECT_STREQ(buf, "SCPH-5501");
    netplay_bios_describe_crc(0x12345678, buf, sizeof buf);
    EXPECT_STREQ(buf, "BIOS 12345678");
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayBios, Settlement) {
    // occupied, builtin, dump, marker A, crc, marker B
    const NetplayBiosSeat same[] = {{1, 1, 1, 0, 0x37157331, 0}, {1, 1, 1, 0, 0x37157331, 0}};
    // Equal dumps win over the built-in BIOS even though both seats have it, and an index of -1
    // says there is no conflicting pair.
    NetplayBiosSettlement r = netplay_bios_settle(same, 2);
    EXPECT_EQ(r.verdict, NETPLAY_BIOS_COMMON_DUMP);
    EXPECT_EQ(r.crc, 0x37157331u);
    EXPECT_EQ(r.index_a, -1);

    // The checksums differ and seat 1 has no built-in BIOS, so neither way out is open. The
    // indices name the two seats whose images the text then mentions.
    const NetplayBiosSeat differ[] = {{1, 1, 1, 0, 0x37157331, 0}, {1, 0, 1, 0, 0xFF3EEB8C, 0}};
    r = netplay_bios_settle(differ, 2);
    EXPECT_EQ(r.verdict, NETPLAY_BIOS_REFUSE);
    EXPECT_EQ(r.index_a, 0);
    EXPECT_EQ(r.index_b, 1);
    char text[256];
    netplay_bios_describe_refusal(&r, differ, 2, text, sizeof text);
    EXPECT_STREQ(text,
                 "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. "
                 "Use the same BIOS dump.");

    const NetplayBiosSeat differ_builtin[] = {{1, 1, 1, 0, 0x37157331, 0}, {1, 1, 1, 0, 0xFF3EEB8C, 0}};
    r = netplay_bios_settle(differ_builtin, 2);
    EXPECT_EQ(r.verdict, NETPLAY_BIOS_BUILTIN) << "everyone can fall back to the built-in BIOS";

    // Seat 0 has neither a dump nor the built-in BIOS, which selects the other refusal text, one
    // without image names.
    const NetplayBiosSeat no_dump[] = {{1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0x37157331, 0}};
    r = netplay_bios_settle(no_dump, 2);
    EXPECT_EQ(r.verdict, NETPLAY_BIOS_REFUSE);
    netplay_bios_describe_refusal(&r, no_dump, 2, text, sizeof text);
    EXPECT_STREQ(text,
                 "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                 "OpenBIOS.");

    // The checksums match, yet marker A alone on seat 0 is enough to rule out the common dump.
    const NetplayBiosSeat marker_a[] = {{1, 1, 1, 1, 0x37157331, 0}, {1, 1, 1, 0, 0x37157331, 0}};
    EXPECT_EQ(netplay_bios_settle(marker_a, 2).verdict, NETPLAY_BIOS_BUILTIN) << "marker A without marker B";
    EXPECT_EQ(netplay_bios_settle(nullptr, 2).verdict, NETPLAY_BIOS_BUILTIN);
}

TEST(IceHubMap, Seats) {
    struct Case {
        int slots, offset;
        // With offset 1, seats {0, 1} map to slots {1, 2}. With offset 0, seat 0 would land on
        // slot 0 and is refused, as is seat -1 with offset 1.
        std::vector<int32_t> seats;
        int status;
        std::vector<int32_t> map;
    } const cases[] = {
        {3, 1, {0, 1}, ICE_HUB_MAP_OK, {1, 2}},   {3, 1, {0, 0}, ICE_HUB_MAP_DUPLICATE, {}},
        {3, 1, {0}, ICE_HUB_MAP_UNFILLED, {}},    {3, 0, {0, 1}, ICE_HUB_MAP_NO_SLOT, {}},
        {3, 1, {-1, 1}, ICE_HUB_MAP_NO_SLOT, {}}, {1, 1, {0}, ICE_HUB_MAP_BAD_ARGS, {}},
    };
    for (const Case& c : cases) {
        int32_t out[8] = {};
        int st =
            psx_ice_hub_map_seats(nullptr, 0, c.slots, c.offset, c.seats.data(), (int)c.seats.size(), out, nullptr);
        EXPECT_EQ(st, c.status);
        // Rows that fail carry an empty map, so the output array is checked for the successful row
        // alone.
        for (size_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(out[i], c.map[i]);
    }
    // With 1 as second argument the seats are looked up in this array: 71 stands at index 2 and 70
    // at index 1, giving {2, 1}. The same call without the array is a bad argument.
    const int32_t slot_ids[] = {-1, 70, 71};
    const int32_t seats[] = {71, 70};
    int32_t out[2] = {};
    EXPECT_EQ(psx_ice_hub_map_seats(slot_ids, 1, 3, 0, seats, 2, out, nullptr), ICE_HUB_MAP_OK);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 3, 0, seats, 2, out, nullptr), ICE_HUB_MAP_BAD_ARGS);
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

TEST(Transport, Decide) {
    struct Case {
        int t, c1, c2, c3, c4, c5, c6, want;
    } const cases[] = {
        {0, 1, 0, 0, 0, 0, 1, 2},  {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
        {0, 0, 1, 0, 0, 0, 0, 0},  {2, 0, 0, 1, 0, 0, 1, 0},  {0, 0, 0, 1, 0, 1, 0, 0},
        {0, 0, 0, 0, 1, 0, 0, -1}, {1, 0, 0, 0, 0, 0, 1, 1},  {1, 0, 0, 0, 0, 0, 0, 0},
    };
    // The inputs run together in the failure message, so the first row reads 0100001. The first
    // and third rows differ in the last flag alone, which turns 2 into -1.
    for (const Case& c : cases)
        EXPECT_EQ(psx_transport_decide(c.t, c.c1, c.c2, c.c3, c.c4, c.c5, c.c6), c.want)
            << c.t << c.c1 << c.c2 << c.c3 << c.c4 << c.c5 << c.c6;
}

}  // namespace
