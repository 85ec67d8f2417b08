// Where a download is written: the user's downloads folder and a free file name in it.
// Destinations of downloads still in progress are held, so two downloads that start close
// together never get the same file.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zembu {

// The downloads folder from what the system knows: the user's download directory, else
// "Downloads" in the home directory, else the current directory; none when none is known.
std::optional<std::filesystem::path> downloads_folder(
    const std::optional<std::filesystem::path>& user_download_dir,
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& current);

// The suggested name as a single file name component: any directory part is dropped, and
// a name that is then empty, "." or ".." becomes "download".
std::string file_name(std::string_view suggested);

// "{stem} ({counter}){extension}", the name split at its first dot.
std::string numbered(std::string_view file, unsigned long counter);

// The first of `file`, "file (1)", "file (2)", … in `folder` that `taken` says is free.
std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view file,
                                const std::function<bool(const std::filesystem::path&)>& taken);

// Whether an entry of any kind (a dangling symbolic link too) has this path now.
bool on_disk(const std::filesystem::path& path);

// The destinations held by downloads in progress.
class Destinations {
 public:
  // A free destination in `folder` for the suggested name, held until `release`.
  std::filesystem::path reserve(const std::filesystem::path& folder, std::string_view suggested);
  void release(const std::filesystem::path& destination);

 private:
  std::mutex lock_;
  std::set<std::filesystem::path> held_;
};

}  // namespace zembu
