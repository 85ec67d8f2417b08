// zembu-swap FROM TO: exchanges the two paths in one step (renameat2 with RENAME_EXCHANGE)
// and prints "swapped" (status 0) or "failed" (status 1). The administrator-rights step of
// the update runs it as root.
#include <fcntl.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc == 3 && renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) {
    puts("swapped");
    return 0;
  }
  puts("failed");
  return 1;
}
