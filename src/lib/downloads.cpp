// Placeholder until the download handler lands: let every download go on.
#include "lib/handlers.h"

namespace zembu {

bool download_requested(download::Downloads&, platform::Page, const url::Url&,
                        const std::filesystem::path&) {
  return true;
}
void download_finished(download::Downloads&, platform::Page, const url::Url&,
                       std::optional<std::filesystem::path>, bool) {}
void downloaded(const std::optional<std::filesystem::path>&) {}
void install_notification_actions() {}
std::filesystem::path download_destination(std::string_view suggested) {
  return std::filesystem::path(std::string(suggested));
}

}  // namespace zembu
