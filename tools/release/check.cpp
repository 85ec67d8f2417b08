// zembu-release check: the app's own check, download and verification, run from the shell.
#include "commands.h"

namespace zembu::release {

int check(std::span<const std::string_view>) {
  return kFailed;
}

}  // namespace zembu::release
