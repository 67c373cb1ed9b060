/* Events, threads and the interrupt handler queues. */
#include "kernel.h"

/* Keeps the event table, the thread slots and four priority lists of interrupt callbacks.
   kern_irq_dispatch turns pending interrupt lines into DeliverEvent calls, which run a handler or
   mark the event; a program picks the mark up through TestEvent or WaitEvent. Event and thread
   handles carry a slot index in their low 16 bits. kern_events_init has to run before interrupts
   are enabled, since the dispatcher walks both the table and the lists. */
#define KSEG0(p) (0x80000000u | (u32)(p))

static u32* k_intq[4];

void kern_events_init(void) {
    for (u32 i = 0; i < EVCB_COUNT; ++i) k_evcbs[i].status = EV_FREE;
    for (u32 i = 0; i < 4; ++i) k_intq[i] = 0;
}

/* Handle 0xF1000002 yields k_evcbs[2]; the tag in the upper half is not checked. */
static EvCB* ev(u32 h) { return &k_evcbs[h & 0xFFFFu]; }

u32 DeliverEvent(u32 cls, u32 spec) {
    for (u32 i = 0; i < EVCB_COUNT; ++i) {
        EvCB* e = &k_evcbs[i];
        /* A marked event no longer counts as enabled, so further deliveries change nothing until
           TestEvent or WaitEvent re-arms it. */
        if (e->status != EV_ENABLED || e->cls != cls || e->spec != spec) continue;
        if (e->mode == EV_MODE_CALL && e->handler != 0)
            kern_call_handler(e->handler);
        else if (e->mode == EV_MODE_MARK)
            e->status = EV_DELIVERED;
    }
    return 0;
}

u32 UnDeliverEvent(u32 cls, u32 spec) {
    for (u32 i = 0; i < EVCB_COUNT; ++i) {
        EvCB* e = &k_evcbs[i];
        if (e->status == EV_DELIVERED && e->cls == cls && e->spec == spec && e->mode == EV_MODE_MARK)
            e->status = EV_ENABLED;
    }
    return 0;
}

u32 OpenEvent(u32 cls, u32 spec, u32 mode, u32 handler) {
    for (u32 i = 0; i < EVCB_COUNT; ++i) {
        EvCB* e = &k_evcbs[i];
        if (e->status != EV_FREE) continue;
        e->cls = cls;
        e->spec = spec;
        e->mode = mode;
        e->handler = handler;
        /* A new event ignores deliveries until EnableEvent is called. */
        e->status = EV_DISABLED;
        return EV_HANDLE | i;
    }
    return 0xFFFFFFFFu;
}

u32 CloseEvent(u32 h) {
    ev(h)->status = EV_FREE;
    return 1;
}

u32 TestEvent(u32 h) {
    EvCB* e = ev(h);
    if (e->status != EV_DELIVERED) return 0;
    e->status = EV_ENABLED;
    return 1;
}

u32 WaitEvent(u32 h) {
    /* The status changes from the interrupt path, so volatile forces a fresh load on each turn of
       the loop below. */
    volatile EvCB* e = ev(h);
    if (e->status != EV_ENABLED && e->status != EV_DELIVERED) return 0;
    while (e->status != EV_DELIVERED) {}
    e->status = EV_ENABLED;
    return 1;
}

u32 EnableEvent(u32 h) {
    EvCB* e = ev(h);
    /* Enabling also drops a delivery that has not been read yet; a free slot stays free. */
    if (e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

u32 DisableEvent(u32 h) {
    EvCB* e = ev(h);
    if (e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

/* --- threads --- */

u32 OpenThread(u32 pc, u32 sp, u32 gp) {
    for (u32 i = 0; i < TCB_COUNT; ++i) {
        u32* t = (u32*)(k_tcbs + i * TCB_SIZE);
        if (t[0] != TCB_FREE) continue;
        for (u32 w = 1; w < TCB_SIZE / 4; ++w) t[w] = 0;
        t[0] = TCB_USED;
        t[TCB_EPC / 4] = pc;
        t[TCB_REG(28) / 4] = gp;
        t[TCB_REG(29) / 4] = sp;
        t[TCB_REG(30) / 4] = sp;
        t[TCB_SR / 4] = 0x40000404u; /* interrupts on once the thread runs */
        return 0xFF000000u | i;
    }
    return 0xFFFFFFFFu;
}

u32 CloseThread(u32 h) {
    const u32 i = h & 0xFFFFu;
    if (i < TCB_COUNT) *(u32*)(k_tcbs + i * TCB_SIZE) = TCB_FREE;
    return 1;
}

/* The switch happens in kern_exception, which ignores an address that is not a TCB in use. */
u32 ChangeThread(u32 h) { return kern_syscall(3, KSEG0(k_tcbs) + (h & 0xFFFFu) * TCB_SIZE); }

/* --- interrupt handler queues: {next, handler, verifier, unused} --- */

u32 SysEnqIntRP(u32 prio, u32* entry) {
    if (prio > 3) return 0;
    entry[0] = (u32)k_intq[prio];
    k_intq[prio] = entry;
    return 1;
}

u32 SysDeqIntRP(u32 prio, u32* entry) {
    if (prio > 3) return 0;
    /* p points at the link that leads to an entry, either the list head or word 0 of the entry
       before, so removing the first entry needs no special case. */
    for (u32** p = &k_intq[prio]; *p; p = (u32**)&(*p)[0]) {
        if (*p == entry) {
            *p = (u32*)entry[0];
            return 1;
        }
    }
    return 0;
}

void kern_irq_dispatch(void) {
    u32 stat = I_STAT & I_MASK;
    /* a background CD read acknowledges its own line, as the next reply may already be raised */
    if ((stat & 0x4u) && cd_async_irq()) stat &= ~0x4u;
    if (stat & 1u) {
        pad_poll();
        DeliverEvent(EV_CLASS_RCNT(3), EV_SPEC_INT);
    }
    for (u32 n = 0; n < 3; ++n)
        if (stat & (0x10u << n)) DeliverEvent(EV_CLASS_RCNT(n), EV_SPEC_INT);
    for (u32 prio = 0; prio < 4; ++prio) {
        /* Newest entry first, as SysEnqIntRP pushes at the head. The verifier's nonzero result
           becomes the handler's argument. A handler may dequeue its own entry, because SysDeqIntRP
           leaves word 0 intact. */
        for (u32* e = k_intq[prio]; e; e = (u32*)e[0]) {
            if (!e[2]) continue;
            const u32 r = ((u32(*)(void))e[2])();
            if (r && e[1]) ((void (*)(u32))e[1])(r);
        }
    }
    I_STAT = ~stat;
}
