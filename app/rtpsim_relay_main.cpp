/*
 * Passes the arguments to relayMain and returns its result as exit status.
 */
#include "live/relay_run.h"

int main(int argc, char** argv) {
  return rtpsim::relayMain(argc, argv);
}
