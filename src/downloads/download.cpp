#include "downloads/download.h"

namespace zembu::download {

// Each operation holds the lock from its first read to its last write and calls out to no
// other code meanwhile. The only thing that can throw is an allocation; the steps are
// ordered so that one failing leaves `kept_` as it was (a std::mutex held through a
// lock_guard is released on the way out and never left poisoned).

Id Downloads::start(const url::Url& url, const std::filesystem::path& destination) {
  std::string href = url.href();
  std::lock_guard hold(lock_);
  const Id id = kept_.last + 1;
  kept_.going.emplace(std::move(href), std::pair{id, destination});
  kept_.last = id;
  return id;
}

End Downloads::end(const url::Url& url, std::optional<std::filesystem::path> path, bool success) {
  const std::string href = url.href();
  std::lock_guard hold(lock_);
  End ended;
  // The download of this URL that was written to `path`; without a path, the latest one.
  auto going = kept_.going.end();
  const auto [first, last] = kept_.going.equal_range(href);
  for (auto it = first; it != last; ++it) {
    if (path && it->second.second == *path) {
      going = it;
      break;
    }
    if (going == kept_.going.end() || it->second.first > going->second.first) going = it;
  }
  const bool known = going != kept_.going.end();
  if (known) {
    ended.id = going->second.first;
    ended.path = path ? std::move(path) : std::optional{going->second.second};
    ended.saved = success;
  } else {
    ended.id = kept_.last + 1;
    ended.path = std::move(path);
    ended.saved = success && ended.path.has_value();
  }
  if (ended.saved) kept_.files.insert_or_assign(ended.id, *ended.path);
  if (known) {
    kept_.going.erase(going);
  } else {
    kept_.last = ended.id;
  }
  return ended;
}

std::optional<std::filesystem::path> Downloads::saved(Id id) const {
  std::lock_guard hold(lock_);
  const auto file = kept_.files.find(id);
  if (file == kept_.files.end()) return std::nullopt;
  return file->second;
}

}  // namespace zembu::download
