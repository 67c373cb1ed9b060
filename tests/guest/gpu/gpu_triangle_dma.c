/* The red triangle of gpu_triangle, this time handed to the GPU as a DMA channel 2 linked
   list: one node sets the drawing environment, the next holds the triangle. */
#include "gpu_common.h"

#define DPCR (*(volatile unsigned*)0x1F8010F0)
#define D2_MADR (*(volatile unsigned*)0x1F8010A0)
#define D2_BCR (*(volatile unsigned*)0x1F8010A4)
#define D2_CHCR (*(volatile unsigned*)0x1F8010A8)

#define LIST_END 0x00FFFFFFu

static unsigned node_env[5];
static unsigned node_tri[5];
static unsigned node_empty[1];

static unsigned phys(const void* p) { return (unsigned)p & 0x00FFFFFFu; }

int main(void) {
    gpu_reset_and_clear();
    GP0 = 0xE3000000u | (100u << 10) | 100u; /* an area the list must replace */

    /* Header: word count in bits 24-31, next node in bits 0-23. */
    node_env[0] = (4u << 24) | phys(node_empty);
    node_env[1] = 0xE1000000u;
    node_env[2] = 0xE3000000u;
    node_env[3] = 0xE4000000u | (511u << 10) | 1023u;
    node_env[4] = 0xE5000000u;
    node_empty[0] = (0u << 24) | phys(node_tri);
    node_tri[0] = (4u << 24) | LIST_END;
    for (int i = 0; i < 4; ++i) node_tri[1 + i] = triangle_cmd[i];

    __asm__ volatile("" ::: "memory"); /* the list is in RAM before the channel reads it */

    GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
    DPCR |= 0x800u;    /* channel 2 on */
    D2_MADR = phys(node_env);
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* start, linked list, from RAM */
    int spins = 0;
    while ((D2_CHCR & 0x01000000u) && spins < 1000000) ++spins;
    GUEST_CHECK(!(D2_CHCR & 0x01000000u));
    GUEST_CHECK_EQ(D2_MADR & 0x00FFFFFFu, LIST_END);

    gpu_check_triangle();
    return guest_verdict("gpu_triangle_dma");
}
