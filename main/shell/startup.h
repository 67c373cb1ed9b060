// The program's whole life on the main thread: information switches and start lines, the
// configuration hand-off, the disc and BIOS choices, the session start, machine and host
// bring-up, the guest run and the shutdown. Returns the exit status.
#pragma once

int morvex_main(int argc, char** argv);
