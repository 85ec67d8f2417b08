// Display names and page messages from arbitrary path bytes: every name is valid UTF-8, the
// encoded detail record is valid JSON that gives the names back, and replacing is idempotent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "downloads/detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::filesystem::path path(bytes);
  zembu::Detail detail{7, zembu::DownloadState::Saved, zembu::name(path), zembu::folder_name(path),
                       zembu::reveal_url(7)};

  if (zembu::text(detail.file) != detail.file) std::abort();
  if (zembu::text(bytes) != zembu::text(zembu::text(bytes))) std::abort();

  // nlohmann rejects strings that are not UTF-8 and escapes that are not JSON.
  auto parsed = nlohmann::json::parse(zembu::encode(detail), nullptr, false);
  if (parsed.is_discarded() || parsed["file"] != detail.file ||
      parsed["folder"] != *detail.folder || parsed["id"] != 7) {
    std::abort();
  }
  return 0;
}
