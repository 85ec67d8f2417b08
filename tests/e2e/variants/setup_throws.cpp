// A test build whose setup step throws something that is not a std::exception: the
// folders the setup step asks for are defined here (so the platform's are not linked), and
// the temporary folder throws an int.
#include <filesystem>
#include <optional>

#include "platform/folders.h"

namespace zembu::platform {

std::optional<std::filesystem::path> user_download_dir() {
  return std::nullopt;
}

std::filesystem::path temporary_dir() {
  throw 42;
}

std::optional<std::filesystem::path> home_dir() {
  return std::nullopt;
}

}  // namespace zembu::platform
