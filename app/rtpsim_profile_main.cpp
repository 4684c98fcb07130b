/*
 * Passes the arguments to rtpsimProfileMain and returns its result as exit status.
 */
#include "profilegen/profile_tool.h"

int main(int argc, char** argv) {
  return rtpsim::rtpsimProfileMain(argc, argv);
}
