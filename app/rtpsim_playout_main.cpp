/*
 * Passes the arguments to playoutMain and returns its result as exit status.
 */
#include "playout/playout_run.h"

int main(int argc, char** argv) {
  return rtpsim::playout::playoutMain(argc, argv);
}
