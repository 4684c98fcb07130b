/*
 * Passes the arguments to playMain and returns its result as exit status.
 */
#include "live/play_run.h"

int main(int argc, char** argv) {
  return rtpsim::playMain(argc, argv);
}
