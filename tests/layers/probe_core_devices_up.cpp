// A program of the execution core's layer that asks the DMA controller above it for its next
// interrupt, as the idle skip does through the bus's device table. Must not link.
#include "runtime/devices/dma.h"

int main() { return (int)dma_cycles_to_deliverable_irq(~0u); }
