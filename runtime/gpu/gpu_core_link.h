// Services of the execution core and the machine core that the GPU calls: the fatal halt,
// the execution-phase word, interrupts and the guest video timing.
#pragma once

#include "runtime/bus/interrupts.h"
#include "runtime/exec/crash_report.h"
#include "runtime/exec/neighbours.h"
