// Display names and page messages from arbitrary path bytes: every name is valid UTF-8, the
// encoded detail record is valid JSON that gives the names back, and replacing is idempotent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "downloads/detail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::filesystem::path path(bytes);
  namespace download = zembu::download;
  using zembu::utf8::lossy;
  download::Detail detail{7, download::DownloadState::Saved, download::name(path),
                          download::folder_name(path), download::reveal_url(7)};

  if (lossy(detail.file) != detail.file) std::abort();
  if (lossy(bytes) != lossy(lossy(bytes))) std::abort();

  // nlohmann rejects strings that are not UTF-8 and escapes that are not JSON.
  auto parsed = nlohmann::json::parse(download::encode(detail), nullptr, false);
  if (parsed.is_discarded() || parsed["file"] != detail.file ||
      parsed["folder"] != *detail.folder || parsed["id"] != 7) {
    std::abort();
  }
  return 0;
}
