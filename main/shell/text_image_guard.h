// Frontend state the guest-side guards need: the game executable's text image registered with
// the game-text guard (so compiled game code runs only over exactly the bytes it was compiled
// from), and the guest-RAM reader of the cycle-scale gate.
#pragma once

#include <cstdint>
#include <string>

// Finds the game's text (the local executable past its 2,048-byte header, else the disc's boot
// executable) and registers the linked game code's image when that text equals it. Otherwise the
// linked code belongs to another program: its tables are uninstalled, so that program runs
// interpreted, and a warning line says the guard is not armed. A load address of 0 takes the
// executable header's. 1 when armed.
int arm_text_image_guard(const std::string& exe_path, uint32_t load_address, const std::string& disc_path);

// The boot executable's name from SYSTEM.CNF text: after the first "cdrom:" (any case) and its
// separators, up to a blank, ";" or line end (at most 64 characters), without folders.
std::string boot_name_from_system_cnf(const std::string& text);

// Little-endian value of `width` bytes of guest RAM at `address`; each byte's address wraps at
// the RAM size, so no read leaves the RAM buffer. 0 without RAM or for width 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t width);
