#include "live/stop_signals.h"

#include <signal.h>

namespace rtpsim {

volatile std::sig_atomic_t stopSignal = 0;

namespace {

extern "C" void onStopSignal(int sig) {
  if (stopSignal == 0) {
    stopSignal = sig;
  }
}

}  // namespace

void catchStopSignals(std::initializer_list<int> signals) {
  for (const int sig : signals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace rtpsim
