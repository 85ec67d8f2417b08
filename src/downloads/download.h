// The download registry: issues download ids, remembers downloads in progress by URL and
// keeps the path of every saved file for the rest of the run. Safe from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "downloads/id.h"
#include "url/url.h"

namespace zembu::download {

// What `Downloads::end` returns. When `saved` is true, `path` is present.
struct End {
  Id id = 0;
  std::optional<std::filesystem::path> path;
  bool saved = false;
};

// The state the registry's lock guards.
struct Kept {
  Id last = 0;
  // By href; two downloads of one URL may be going at once, each with its own destination.
  std::unordered_multimap<std::string, std::pair<Id, std::filesystem::path>> going;
  std::unordered_map<Id, std::filesystem::path> files;
};

class Downloads {
 public:
  Id start(const url::Url& url, const std::filesystem::path& destination);
  End end(const url::Url& url, std::optional<std::filesystem::path> path, bool success);
  std::optional<std::filesystem::path> saved(Id id) const;

 private:
  mutable std::mutex lock_;
  Kept kept_;
};

}  // namespace zembu::download
