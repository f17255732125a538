#pragma once
// The signals that end the agent and its supervisor (TERM, INT, HUP). They are blocked for the
// whole process before any thread starts, so that they queue on a signal descriptor that the
// process's loop polls beside its other sources, instead of landing in a handler.

#include <signal.h>

namespace orvane::agent {

struct EndingSignals {
    static sigset_t set();
    // Blocks them in the calling thread; threads started afterwards inherit the mask.
    static void block();
    // A close-on-exec descriptor that reads as one of them arrives; -1 with errno on failure.
    static int openDescriptor();
};

}  // namespace orvane::agent
