/* The demo's view of the machine: kernel calls, hardware registers and the shared types. */
#ifndef DEMO_SYS_H
#define DEMO_SYS_H

#include <stdint.h>

#include "tty.h"

uint32_t kcall(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

#define B0(f, a0, a1, a2, a3) kcall(0xB0, (f), (uint32_t)(a0), (uint32_t)(a1), (uint32_t)(a2), (uint32_t)(a3))
#define OpenEvent(c, s, m, h) B0(0x08, c, s, m, h)
#define CloseEvent(e) B0(0x09, e, 0, 0, 0)
#define TestEvent(e) B0(0x0B, e, 0, 0, 0)
#define EnableEvent(e) B0(0x0C, e, 0, 0, 0)
#define InitPad(b1, n1, b2, n2) B0(0x12, b1, n1, b2, n2)
#define StartPad() B0(0x13, 0, 0, 0, 0)
#define FileOpen(name) ((int)B0(0x32, name, 1, 0, 0))
#define FileRead(fd, dst, n) ((int)B0(0x34, fd, dst, n, 0))
#define FileClose(fd) B0(0x36, fd, 0, 0, 0)
#define Format(dev) B0(0x41, dev, 0, 0, 0)
#define FirstFile(pattern, dirent) ((void*)B0(0x42, pattern, dirent, 0, 0))
#define NextFile(dirent) ((void*)B0(0x43, dirent, 0, 0, 0))
#define InitCard(pads) B0(0x4A, pads, 0, 0, 0)
#define StartCard() B0(0x4B, 0, 0, 0, 0)
#define CardWrite(port, sector, src) B0(0x4E, port, sector, src, 0)
#define CardRead(port, sector, dst) B0(0x4F, port, sector, dst, 0)

#define REG32(a) (*(volatile uint32_t*)(a))
#define REG16(a) (*(volatile uint16_t*)(a))
#define REG8(a) (*(volatile uint8_t*)(a))

/* Reads a whole file from the disc into dst (at most max bytes); the byte count, or -1. */
int demo_load_file(const char* name, void* dst, uint32_t max);

#endif
