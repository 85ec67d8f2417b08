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
#include <unordered_map>
#include <vector>

namespace zembu::download {

// The downloads folder from what the system knows: the user's download directory, else
// "Downloads" in the home directory, else the current directory; none when none is known.
std::optional<std::filesystem::path> downloads_folder(
    const std::optional<std::filesystem::path>& user_download_dir,
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& current);

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The suggested name as a file name that is safe to write and reads as what it is: any
// directory part is dropped; control characters and backslashes become "_"; bidirectional
// marks are dropped; leading dots are dropped (no hidden files); a name longer than
// kMaxNameBytes is cut at a UTF-8 boundary, keeping its extension. A name that is then
// empty becomes "download".
std::string file_name(std::string_view suggested);

// "{stem} ({counter}){extension}", the name split at its first dot; the stem is shortened
// when the result would be longer than kMaxNameBytes.
std::string numbered(std::string_view file, unsigned long counter);

// The first of `file`, "file (1)", "file (2)", … in `folder` that `taken` says is free.
std::filesystem::path free_name(const std::filesystem::path& folder, std::string_view file,
                                const std::function<bool(const std::filesystem::path&)>& taken);

// Whether an entry of any kind (a dangling symbolic link too) has this path now.
bool on_disk(const std::filesystem::path& path);

// The destinations held by downloads in progress. A destination is held from `reserve`
// until the download that writes to it has ended. Downloads are known by their URL only, so
// when several downloads of one URL overlap, their destinations are released together when
// the last of them ends: a name is sometimes held a little long, never too short.
class Destinations {
 public:
  // A free destination in `folder` for the suggested name, held from now on.
  std::filesystem::path reserve(const std::filesystem::path& folder, std::string_view suggested);
  // A download of `url` writes to `destination`, which `reserve` gave.
  void start(const std::string& url, const std::filesystem::path& destination);
  // A download of `url` ended.
  void end(const std::string& url);

 private:
  struct Writing {
    std::vector<std::filesystem::path> destinations;
    std::size_t ended = 0;
  };
  std::mutex lock_;
  std::set<std::filesystem::path> held_;
  std::unordered_map<std::string, Writing> writing_;  // by URL
};

}  // namespace zembu::download
