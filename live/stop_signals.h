// Ending a live run on a signal: the handler only sets a flag, which the
// run looks at between datagrams, so that it can finish the datagram in
// hand, complete its outputs and print its summary. Waits end when a
// handler runs (no SA_RESTART).
#pragma once

#include <signal.h>

#include <csignal>

namespace rtpsim {

// Set to the number of the first stop signal that came; 0 before.
extern volatile std::sig_atomic_t stopSignal;

// Makes a hang-up, an interrupt and a termination request (SIGHUP, SIGINT,
// SIGTERM) set stopSignal instead of ending the process; one ignored when
// the program started (a background job of a shell ignores SIGINT, nohup
// SIGHUP) stays ignored, as it would for any program. From then on they are
// blocked, except while a wait runs with the returned signal mask: one that
// comes between the run's look at the flag and the start of its wait stays
// pending and ends the wait at once.
sigset_t catchStopSignals();

}  // namespace rtpsim
