// The bus's table of calls into the rooms of the machine it serves: the execution core (its
// exception state, safe point and the marks of code it ran), the devices' cycle scale, the
// precise geometry and the overlay loader. The bus stands below them, so it calls slots here;
// the machine's bring-up fills them (machine_install_rooms), and the defaults answer as if
// the room were absent.
#pragma once

#include <cstdint>

extern "C" {

struct BusRooms {
    // The execution core.
    int (*in_exception)(void);
    int (*game_started)(void);
    void (*safe_point_note_vblank)(void);
    void (*safe_point_reset)(void);
    void (*safe_point_resync_after_restore)(void);
    void (*exec_bitmaps_clear)(void);
    void (*ld_delay_discard)(void);
    void (*irq_ambient_resync_after_restore)(void);
    // The devices' guest cycle scale and idle skip.
    void (*cycle_scale_vblank)(void);
    void (*cycle_scale_snapshot)(uint32_t* frac, uint32_t* gate_open, uint32_t* ram_open);
    void (*cycle_scale_restore)(uint32_t frac, uint32_t gate_open, uint32_t ram_open);
    void (*idle_skip_reset_after_restore)(uint64_t now);
    // The precise geometry forgets a word a DMA or host store replaced.
    void (*pgxp_invalidate_word)(uint32_t address);
    // The overlay loader's watch over stores into code.
    void (*overlay_note_code_write)(void);
    uint32_t (*overlay_active_write_check)(uint32_t address, uint32_t size);
    void (*overlay_resync_after_restore)(void);
};
extern BusRooms g_bus_rooms;
// Installs a copy of *rooms whose empty slots take the defaults; null restores every default.
void bus_set_rooms(const BusRooms* rooms);

}  // extern "C"
