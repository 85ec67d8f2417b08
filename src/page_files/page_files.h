// Files that reach the page when the user drops them on it or pastes them: the lists other
// apps offer (text/uri-list, x-special/gnome-copied-files), which of their paths qualify,
// the record of each file, the addresses the page fetches the bytes from and the script
// that turns them into the page's drop or paste event. Nothing here reads a file's bytes:
// the page fetches them, once, when the drop or the paste happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace zembu::page_files {

// The app's own URI scheme that serves the files of one drop or paste.
inline constexpr std::string_view kScheme = "zembu-files";
// The isolated script world the delivery script runs in: the page's scripts never see its
// token, nor replace the functions it calls.
inline constexpr std::string_view kWorld = "zembu-files";

// The refusals of a path, "{}" being the path.
inline constexpr std::string_view kNotRegular = "Not giving {} to the page: not a regular file";
inline constexpr std::string_view kLink = "Not giving {} to the page: a symbolic link";
inline constexpr std::string_view kCannotOpen = "Not giving {} to the page: {}";

// The local path of a `file:` URI (an empty host or "localhost"), percent-decoded; none
// for any other URI, a remote host, or a path with a NUL byte.
std::optional<std::string> file_uri_path(std::string_view uri);

// The local paths of the `file:` URIs in a text/uri-list (RFC 2483: one URI a line,
// CR LF or LF, "#" comments); the other URIs are left out.
std::vector<std::string> uri_list_paths(std::string_view text);

// The local paths in GNOME's x-special/gnome-copied-files: "copy" or "cut" on the first
// line, then one URI a line. Empty when the first line is neither.
std::vector<std::string> gnome_copied_paths(std::string_view text);

// A file for the page: open for reading, its bytes not read yet.
struct File {
  UniqueFd fd;
  std::string name;  // the path's last component
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;  // the last modification, in ms since the epoch
};

// `path` opened, when it is a regular file the user can read and not a symbolic link: a
// folder, a device, a FIFO or a socket is refused without being opened, and a path that
// changes between the check and the open is refused.
Result<File> open_file(const std::string& path);

// The last component of `path` ("notes.txt" of "/home/u/notes.txt").
std::string base_name(std::string_view path);

// What the page is told of each file; its bytes come from the scheme.
struct Entry {
  std::string name;
  std::string type;  // a MIME type, "" when not known
  std::int64_t last_modified = 0;
};

enum class Kind { drop, paste };

// One delivery: the files, under `token`, to a document of `origin` (serialized), as a drop
// at (x, y) in the page's CSS pixels or as a paste at the focused element.
struct Delivery {
  Kind kind = Kind::drop;
  std::string origin;
  std::string token;
  std::vector<Entry> entries;
  double x = 0;
  double y = 0;
};

// The address of file `index` of the delivery with `token`: "zembu-files://TOKEN/INDEX".
std::string file_address(std::string_view token, std::size_t index);

struct Address {
  std::string token;
  std::size_t index = 0;
};
// The token and index of an address file_address made; none for any other text.
std::optional<Address> parse_address(std::string_view uri);

// The script that gives the page the delivery's files: in a document of the delivery's
// origin only, it fetches each file's bytes once, makes a File of each (name, type, last
// modification) in one DataTransfer, and dispatches a drop (dragenter, dragover, then drop
// if the page accepted, at the element under the point; a file input under the point that
// the page leaves alone takes the files) or a paste event at the focused element. Every text
// of the delivery is written as JSON.
std::string delivery_script(const Delivery& delivery);

}  // namespace zembu::page_files
