/*
 * Uses one signal set both for blocking and for the descriptor, so the two always agree. Blocking
 * has to come first: an unblocked signal would take its usual action instead of waiting to be
 * read.
 */
#include "agent/EndingSignals.h"

#include <sys/signalfd.h>

namespace orvane::agent {

sigset_t EndingSignals::set() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void EndingSignals::block() {
    const sigset_t signals = set();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
}

int EndingSignals::openDescriptor() {
    const sigset_t signals = set();
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

}  // namespace orvane::agent
