// A booted machine for widescreen tests: no SPU, CD-ROM or cards, frame 0, a fresh GPU with the
// display on at 320 x 240 and the usual 320 x 240 drawing area.
#pragma once

#include <string>

#include "gpu_test_util.h"
#include "runtime/bus/cpu_state.h"
#include "runtime/links/diag_links.h"
#include "runtime/machine/machine.h"
#include "tests/unit/bus/bus_fixture.h"

inline void ws_start_machine(CPUState* cpu) {
    MachineOptions m{};
    const std::string bios = bus_test::write_bios_file("morvex_test_bios.bin", 524288);
    m.bios_path = bios.c_str();
    m.leave_out = MACHINE_SPU | MACHINE_CDROM | MACHINE_CARDS;
    machine_start(&m, cpu);
    s_frame_count = 0;
    fresh_gpu();
    gp1(0x03000000u);  // display on, 320 x 240 at x 0
    gp1(0x08000001u);
    gp1(0x05000000u);
    gp0({0xE3000000u, 0xE403BD3Fu, 0xE5000000u});
}
