#include "downloads/destination.h"

#include <sys/stat.h>

namespace zembu {
namespace {

constexpr std::string_view kDownloadsFolder = "Downloads";
constexpr std::string_view kDefaultName = "download";

}  // namespace

std::optional<std::filesystem::path> downloads_folder(
    const std::optional<std::filesystem::path>& user_download_dir,
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& current) {
  if (user_download_dir && !user_download_dir->empty()) return user_download_dir;
  if (home && !home->empty()) return *home / kDownloadsFolder;
  if (current && !current->empty()) return current;
  return std::nullopt;
}

std::string file_name(std::string_view suggested) {
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  if (suggested.empty() || suggested == "." || suggested == "..") return std::string(kDefaultName);
  return std::string(suggested);
}

std::string numbered(std::string_view file, unsigned long counter) {
  std::size_t dot = file.find('.');
  if (dot == std::string_view::npos) dot = file.size();
  std::string out(file.substr(0, dot));
  out.append(" (");
  out.append(std::to_string(counter));
  out.push_back(')');
  out.append(file.substr(dot));
  return out;
}

std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view file,
                                const std::function<bool(const std::filesystem::path&)>& taken) {
  std::filesystem::path candidate = folder / file;
  for (unsigned long counter = 1; taken(candidate); ++counter) {
    candidate = folder / numbered(file, counter);
  }
  return candidate;
}

bool on_disk(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::filesystem::path Destinations::reserve(const std::filesystem::path& folder,
                                            std::string_view suggested) {
  std::lock_guard guard(lock_);
  auto destination = free_name(folder, file_name(suggested), [this](const auto& candidate) {
    return held_.count(candidate) > 0 || on_disk(candidate);
  });
  held_.insert(destination);
  return destination;
}

void Destinations::start(const std::string& url, const std::filesystem::path& destination) {
  std::lock_guard guard(lock_);
  writing_[url].destinations.push_back(destination);
}

void Destinations::end(const std::string& url) {
  std::lock_guard guard(lock_);
  auto found = writing_.find(url);
  if (found == writing_.end()) return;
  auto& writing = found->second;
  if (++writing.ended < writing.destinations.size()) return;
  for (const auto& destination : writing.destinations) held_.erase(destination);
  writing_.erase(found);
}

}  // namespace zembu
