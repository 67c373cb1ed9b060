// Netplay decisions that need no netplay library: which BIOS a session uses, how connected
// seats map to session slots, and which transport to try. No caller in this build; kept so a
// netplay library can be added behind the interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetplayBiosSeat {
    uint32_t occupied;
    uint32_t can_use_builtin;
    uint32_t has_dump;
    uint32_t marker_a;
    uint32_t crc;  // 0 = none
    uint32_t marker_b;
};

enum NetplayBiosVerdict : int32_t { NETPLAY_BIOS_BUILTIN = 0, NETPLAY_BIOS_COMMON_DUMP = 1, NETPLAY_BIOS_REFUSE = 2 };

struct NetplayBiosSettlement {
    int32_t verdict;
    uint32_t crc;
    int32_t index_a, index_b;  // seats that explain a refusal, -1 when unset
};

NetplayBiosSettlement netplay_bios_settle(const NetplayBiosSeat* seats, int count);
size_t netplay_bios_describe_refusal(const NetplayBiosSettlement* r, const NetplayBiosSeat* seats, int count, char* buf,
                                     size_t size);
const char* netplay_bios_token(int kind);
size_t netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
uint32_t netplay_bios_parse_crc(const char* text);
size_t netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);

enum IceHubMapStatus : int {
    ICE_HUB_MAP_OK = 0,
    ICE_HUB_MAP_BAD_ARGS = 1,
    ICE_HUB_MAP_NO_SLOT = 2,
    ICE_HUB_MAP_DUPLICATE = 3,
    ICE_HUB_MAP_UNFILLED = 4,
};
int psx_ice_hub_map_seats(const int32_t* slot_ids, int explicit_mode, int slot_count, int offset,
                          const int32_t* seat_ids, int seat_count, int32_t* out_map, uint32_t* out_word);
const char* psx_ice_hub_map_error_text(int status);
int psx_transport_decide(int transport, int c1, int c2, int c3, int c4, int c5, int c6);
