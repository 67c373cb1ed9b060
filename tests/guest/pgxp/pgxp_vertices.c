/* Six triangles projected with RTPT whose screen words reach their GP0 packets by six
   different paths (SWC2; MFC2 + SW; an LW/SW copy; LH/SH halves; SRL/SLL by 16 with ANDI
   and OR; ADDIU three pixels right), drawn through a DMA channel 2 linked list. The runtime's
   precise-geometry counters and triangle ring are checked from outside. */
#include "../gpu/gpu_common.h"

#define DPCR (*(volatile unsigned*)0x1F8010F0)
#define D2_MADR (*(volatile unsigned*)0x1F8010A0)
#define D2_BCR (*(volatile unsigned*)0x1F8010A4)
#define D2_CHCR (*(volatile unsigned*)0x1F8010A8)
#define LIST_END 0x00FFFFFFu

void pgxp_setup(void);
void pgxp_project(const unsigned v[6]);
void pgxp_move_swc2(unsigned* dst);
void pgxp_move_mfc2(unsigned* dst);
void pgxp_move_copy(unsigned* dst, unsigned* scratch);
void pgxp_move_halves(unsigned* dst, unsigned* scratch);
void pgxp_move_shift(unsigned* dst);
void pgxp_move_addiu(unsigned* dst);

#define V(x, y) (((unsigned)(unsigned short)(y) << 16) | (unsigned short)(x))

/* (VXY, VZ) of three vertices per triangle; depths that leave fractions on screen. */
static const unsigned verts[6][6] = {
    {V(-90, -70), 433, V(-20, -75), 437, V(-60, -20), 441}, {V(10, -70), 517, V(80, -66), 523, V(40, -15), 529},
    {V(-95, 5), 611, V(-25, 9), 613, V(-70, 60), 617},      {V(5, 10), 701, V(75, 4), 709, V(35, 65), 719},
    {V(-60, 70), 457, V(0, 72), 461, V(-35, 110), 463},     {V(30, 70), 487, V(95, 75), 491, V(60, 115), 499},
};

struct node {
    unsigned header;
    unsigned cmd;
    unsigned v[3];
};
static struct node nodes[6];
static unsigned scratch[3];
static unsigned sxy[3];

static unsigned phys(const void* p) { return (unsigned)p & 0x00FFFFFFu; }

int main(void) {
    gpu_reset_and_clear();
    pgxp_setup();
    for (int i = 0; i < 6; ++i) {
        pgxp_project(verts[i]);
        pgxp_move_swc2(sxy); /* the words themselves, for the checks below */
        unsigned* dst = nodes[i].v;
        switch (i) {
        case 0:
            pgxp_move_swc2(dst);
            break;
        case 1:
            pgxp_move_mfc2(dst);
            break;
        case 2:
            pgxp_move_copy(dst, scratch);
            break;
        case 3:
            pgxp_move_halves(dst, scratch);
            break;
        case 4:
            pgxp_move_shift(dst);
            break;
        default:
            pgxp_move_addiu(dst);
            break;
        }
        for (int k = 0; k < 3; ++k) GUEST_CHECK_EQ(dst[k], sxy[k] + (i == 5 ? 3u : 0u));
        nodes[i].cmd = 0x20000000u | (0x10u << (4 * (i % 3))) | 0x202020u;
        nodes[i].header = (4u << 24) | (i == 5 ? LIST_END : phys(&nodes[i + 1]));
    }
    __asm__ volatile("" ::: "memory");

    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DPCR |= 0x800u;
    D2_MADR = phys(&nodes[0]);
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
    int spins = 0;
    while ((D2_CHCR & 0x01000000u) && spins < 1000000) ++spins;
    GUEST_CHECK(!(D2_CHCR & 0x01000000u));
    GUEST_CHECK_EQ(D2_MADR & 0x00FFFFFFu, LIST_END);
    return guest_verdict("pgxp_vertices");
}
