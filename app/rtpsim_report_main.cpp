/*
 * Passes the arguments to reportMain and returns its result as exit status.
 */
#include "report/report_run.h"

int main(int argc, char** argv) {
  return rtpsim::report::reportMain(argc, argv);
}
