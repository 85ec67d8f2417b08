/*
 * Passes control to run() and makes its result the process's exit status.
 */
#include "shell/run.h"

int main() {
  return zembu::run();
}
