/*
 * Passes the arguments to rtpsimMain and returns its result as exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return rtpsim::rtpsimMain(argc, argv);
}
