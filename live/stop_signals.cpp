/*
 * Records the first of three signals in a flag and keeps them blocked outside waits that use the
 * returned mask.
 */
#include "live/stop_signals.h"

namespace rtpsim {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void onStopSignal(int sig) {
  if (stopSignal == 0) {
    stopSignal = sig;
  }
}

}  // namespace

sigset_t catchStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : kStopSignals) {
    sigaddset(&stops, sig);
  }
  // Starting from the mask in force before, waits keep blocking whatever else the caller had
  // blocked.
  sigset_t waitMask;
  ::sigprocmask(SIG_BLOCK, &stops, &waitMask);
  for (const int sig : kStopSignals) {
    sigdelset(&waitMask, sig);
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  return waitMask;
}

}  // namespace rtpsim
