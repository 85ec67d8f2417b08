// What the page is told about a download: the detail record of a `zembu:download` event,
// its JSON encoding and the script that dispatches it, and the display name of a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download.h"
#include "url/url.h"

namespace zembu::download {

enum class DownloadState { Going, Saved, Failed };

// The detail record. `folder` and `reveal` are present in the saved form only.
struct Detail {
  Id id = 0;
  DownloadState state = DownloadState::Going;
  std::string file;
  std::optional<std::string> folder;
  std::optional<std::string> reveal;

  friend bool operator==(const Detail&, const Detail&) = default;
};

// The display name of a path: its last component as text, or the whole path as text when it
// has none (empty, the root, or ending in "..").
std::string name(const std::filesystem::path& path);

// The display name of the folder that holds `path`; "" when the path has no parent.
std::string folder_name(const std::filesystem::path& path);

// "zembu-reveal:{id}".
std::string reveal_url(Id id);

// The record for a download that starts towards `destination`.
Detail going(Id id, const std::filesystem::path& destination);

// The record for a download that ended, from its URL and the registry's end record.
Detail notice(const url::Url& url, const download::End& end);

// Compact JSON, members in ascending key order, strings escaped as RFC 8259 requires.
std::string encode(const Detail& detail);

// The script that dispatches the event with `detail` on the page's window.
std::string event_script(const Detail& detail);

}  // namespace zembu::download
