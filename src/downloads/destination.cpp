#include "downloads/destination.h"

#include <sys/stat.h>

#include "base/utf8.h"

namespace zembu::download {
namespace {

constexpr std::string_view kDownloadsFolder = "Downloads";
constexpr std::string_view kDefaultName = "download";
constexpr char kReplaced = '_';

// The UTF-8 of the bidirectional formatting marks, which can make a name read otherwise
// than it is ("report\u202Efdp.exe" shows as "reportexe.pdf"): U+200E, U+200F,
// U+202A to U+202E and U+2066 to U+2069.
bool bidi_mark(std::string_view rest) {
  if (rest.size() < 3 || rest[0] != '\xE2') return false;
  const auto second = static_cast<unsigned char>(rest[1]);
  const auto third = static_cast<unsigned char>(rest[2]);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

// The C1 controls, U+0080 to U+009F, in UTF-8.
bool c1_control(std::string_view rest) {
  return rest.size() >= 2 && rest[0] == '\xC2' && static_cast<unsigned char>(rest[1]) <= 0x9F;
}

// Control characters and backslashes become "_"; bidirectional marks are dropped.
std::string cleaned(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const std::string_view rest = name.substr(i);
    const auto byte = static_cast<unsigned char>(rest[0]);
    if (bidi_mark(rest)) {
      i += 3;
    } else if (c1_control(rest)) {
      out.push_back(kReplaced);
      i += 2;
    } else {
      out.push_back(byte < 0x20 || byte == 0x7F || byte == '\\' ? kReplaced : rest[0]);
      i += 1;
    }
  }
  return out;
}

// `name` cut to `max` bytes at a UTF-8 boundary, keeping its extension (from the last dot)
// when the extension itself fits.
std::string fitted(std::string_view name, std::size_t max) {
  if (name.size() <= max) return std::string(name);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot >= max) {
    return std::string(utf8::head(name, max));
  }
  const std::string_view extension = name.substr(dot);
  std::string out(utf8::head(name.substr(0, dot), max - extension.size()));
  out.append(extension);
  return out;
}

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
  std::string name = cleaned(suggested);
  // No hidden file: a leading dot would make a start-up file of a shell out of a download
  // into the home folder (".bash_profile"). "." and ".." go with it.
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return std::string(kDefaultName);
  return fitted(name, kMaxNameBytes);
}

std::string numbered(std::string_view file, unsigned long counter) {
  std::size_t dot = file.find('.');
  if (dot == std::string_view::npos) dot = file.size();
  std::string_view stem = file.substr(0, dot);
  std::string_view extension = file.substr(dot);
  const std::string mark = " (" + std::to_string(counter) + ")";
  // Within the file system's limit: the stem gives way first, then the extension's start,
  // never the counter (each counter gives another name).
  if (mark.size() + extension.size() > kMaxNameBytes) {
    stem = {};
    extension = utf8::tail(extension, kMaxNameBytes - mark.size());
  } else {
    stem = utf8::head(stem, kMaxNameBytes - mark.size() - extension.size());
  }
  std::string out(stem);
  out.append(mark);
  out.append(extension);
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

}  // namespace zembu::download
