/* The geometry coprocessor from C: register moves and the commands the scene uses. Each move
   into the GTE is followed by the two instructions it needs before a command reads it. */
#ifndef DEMO_GTE_H
#define DEMO_GTE_H

#include <stdint.h>

/* The register number is pasted into the instruction text, so reg must be a plain literal. */
#define GTE_CTC(reg, v) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(v))
#define GTE_MTC(reg, v) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(v))
/* The value arrives one instruction late; the nop keeps the following code from reading the old
   contents. */
#define GTE_MFC(reg, out) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\t.word " #word : : : "memory")

#define GTE_RTPS() GTE_CMD(0x4A180001)
#define GTE_RTPT() GTE_CMD(0x4A280030)
#define GTE_NCLIP() GTE_CMD(0x4B400006)
#define GTE_AVSZ4() GTE_CMD(0x4B68002E)
#define GTE_NCS() GTE_CMD(0x4AC8041E)

typedef struct {
    int16_t m[3][3];
    int32_t t[3];
} Matrix;

typedef struct {
    int16_t x, y, z, pad;
} Vec;

/* Sets the coprocessor 2 bit in the status register; a GTE instruction raises an exception while
   it is clear, so this comes first. */
static inline void gte_enable(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

/* Only lo needs the mask, since the shift drops hi's upper bits: pack16(-1, 2) gives 0x0002FFFF. */
static inline uint32_t pack16(int32_t lo, int32_t hi) { return ((uint32_t)lo & 0xFFFFu) | ((uint32_t)hi << 16); }

/* The nine entries go in row by row, two to a register, so some pairs straddle rows; the last
   travels alone, sign-extended. */
static inline void gte_set_rotation(const Matrix* m) {
    GTE_CTC(0, pack16(m->m[0][0], m->m[0][1]));
    GTE_CTC(1, pack16(m->m[0][2], m->m[1][0]));
    GTE_CTC(2, pack16(m->m[1][1], m->m[1][2]));
    GTE_CTC(3, pack16(m->m[2][0], m->m[2][1]));
    GTE_CTC(4, (uint32_t)(int32_t)m->m[2][2]);
    GTE_CTC(5, (uint32_t)m->t[0]);
    GTE_CTC(6, (uint32_t)m->t[1]);
    GTE_CTC(7, (uint32_t)m->t[2]);
}

/* Only m is used here; t is left unread. */
static inline void gte_set_light(const Matrix* l) {
    GTE_CTC(8, pack16(l->m[0][0], l->m[0][1]));
    GTE_CTC(9, pack16(l->m[0][2], l->m[1][0]));
    GTE_CTC(10, pack16(l->m[1][1], l->m[1][2]));
    GTE_CTC(11, pack16(l->m[2][0], l->m[2][1]));
    GTE_CTC(12, (uint32_t)(int32_t)l->m[2][2]);
}

static inline void gte_load_v0(const Vec* v) {
    GTE_MTC(0, pack16(v->x, v->y));
    GTE_MTC(1, (uint32_t)(int32_t)v->z);
}
static inline void gte_load_v1(const Vec* v) {
    GTE_MTC(2, pack16(v->x, v->y));
    GTE_MTC(3, (uint32_t)(int32_t)v->z);
}
/* RTPT projects three vectors at once, so v0, v1 and v2 must be loaded before it; RTPS reads v0
   alone. */
static inline void gte_load_v2(const Vec* v) {
    GTE_MTC(4, pack16(v->x, v->y));
    GTE_MTC(5, (uint32_t)(int32_t)v->z);
}

#endif
