/*
 * Detects a GPU by the file names in a folder, without opening any device.
 */
#include "platform/linux/gpu.h"

#include <system_error>

namespace zembu::platform::linux_desktop {

bool has_gpu(const std::filesystem::path& folder) {
  std::error_code error;
  // With `error` passed, a missing folder yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace zembu::platform::linux_desktop
