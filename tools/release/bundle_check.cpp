// What a bundle folder must be before it is packed: every app installs only a whole bundle
// of the announced version, so a folder it would refuse is refused here, before it reaches
// every user; and what must never ship is kept out: links that lead out of the bundle and
// the release's own signing key.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "base/format.h"
#include "fd.h"
#include "steps.h"
#include "update/install/bundle.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/version.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoRecord = "{}: not a bundle made by `cmake --install`: {}";
constexpr std::string_view kOtherVersion =
    "{}: the bundle is version {} (its {}), not {}; set the version in the configuration, "
    "build and install the bundle again";
constexpr std::string_view kRefused = "{}: every app would refuse this bundle: {}";
constexpr std::string_view kLinkOut =
    "{}: a link that leads out of the bundle (to {}); a bundle must work wherever it is unpacked";
constexpr std::string_view kSecretKey =
    "{}: a minisign secret key; the signing key never ships in a release";
constexpr std::string_view kOpenPgpSecretKey =
    "{}: an OpenPGP secret key; the repository's signing key never ships in a release";

// An armoured OpenPGP secret key (gpg --export-secret-keys --armor), anywhere in a file.
constexpr std::string_view kOpenPgpArmour = "-----BEGIN PGP PRIVATE KEY BLOCK-----";
// A binary one starts with a secret key or secret subkey packet (tags 5 and 7): its header,
// old or new format, then the key's version (3 to 6), for version 4 and later a creation time
// of four bytes and a public-key algorithm OpenPGP defines.
constexpr unsigned kSecretKeyTag = 5;
constexpr unsigned kSecretSubkeyTag = 7;
constexpr unsigned char kOpenPgpAlgorithms[] = {1, 2, 3, 16, 17, 18, 19, 22, 25, 26, 27, 28};

// A minisign secret key file: the untrusted comment line, then the base64 of the signature
// algorithm "Ed", the key derivation algorithm ("Sc" scrypt, or two zero bytes for a key
// without password), the checksum algorithm "B2", the salt (32), the scrypt limits (8 and 8)
// and the encrypted key id, secret key and checksum (8 + 64 + 32): 158 bytes, 212 characters
// of base64 with its padding.
constexpr std::string_view kKdfScrypt{"Sc", 2};
constexpr std::string_view kKdfNone{"\0\0", 2};
constexpr std::size_t kSecretKeyBytes = 158;
constexpr std::size_t kSecretKeyLine = 212;
constexpr std::string_view kUntrustedComment = "untrusted comment:";
// The untrusted comments minisign writes into secret key files.
constexpr std::string_view kSecretKeyComments[] = {"minisign encrypted secret key",
                                                   "minisign secret key"};
// Longer lines are no such comment.
constexpr std::size_t kMaxCommentLine = 128;
// Files are read in pieces, each scanned with the end of the one before: more than a key
// line or a comment line, so that one that crosses two pieces is seen whole.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kOverlap = 256;
static_assert(kOverlap > kSecretKeyLine && kOverlap > kMaxCommentLine);

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// The base64 symbols, without the padding.
constexpr std::array<bool, 256> kBase64Symbols = [] {
  std::array<bool, 256> table{};
  for (unsigned char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
    table[c] = true;
  }
  return table;
}();

// Whether `head`, the first bytes of a file, begins with an OpenPGP secret key packet.
bool is_openpgp_secret_key(std::string_view head) {
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t size = head.size();
  if (size < 2 || (b[0] & 0x80) == 0) return false;
  unsigned tag = 0;
  std::size_t body = 0;
  if (b[0] & 0x40) {  // new format: the tag, then a length of one, two or five bytes
    tag = b[0] & 0x3f;
    if (b[1] < 192) {
      body = 2;
    } else if (b[1] < 224) {
      body = 3;
    } else if (b[1] == 255) {
      body = 6;
    } else {
      return false;  // a partial length: never a key packet
    }
  } else {  // old format: the tag and the length's size in the first byte
    tag = (b[0] >> 2) & 0x0f;
    const unsigned length_type = b[0] & 0x03;
    if (length_type == 3) return false;
    body = 1 + (std::size_t{1} << length_type);
  }
  if (tag != kSecretKeyTag && tag != kSecretSubkeyTag) return false;
  if (size < body + 6) return false;
  const unsigned char version = b[body];
  if (version < 3 || version > 6) return false;
  if (version == 3) return true;
  const unsigned char algorithm = b[body + 5];
  return std::find(std::begin(kOpenPgpAlgorithms), std::end(kOpenPgpAlgorithms), algorithm) !=
         std::end(kOpenPgpAlgorithms);
}

bool is_secret_key_comment(std::string_view line) {
  line = trim_line_end(line);
  if (line.size() >= kMaxCommentLine || !line.starts_with(kUntrustedComment)) return false;
  line.remove_prefix(kUntrustedComment.size());
  while (line.starts_with(' ')) line.remove_prefix(1);
  return std::find(std::begin(kSecretKeyComments), std::end(kSecretKeyComments), line) !=
         std::end(kSecretKeyComments);
}

bool is_secret_key_line(std::string_view run) {
  if (run.size() != kSecretKeyLine) return false;
  Result<std::string> key = update::base64::decode(run);
  if (!key || key->size() != kSecretKeyBytes) return false;
  using update::minisign::kAlgorithmLegacy;
  std::string_view bytes(*key);
  std::string_view algorithm(reinterpret_cast<const char*>(kAlgorithmLegacy.data()),
                             kAlgorithmLegacy.size());
  std::string_view kdf = bytes.substr(algorithm.size(), kKdfNone.size());
  return bytes.starts_with(algorithm) && (kdf == kKdfScrypt || kdf == kKdfNone);
}

// Whether `text` holds a minisign secret key: a line that is a secret key's untrusted
// comment, or a run of base64 (whole: between bytes that are no base64) that is a secret
// key's key line, wherever it stands (its own line, a JSON text, the middle of a program).
// `text` may be a piece of a file: a line or a run that touches its start (unless it is the
// file's start) or its end (unless it is the file's end) is left to the neighbouring piece.
bool holds_secret_key(std::string_view text, bool file_start, bool file_end) {
  if (text.find(kOpenPgpArmour) != std::string_view::npos) return true;
  // Lines: each starts at the file's start or after a line end.
  std::size_t line = file_start ? 0 : text.find('\n');
  if (!file_start && line != std::string_view::npos) ++line;
  while (line != std::string_view::npos) {
    std::size_t end = text.find('\n', line);
    if (end == std::string_view::npos && !file_end) break;
    if (is_secret_key_comment(text.substr(line, end - line))) return true;
    line = end == std::string_view::npos ? end : end + 1;
  }
  // Runs of base64 symbols, with their padding.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    if (!kBase64Symbols[bytes[i]]) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < size && kBase64Symbols[bytes[i]]) ++i;
    while (i < size && bytes[i] == '=') ++i;
    const bool whole = (start > 0 || file_start) && (i < size || file_end);
    if (whole && is_secret_key_line(text.substr(start, i - start))) return true;
  }
  return false;
}

// A secret key in a stream read piece by piece: each piece is scanned with the end of the
// one before.
class KeyScan {
 public:
  void feed(std::string_view bytes) {
    if (found_) return;
    buffer_.append(bytes);
    if (holds_secret_key(buffer_, first_, false)) found_ = true;
    const std::size_t kept = std::min(buffer_.size(), kOverlap);
    first_ = first_ && kept == buffer_.size();  // the kept bytes still begin the stream
    buffer_.erase(0, buffer_.size() - kept);
  }
  // At the stream's end: whether it held a key.
  bool finish() { return found_ || holds_secret_key(buffer_, first_, true); }

 private:
  std::string buffer_;
  bool first_ = true;
  bool found_ = false;
};

// A key written as it is, or as UTF-16 text of either byte order: every other byte of
// UTF-16 (from the first byte or the second) is the text's ASCII, the zero bytes between
// them drop out.
class TextScan {
 public:
  void feed(std::string_view bytes) {
    plain_.feed(bytes);
    std::string halves[2];
    for (std::string& half : halves) half.reserve(bytes.size() / 2 + 1);
    for (const char c : bytes) halves[offset_++ & 1].push_back(c);
    even_.feed(halves[0]);
    odd_.feed(halves[1]);
  }
  bool finish() {
    // Each is finished, whatever the others found.
    const bool plain = plain_.finish();
    const bool even = even_.finish();
    const bool odd = odd_.finish();
    return plain || even || odd;
  }

 private:
  KeyScan plain_, even_, odd_;
  std::uint64_t offset_ = 0;  // of the next byte in the stream
};

// Compressed files are read unpacked too, up to this much of each (a key in a .gz copy, or
// in a compressed tar archive, whose members are stored as they are).
constexpr std::uint64_t kMaxUnpacked = std::uint64_t{1} << 30;
constexpr std::string_view kTooLargeUnpacked =
    "{}: a compressed file of more than 1 GiB unpacked, which cannot be searched for a "
    "minisign secret key";

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Whether `path` is a file compressed in a way libarchive reads (gzip, bzip2, xz, zstd,
// ...) that holds a secret key unpacked; false for a file that is not compressed, or whose
// compression is damaged past what was read.
Result<bool> compressed_secret_key(const fs::path& path) {
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) return Error{fill("{}: {}", {path.string(), os_error(ENOMEM)})};
  archive_read_support_filter_all(a.get());
  archive_read_support_format_raw(a.get());
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
  struct archive_entry* entry = nullptr;
  if (archive_read_open_fd(a.get(), fd.get(), kChunk) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) != ARCHIVE_OK ||
      archive_filter_code(a.get(), 0) == ARCHIVE_FILTER_NONE) {
    return false;
  }
  TextScan scan;
  std::string buffer(kChunk, '\0');
  std::uint64_t unpacked = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
    if (n <= 0) break;  // the end, or damage: what was read has been searched
    unpacked += static_cast<std::uint64_t>(n);
    if (unpacked > kMaxUnpacked) return Error{fill(kTooLargeUnpacked, {path.string()})};
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (unpacked == static_cast<std::uint64_t>(n) && is_openpgp_secret_key(piece)) return true;
    scan.feed(piece);
  }
  return scan.finish();
}

// Whether the regular file `path` holds a minisign secret key, read whole: as it is, as
// UTF-16, and unpacked when it is compressed.
Result<bool> holds_secret_key(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
  TextScan scan;
  std::string buffer(kChunk, '\0');
  bool first = true;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    if (n == 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (first && is_openpgp_secret_key(piece)) return true;
    first = false;
    scan.feed(piece);
  }
  if (scan.finish()) return true;
  return compressed_secret_key(path);
}

// For the message, once a file was found to hold a secret key: whether it is an OpenPGP
// one, armoured or binary, in the file as it is.
bool is_openpgp_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return is_openpgp_secret_key(text) || text.find(kOpenPgpArmour) != std::string::npos;
}

// True when `target`, read from the folder `folder` (relative to the bundle's root), stays in
// the bundle by its text alone: relative, and never climbing above the root.
bool stays_inside(const fs::path& folder, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  std::ptrdiff_t depth = std::distance(folder.begin(), folder.end());
  for (const fs::path& part : target) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// True when `inner` is `outer` or lies below it (both absolute and normal).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

// The link `link` in the bundle `root` (canonical) leads somewhere in the bundle, by its
// text and where it resolves on this machine.
Result<void> check_link(const fs::path& root, const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return Error{fill("{}: {}", {link.string(), ec.message()})};
  fs::path folder = link.parent_path().lexically_relative(root);
  if (folder == ".") folder.clear();
  bool inside = stays_inside(folder, target);
  if (inside) {
    fs::path resolved = fs::weakly_canonical(link, ec);
    inside = !ec && is_within(resolved, root);
  }
  if (!inside) return Error{fill(kLinkOut, {link.string(), target.string()})};
  return {};
}

bool same_version(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Result<update::Version> left = update::parse_version(a);
  Result<update::Version> right = update::parse_version(b);
  return left && right && *left == *right;
}

}  // namespace

Result<update::BundleRecord> check_bundle(const fs::path& bundle, std::string_view identifier,
                                          std::optional<std::string_view> version) {
  std::error_code ec;
  fs::path root = fs::canonical(bundle, ec);
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Error{fill("{}: {}", {bundle.string(), os_error(errno)})};

  Result<update::BundleRecord> record = update::read_bundle_record(folder.get());
  if (!record) return Error{fill(kNoRecord, {bundle.string(), record.error().message})};
  if (version && !same_version(record->version, *version)) {
    return Error{
        fill(kOtherVersion, {bundle.string(), record->version, update::kBundleRecord, *version})};
  }
  // What every app checks once it has extracted the package: the record, that it lists
  // everything, the program and the swap helper.
  Result<update::BundleRecord> whole =
      update::check_new_bundle(folder.get(), identifier, record->version);
  if (!whole) return Error{fill(kRefused, {bundle.string(), whole.error().message})};

  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      if (Result<void> link = check_link(root, it->path()); !link) return link.error();
    } else if (fs::is_regular_file(status)) {
      Result<bool> secret = holds_secret_key(it->path());
      if (!secret) return secret.error();
      if (*secret) {
        std::string_view kind = is_openpgp_file(it->path()) ? kOpenPgpSecretKey : kSecretKey;
        return Error{fill(kind, {it->path().string()})};
      }
    }
  }
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  return whole;
}

}  // namespace zembu::release
