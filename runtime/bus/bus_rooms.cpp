// The bus's table of the machine's rooms with the entries of rooms that are absent.
#include "runtime/bus/bus_rooms.h"

#include "runtime/links/links_table.h"

namespace {

int no_answer(void) { return 0; }
void no_note(void) {}
void no_snapshot(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open) {
    *frac = 0;
    *gate_open = 0;
    *ram_open = 0;
}
void no_restore(uint32_t, uint32_t, uint32_t) {}
void no_reset(uint64_t) {}
void no_word(uint32_t) {}
uint32_t no_check(uint32_t, uint32_t) { return 0; }

constexpr BusRooms kNoRooms = {
    no_answer, no_answer, no_note,  no_note,  no_note,  no_note, no_note, no_note,
    no_note,   no_snapshot, no_restore, no_reset, no_word, no_note, no_check, no_note,
};

}  // namespace

extern "C" {

BusRooms g_bus_rooms = kNoRooms;

void bus_set_rooms(const BusRooms* rooms) { g_bus_rooms = links_complete(rooms, kNoRooms); }

}  // extern "C"
