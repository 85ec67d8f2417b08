// What a bundle folder must be before it is packed: every app installs only a whole bundle
// of the announced version, so a folder it would refuse is refused here, before it reaches
// every user; and what must never ship is kept out: links that lead out of the bundle and
// the release's own signing key.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
constexpr std::size_t kChunk = 64 * 1024;

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Finds a minisign secret key anywhere in a file, fed in pieces: a line that is a secret
// key's untrusted comment, or a run of base64 (whole: between bytes that are no base64) that
// decodes to a secret key's key line, wherever it stands (its own line, a JSON text, the
// middle of a program).
class SecretKeyScan {
 public:
  void feed(std::string_view bytes) {
    for (char byte : bytes) {
      if (found_) return;
      take_line(byte);
      take_run(static_cast<unsigned char>(byte));
    }
  }
  bool finish() {
    end_line();
    end_run();
    return found_;
  }

 private:
  void take_line(char byte) {
    if (byte == '\n') return end_line();
    if (line_.size() < kMaxCommentLine) line_ += byte;
  }
  void end_line() {
    std::string_view line = trim_line_end(line_);
    if (line_.size() < kMaxCommentLine && line.starts_with(kUntrustedComment)) {
      line.remove_prefix(kUntrustedComment.size());
      while (line.starts_with(' ')) line.remove_prefix(1);
      for (std::string_view comment : kSecretKeyComments) found_ = found_ || line == comment;
    }
    line_.clear();
  }
  void take_run(unsigned char c) {
    const bool padded = !run_.empty() && run_.back() == '=';
    if (is_base64_symbol(c) && !padded) return add(c);
    if (c == '=' && !run_.empty()) return add(c);
    end_run();
    if (is_base64_symbol(c)) add(c);
  }
  void add(unsigned char c) {
    if (run_.size() <= kSecretKeyLine) run_ += static_cast<char>(c);
  }
  void end_run() {
    if (run_.size() == kSecretKeyLine) {
      Result<std::string> key = update::base64::decode(run_);
      if (key && key->size() == kSecretKeyBytes) {
        using update::minisign::kAlgorithmLegacy;
        std::string_view bytes(*key);
        std::string_view algorithm(reinterpret_cast<const char*>(kAlgorithmLegacy.data()),
                                   kAlgorithmLegacy.size());
        std::string_view kdf = bytes.substr(algorithm.size(), kKdfNone.size());
        found_ = found_ || (bytes.starts_with(algorithm) && (kdf == kKdfScrypt || kdf == kKdfNone));
      }
    }
    run_.clear();
  }

  std::string line_;
  std::string run_;
  bool found_ = false;
};

// Whether the regular file `path` holds a minisign secret key, read whole.
Result<bool> holds_secret_key(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
  SecretKeyScan scan;
  std::string buffer(kChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    if (n == 0) break;
    scan.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return scan.finish();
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
      if (*secret) return Error{fill(kSecretKey, {it->path().string()})};
    }
  }
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  return whole;
}

}  // namespace zembu::release
