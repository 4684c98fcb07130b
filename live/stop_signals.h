// Ending a live run on a signal: the handler only sets a flag, which the
// run looks at between datagrams, so that it can finish the datagram in
// hand, complete its outputs and print its summary. Waits end when a
// handler runs (no SA_RESTART).
#pragma once

#include <csignal>
#include <initializer_list>

namespace rtpsim {

// Set to the number of the first stop signal that came; 0 before.
extern volatile std::sig_atomic_t stopSignal;

// Makes each of `signals` set stopSignal instead of ending the process. A
// signal ignored when the program started (a background job of a script,
// nohup) stays ignored, as it would for any program.
void catchStopSignals(std::initializer_list<int> signals);

}  // namespace rtpsim
