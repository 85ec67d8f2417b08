/*
 * Turns a download's id, state and path into a record, and the record into a script for the page.
 * `going` and `notice` fill a Detail; `event_script` puts the JSON from `encode` between two fixed
 * texts. Paths are split as raw bytes by `components`, and `name` and `folder_name` pass the
 * chosen part through `utf8::lossy`. That happens before encoding because `encode` escapes
 * characters but does not repair UTF-8.
 */
#include "downloads/detail.h"

#include <vector>

#include "base/utf8.h"
#include "downloads/texts.h"

namespace zembu::download {
namespace {

constexpr std::string_view kStateGoing = "going";
constexpr std::string_view kStateSaved = "saved";
constexpr std::string_view kStateFailed = "failed";

// A path component, as a view into the path's bytes. Empty components and "." after the
// first position are not components; "." leads a relative path only.
struct Component {
  enum Kind { Root, Current, Up, Normal } kind;
  std::string_view bytes;
  std::size_t end;  // offset just past the component in the path
};

// The views point into `path`, so its bytes must outlive the result. "/a//b/." gives the root, "a"
// and "b", with `end` 5 for "b".
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Component::Root, path.substr(0, 1), 1});
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == ".") {
      if (i == 0) out.push_back({Component::Current, part, j});
    } else if (part == "..") {
      out.push_back({Component::Up, part, j});
    } else if (!part.empty()) {
      out.push_back({Component::Normal, part, j});
    }
    i = j + 1;
  }
  return out;
}

std::string_view state_text(DownloadState state) {
  // Without a default case a compiler can warn about a state that is not handled; Failed takes the
  // return below.
  switch (state) {
    case DownloadState::Going:
      return kStateGoing;
    case DownloadState::Saved:
      return kStateSaved;
    case DownloadState::Failed:
      break;
  }
  return kStateFailed;
}

void append_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : value) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[(c >> 4) & 0xF]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_member(std::string& out, std::string_view key, std::string_view value) {
  // `out` already holds the opening brace, so a size of 1 means that this is the first member and
  // needs no comma.
  if (out.size() > 1) out.push_back(',');
  append_string(out, key);
  out.push_back(':');
  append_string(out, value);
}

}  // namespace

std::string name(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  auto parts = components(bytes);
  if (!parts.empty() && parts.back().kind == Component::Normal)
    return utf8::lossy(parts.back().bytes);
  return utf8::lossy(bytes);
}

std::string folder_name(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  auto parts = components(bytes);
  if (parts.empty() || parts.back().kind == Component::Root) return "";  // no parent
  // Without its last component the list describes the parent: "/home/u/f.txt" leaves "u" at the
  // back, while a bare "f.txt" leaves nothing.
  parts.pop_back();
  if (parts.empty()) return "";  // the parent is the empty path
  if (parts.back().kind == Component::Normal) return utf8::lossy(parts.back().bytes);
  // A root, "." or ".." is not a folder's name, so the path up to that point is shown: "/f" gives
  // "/" and "a/../f" gives "a/..".
  return utf8::lossy(std::string_view(bytes).substr(0, parts.back().end));
}

std::string reveal_url(download::Id id) {
  std::string out(download::texts::kRevealScheme);
  out.push_back(':');
  out.append(std::to_string(id));
  return out;
}

Detail going(download::Id id, const std::filesystem::path& destination) {
  return Detail{id, DownloadState::Going, name(destination), std::nullopt, std::nullopt};
}

Detail notice(const url::Url& url, const download::End& end) {
  // Starting as Failed makes both the early return and the unsaved case right without further
  // assignments.
  Detail detail{end.id, DownloadState::Failed, "", std::nullopt, std::nullopt};
  if (!end.path) {
    // With no path, the last entry of the URL's path names the file; if there is none, `file`
    // stays empty.
    if (!url.opaque_path && !url.path.empty()) detail.file = url.path.back();
    return detail;
  }
  detail.file = name(*end.path);
  // The reveal link is given only here because `Downloads::end` stores a path under the id only
  // for a saved download, and `Downloads::saved` looks it up there.
  if (end.saved) {
    detail.state = DownloadState::Saved;
    detail.folder = folder_name(*end.path);
    detail.reveal = reveal_url(end.id);
  }
  return detail;
}

std::string encode(const Detail& detail) {
  // The order of the calls is the key order, so a new member belongs at its alphabetical place. A
  // download going to "a.txt" with id 3 gives {"file":"a.txt","id":3,"state":"going"}.
  std::string out = "{";
  append_member(out, "file", detail.file);
  if (detail.folder) append_member(out, "folder", *detail.folder);
  // The id is a bare number, so it bypasses `append_member`; its comma can be fixed because "file"
  // always comes first.
  out.append(",\"id\":");
  out.append(std::to_string(detail.id));
  if (detail.reveal) append_member(out, "reveal", *detail.reveal);
  append_member(out, "state", state_text(detail.state));
  out.push_back('}');
  return out;
}

std::string event_script(const Detail& detail) {
  std::string out(download::texts::kEventScriptHead);
  // The JSON stands in the script as an object literal, so the escaping in `append_string` also
  // keeps a quote in a file name from ending the string.
  out.append(encode(detail));
  out.append(download::texts::kEventScriptTail);
  return out;
}

}  // namespace zembu::download
