/*
 * Turns copied or dropped file lists into local paths, opens those files under strict checks, and
 * builds the script that hands them to a page as a paste or drop event. The list readers split
 * text into lines and pass each URI through one decoder, which yields a path or nothing. Opening
 * ends in a descriptor with the name, size and time of the very file that was checked. The script
 * fetches each file by its position in the delivery, so the order of entries, the index in an
 * address and the base address in the script's data must agree.
 */
#include "page_files/page_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace zembu::page_files {
namespace {

// Both constants must stay in lower case: the comparison that ignores case folds the text it is
// given, but not the prefix.
constexpr std::string_view kFilePrefix = "file://";
constexpr std::string_view kLocalHost = "localhost";

// The value of one hexadecimal digit in either case, or -1 for any other character. Callers test
// for a negative result, also just to check that a character is a digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds ASCII letters by hand, so the locale has no influence. `prefix` must already be in lower
// case, or it can never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The lines of `text`, each without its CR LF or LF.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text` and are valid only as long as its storage is.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A last line without a line break still counts, while a final line break adds no empty line:
    // "a\r\nb" gives "a" and "b", and "a\n" gives only "a".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The result can be shorter than the input: blank lines, "#" comment lines and URIs that name no
// local file are dropped without an error, and the rest keep their order.
std::vector<std::string> paths_of(const std::vector<std::string_view>& uris) {
  std::vector<std::string> paths;
  for (std::string_view uri : uris) {
    if (uri.empty() || uri.front() == '#') continue;
    if (auto path = file_uri_path(uri)) paths.push_back(std::move(*path));
  }
  return paths;
}

// The filesystems whose files say a size that is not theirs (0, or a page's 4096) and are
// made as they are read: the kernel's and its drivers' views of the system.
bool pseudo_filesystem(int fd) {
  struct statfs fs {};
  // A filesystem that cannot be identified counts as a pseudo one, so the file is refused rather
  // than read with a size that may be wrong.
  if (::fstatfs(fd, &fs) != 0) return true;
  static constexpr unsigned long kMagics[] = {PROC_SUPER_MAGIC,
                                              SYSFS_MAGIC,
                                              DEBUGFS_MAGIC,
                                              TRACEFS_MAGIC,
                                              SECURITYFS_MAGIC,
                                              SELINUX_MAGIC,
                                              SMACK_MAGIC,
                                              CGROUP_SUPER_MAGIC,
                                              CGROUP2_SUPER_MAGIC,
                                              BPF_FS_MAGIC,
                                              0x62656570 /* configfs */,
                                              PSTOREFS_MAGIC,
                                              EFIVARFS_MAGIC,
                                              BINFMTFS_MAGIC,
                                              0x65735543 /* fusectl */,
                                              NSFS_MAGIC,
                                              ANON_INODE_FS_MAGIC};
  for (unsigned long magic : kMagics) {
    // The type of `f_type` differs between architectures and can be signed, so both sides are
    // compared as unsigned long.
    if (static_cast<unsigned long>(fs.f_type) == magic) return true;
  }
  return false;
}

// Drops what is below a millisecond: 1 s and 500,999,999 ns give 1500. Times before 1970 work too,
// as the nanoseconds always count forward: -1 s and 500,000,000 ns give -500.
std::int64_t milliseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

std::optional<std::string> file_uri_path(std::string_view uri) {
  if (!starts_with_ignoring_case(uri, kFilePrefix)) return std::nullopt;
  uri.remove_prefix(kFilePrefix.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && !starts_with_ignoring_case(host, kLocalHost)) return std::nullopt;
  // Completes the prefix test above into an equality: "localhost.example" starts with the right
  // text but is longer, so it is refused here.
  if (!host.empty() && host.size() != kLocalHost.size()) return std::nullopt;
  std::string_view encoded = uri.substr(slash);
  // A query or fragment is no part of a file's path.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Two characters must follow the percent sign. In "/a%4" the sign is at 2 and the size is 4,
      // so 2 + 2 reaches the end and the whole URI is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int high = hex_value(encoded[i + 1]);
      const int low = hex_value(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      // Steps over both digits, so decoded text is not decoded again: "%2541" becomes "%41", not
      // "A".
      i += 2;
    }
    // A zero byte, raw or from "%00", would end the path early once it is passed on as a C string,
    // and a different file would be opened.
    if (c == '\0') return std::nullopt;
    path += c;
  }
  return path;
}

std::vector<std::string> uri_list_paths(std::string_view text) {
  return paths_of(lines(text));
}

std::vector<std::string> gnome_copied_paths(std::string_view text) {
  std::vector<std::string_view> all = lines(text);
  // The first line must be the bare verb, otherwise the text is not such a list and gives nothing.
  // The verb is then dropped, so callers cannot tell a cut from a copy.
  if (all.empty() || (all.front() != "copy" && all.front() != "cut")) return {};
  all.erase(all.begin());
  return paths_of(all);
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // After the trimming, "/a/b/" gives "b" and a name without a slash is returned whole. "/" keeps
  // its slash and so gives an empty name.
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Checks the path before opening it and the descriptor afterwards, because the path can come to
// mean another file in between. Every later fact (type, size, time) is taken from the descriptor,
// not from the path.
Result<File> open_file(const std::string& path) {
  struct stat before {};
  // lstat does not follow a link in the last component, so the link itself is seen and can be
  // refused.
  if (::lstat(path.c_str(), &before) != 0) return Error{os_error(errno)};
  if (S_ISLNK(before.st_mode)) return Error{std::string(kLink)};
  // A device or a FIFO is never opened: opening one can block or act on the device.
  if (!S_ISREG(before.st_mode)) return Error{std::string(kNotRegular)};
  // The flags cover a path that was replaced since the lstat: O_NOFOLLOW fails on a new link,
  // O_NONBLOCK keeps a new FIFO from blocking the open, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // ELOOP is how O_NOFOLLOW reports a link, so the caller gets the same text as from the check
    // before the open.
    if (errno == ELOOP) return Error{std::string(kLink)};
    return Error{os_error(errno)};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Error{os_error(errno)};
  // Device and inode together identify a file; if either differs, the open reached something other
  // than what lstat saw.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    return Error{std::string(kNotRegular)};
  }
  // Must come before the size is used: on these filesystems st_size does not tell how much a read
  // will return.
  if (pseudo_filesystem(fd.get())) return Error{std::string(kSizeUnknown)};
  if (static_cast<std::uint64_t>(opened.st_size) > kMaxFileSize) {
    return Error{std::string(kTooLarge)};
  }
  // O_NONBLOCK was needed only for the open, so the descriptor is handed on without it. A failure
  // here is ignored, since the flag has no effect on reading a regular file.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  File file;
  file.fd = std::move(fd);
  file.name = base_name(path);
  file.size = static_cast<std::uint64_t>(opened.st_size);
  file.modified_ms = milliseconds(opened.st_mtim);
  return file;
}

// Splits a URI list in two: other addresses are returned, each ended by CR LF, and the paths of
// file URIs are appended to `removed`, which may be null. Comments and blank lines are lost, so a
// list of files alone gives an empty string.
std::string without_files(std::string_view text, std::vector<std::string>* removed) {
  std::string kept;
  for (std::string_view line : lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    // Tests for "file:" without the slashes, which is wider than what file_uri_path accepts:
    // "file:/x" or a URI with a foreign host is still taken out of the text, but adds no path.
    if (starts_with_ignoring_case(line, "file:")) {
      if (removed) {
        if (auto path = file_uri_path(line)) removed->push_back(std::move(*path));
      }
      continue;
    }
    kept.append(line);
    kept.append("\r\n");
  }
  return kept;
}

// An exact comparison that respects case, so a type with parameters after it does not match.
// "text/uri-list" is not among these types and gives false.
bool file_list_type(std::string_view mime_type) {
  // GNOME's, MATE's and KDE's lists of copied files, Qt's and the portal's.
  static constexpr std::string_view kTypes[] = {
      "x-special/gnome-copied-files",       "x-special/mate-copied-files",
      "x-special/nautilus-clipboard",       "application/x-kde4-urilist",
      "application/x-kde-cutselection",     "application/vnd.portal.files",
      "application/vnd.portal.filetransfer"};
  for (std::string_view type : kTypes) {
    if (mime_type == type) return true;
  }
  return false;
}

// The counterpart of parse_address, which reads back the token and index when the token is made of
// hexadecimal digits. The index is the file's position in the delivery, counted from 0.
std::string file_address(std::string_view token, std::size_t index) {
  return std::string(kScheme) + "://" + std::string(token) + "/" + std::to_string(index);
}

// Accepts only the exact form that file_address writes: the scheme in the same case, a token of
// one or more hexadecimal digits, a slash and a decimal index.
std::optional<Address> parse_address(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + "://";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  uri.remove_prefix(prefix.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  Address address;
  address.token = std::string(uri.substr(0, slash));
  for (char c : address.token) {
    if (hex_value(c) < 0) return std::nullopt;
  }
  const std::string_view index = uri.substr(slash + 1);
  // Each index has a single spelling: "0" is accepted, while "07" and "00" are not.
  if (index.empty() || (index.size() > 1 && index.front() == '0')) return std::nullopt;
  // from_chars reports a number too large for the index as an error, and stops at the first
  // character that is no digit. The check of `end` therefore refuses "3/x" and "3?q" instead of
  // reading them as 3.
  const auto [end, error] =
      std::from_chars(index.data(), index.data() + index.size(), address.index);
  if (error != std::errc() || end != index.data() + index.size()) return std::nullopt;
  return address;
}

namespace {

// Runs in an isolated world of the main frame: `d` is the delivery. Files are fetched one
// after the other, so that no two large files are read at once.
constexpr std::string_view kScript = R"js((async (d) => {
  if (location.origin !== d.origin) return;
  const files = [];
  for (let i = 0; i < d.files.length; ++i) {
    const response = await fetch(d.base + i, {cache: 'no-store'});
    if (!response.ok) return;
    const f = d.files[i];
    files.push(new File([await response.blob()], f.name,
                        {type: f.type, lastModified: f.lastModified}));
  }
  if (location.origin !== d.origin) return;
  // A frame of the web origin takes the files as its top document would (a rich editor in
  // a frame of its own); a frame of another origin, or sandboxed, takes none, and neither
  // does the top document for it.
  let doc = document;
  let x = d.x;
  let y = d.y;
  const inside = (frame) => {
    if (frame.localName !== 'iframe' && frame.localName !== 'frame') return doc;
    if (frame.hasAttribute('sandbox')) return null;
    let inner = null;
    try {
      inner = frame.contentDocument;
      if (!inner || !inner.defaultView || inner.defaultView.location.origin !== d.origin) {
        return null;
      }
    } catch (e) {
      return null;
    }
    return inner;
  };
  const transfer = new DataTransfer();
  for (const file of files) transfer.items.add(file);
  if (d.kind === 'paste') {
    let target = document.activeElement || document.body;
    for (let next = target && inside(target); next !== doc; next = target && inside(target)) {
      if (!next) return;
      doc = next;
      target = doc.activeElement || doc.body;
    }
    if (!target) return;
    target.dispatchEvent(new ClipboardEvent('paste', {
      bubbles: true, cancelable: true, composed: true, clipboardData: transfer}));
    return;
  }
  let target = document.elementFromPoint(x, y) || document.body;
  for (let next = target && inside(target); next !== doc; next = target && inside(target)) {
    if (!next) return;
    // The point in the frame's own coordinates: past its border and padding.
    const box = target.getBoundingClientRect();
    const style = doc.defaultView.getComputedStyle(target);
    x -= box.left + target.clientLeft + (parseFloat(style.paddingLeft) || 0);
    y -= box.top + target.clientTop + (parseFloat(style.paddingTop) || 0);
    doc = next;
    target = doc.elementFromPoint(x, y) || doc.body;
  }
  if (!target) return;
  const view = doc === document ? window : doc.defaultView;
  const Input = doc === document ? HTMLInputElement : view.HTMLInputElement;
  transfer.effectAllowed = 'all';
  const fire = (type) => {
    const event = new DragEvent(type, {
      bubbles: true, cancelable: type !== 'dragleave', composed: true, view,
      clientX: x, clientY: y, screenX: d.x + screenX, screenY: d.y + screenY,
      dataTransfer: transfer});
    target.dispatchEvent(event);
    return event;
  };
  const fileInput = target instanceof Input && target.type === 'file' &&
                    !target.disabled;
  fire('dragenter');
  if (!fire('dragover').defaultPrevented && !fileInput) {
    fire('dragleave');
    return;
  }
  transfer.dropEffect = 'copy';
  if (fire('drop').defaultPrevented || !fileInput) return;
  if (target.multiple || transfer.files.length <= 1) {
    target.files = transfer.files;
  } else {
    const first = new DataTransfer();
    first.items.add(transfer.files[0]);
    target.files = first.files;
  }
  target.dispatchEvent(new Event('input', {bubbles: true, composed: true}));
  target.dispatchEvent(new Event('change', {bubbles: true}));
}))js";

}  // namespace

// Appends the delivery as the argument of the script's function expression, so the text runs as
// soon as it is evaluated. The script dispatches nothing when the document's origin is not the
// delivery's or when a fetch fails.
std::string delivery_script(const Delivery& delivery) {
  nlohmann::json files = nlohmann::json::array();
  for (const Entry& entry : delivery.entries) {
    // The order must be kept: the script fetches file i from the base address plus i and gives it
    // the name, type and time of entry i.
    files.push_back(
        {{"name", entry.name}, {"type", entry.type}, {"lastModified", entry.last_modified}});
  }
  // The keys are the names the script reads from `d`, so a change here needs the same change
  // there. `base` ends in a slash, and with the index added it equals what file_address returns.
  // The coordinates matter only for a drop; a paste goes to the focused element.
  const nlohmann::json data = {
      {"kind", delivery.kind == Kind::paste ? "paste" : "drop"},
      {"origin", delivery.origin},
      {"base", std::string(kScheme) + "://" + delivery.token + "/"},
      {"x", delivery.x},
      {"y", delivery.y},
      {"files", files},
  };
  // ASCII only: no line separator or other character ends the script's literal early, and
  // a name that is not UTF-8 has its bad bytes replaced.
  return std::string(kScript) + "(" +
         data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");\n";
}

}  // namespace zembu::page_files
