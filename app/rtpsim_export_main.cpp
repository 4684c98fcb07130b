/*
 * Passes the arguments to exportMain and returns its result as exit status.
 */
#include "export/export_run.h"

int main(int argc, char** argv) {
  return rtpsim::exportMain(argc, argv);
}
