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

// The refusal line of a path: the path, then why.
inline constexpr std::string_view kNotGiving = "Not giving {} to the page: {}";
// Why.
inline constexpr std::string_view kNotRegular = "not a regular file";
inline constexpr std::string_view kLink = "a symbolic link";
inline constexpr std::string_view kSizeUnknown = "the system does not say its size";
inline constexpr std::string_view kTooLarge = "larger than 512 MiB";
inline constexpr std::string_view kTooSlow = "it did not open within 5 s";
inline constexpr std::string_view kFromPage = "the page itself put it on the clipboard";

// The largest file the page gets. WebKit holds a fetched file whole in the network process
// and again in the web process while the page reads it, so a larger file is refused.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{512} << 20;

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
// changes between the check and the open is refused. So is a file of a filesystem whose
// files have no true size (/proc, /sys, debugfs and the like: /proc/self/environ says 0
// bytes and gives more), and one larger than kMaxFileSize. The error is why (kNotRegular,
// ...), without the path. It may block (a stale network mount): not on the main thread.
Result<File> open_file(const std::string& path);

// The uri-list `text` without its `file:` URIs (nor comments), as the page's own copy may
// leave the app: the URIs kept, one a line, each ended by CR LF. `removed` gets the paths of
// those taken out.
std::string without_files(std::string_view text, std::vector<std::string>* removed = nullptr);

// Whether a clipboard type is a list of files other apps (file managers, the desktop's
// portal) read: such a type the page writes never leaves the app. text/uri-list is not
// one: it leaves without its `file:` URIs (without_files).
bool file_list_type(std::string_view mime_type);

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
