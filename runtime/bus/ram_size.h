// The main-RAM size a mod asks for, read by the start-up. Kept out of memory.h, which the
// generated code includes: only the launcher and the bus need it.
#pragma once

// 1 while 8 MB is asked for (a mod plugin asks during activation, before the machine starts);
// the start-up hands it to machine_start, which resets the request before applying it.
extern "C" int psx_ram_8mb_requested(void);
