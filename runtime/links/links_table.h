// The one rule every links table follows: an installed table's empty slots take the defaults.
// A links table holds function pointers only, so it is read and written slot by slot as words.
#pragma once

#include <cstring>

using LinksSlot = void (*)();

// *table with each empty slot filled from `defaults`; a null table gives the defaults.
template <typename T>
T links_complete(const T* table, const T& defaults) {
    static_assert(sizeof(T) % sizeof(LinksSlot) == 0, "a links table holds function pointers only");
    if (!table) return defaults;
    constexpr size_t n = sizeof(T) / sizeof(LinksSlot);
    LinksSlot slots[n], fallback[n];
    std::memcpy(slots, table, sizeof(T));
    std::memcpy(fallback, &defaults, sizeof(T));
    for (size_t i = 0; i < n; ++i)
        if (!slots[i]) slots[i] = fallback[i];
    T out;
    std::memcpy(&out, slots, sizeof(T));
    return out;
}
