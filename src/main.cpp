/*
 * Hands control to `run` and returns its result as exit status.
 */
#include "lib/run.h"

int main() {
  return zembu::run();
}
