/*
 * Reads a bundle's JSON record and decides from it whether a folder may be replaced, whether an
 * extracted bundle may take its place, and who keeps a bundle up to date. The record passes
 * through a size-limited read, a parse that refuses repeated keys and a check of each field before
 * the rest uses it. Both folder checks then compare the identifier and walk the tree for entries
 * the record does not list; a new bundle must also match the version and hold a program built like
 * the running one. The folder checks work from an open descriptor and keep no state between calls,
 * while ownership is decided from a path.
 */
#include "update/install/bundle.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/read_at.h"
#include "base/unique_fd.h"
#include "update/install/texts.h"
#include "update/verify/version.h"

namespace zembu::update {
namespace {

// Lets a unique_ptr own a directory stream, so that each early return in the walk closes it.
struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// In bytes, 1048576: a record of exactly that size is still accepted.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;
constexpr const char* kSelfExe = "/proc/self/exe";
// The part of an ELF header that says what a program runs on: the identification bytes,
// then e_type and e_machine (in the file's byte order), the same in 32- and 64-bit files.
constexpr std::size_t kElfPrefix = EI_NIDENT + 4;

using Json = nlohmann::json;
using Paths = std::set<std::string, std::less<>>;

// A record path: relative, "/"-separated, without empty, "." or ".." components.
bool valid_path(std::string_view path) {
  // A JSON string can carry a NUL through an escape, but no file name can hold one.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // "share/applications" yields "share", then "applications", where no slash is left and the path
  // is accepted. A leading, doubled or trailing slash yields an empty part and is refused, as
  // "/usr" is at its first part.
  while (true) {
    std::size_t end = path.find('/');
    std::string_view part = path.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    path = path.substr(end + 1);
  }
}

Error invalid(std::string reason) {
  return Error{fill(texts::kRecordInvalid, {kBundleRecord, reason})};
}

Result<std::string> read_record_text(int bundle_fd) {
  // Without O_NONBLOCK, opening a FIFO at this name would wait for a writer; O_NOFOLLOW makes the
  // open fail when the name is a link.
  const std::string name(kBundleRecord);
  UniqueFd fd(::openat(bundle_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return Error{fill(texts::kRecordUnreadable, {kBundleRecord, os_error(errno)})};
  }
  // A folder or a FIFO can be opened for reading too. No call has failed here, so errno says
  // nothing and EINVAL is given instead.
  if (!S_ISREG(st.st_mode)) {
    return Error{fill(texts::kRecordUnreadable, {kBundleRecord, os_error(EINVAL)})};
  }
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{fill(texts::kRecordUnreadable, {kBundleRecord, os_error(errno)})};
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    // The limit counts the bytes really read, not st_size, so a file that grows during the read is
    // stopped too. The text exceeds the limit by at most one buffer before it is refused.
    if (text.size() > kRecordLimit) {
      return invalid(fill(texts::kRecordTooLarge, {std::to_string(kRecordLimit)}));
    }
  }
  return text;
}

Result<Json> parse_record(const std::string& text) {
  // Every object's keys, to refuse a key given twice (the parser would keep the last).
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> duplicate;
  // One set per open object, pushed at its start and popped at its end, so a key counts as
  // repeated only within the same object: {"a":1,"a":2} is refused, {"a":{"a":1}} is not. The
  // first repeated key is kept for the message.
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !duplicate &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      duplicate = parsed.get<std::string>();
    }
    // True keeps the parsed value; false would drop it from the result.
    return true;
  };
  // Without exceptions a syntax error gives a discarded value, which is tested before the
  // duplicate: text that breaks off after a repeated key is reported as not being JSON.
  Json json = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) return invalid(std::string(texts::kRecordNotJson));
  if (duplicate) return invalid(fill(texts::kRecordDuplicateKey, {*duplicate}));
  return json;
}

// The folder's entries that `listed` does not hold, depth first: the first one found, if
// any. `prefix` is the folder's path in the record ("" at the root).
Result<std::optional<std::string>> first_unlisted(int dir_fd, const std::string& prefix,
                                                  const Paths& listed) {
  // The stream closes its descriptor, so it gets a duplicate and the caller's stays open. A
  // duplicate shares the read position with the original, hence the rewind: a folder already read
  // to its end would otherwise look empty.
  UniqueFd own(::dup(dir_fd));
  if (!own.valid()) return Error{fill(texts::kFolderUnreadable, {prefix, os_error(errno)})};
  std::unique_ptr<DIR, DirClose> dir(::fdopendir(own.get()));
  if (!dir) return Error{fill(texts::kFolderUnreadable, {prefix, os_error(errno)})};
  // From here the stream owns the descriptor. Releasing it before fdopendir had succeeded would
  // leak it on failure.
  own.release();
  ::rewinddir(dir.get());
  std::vector<std::string> folders;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Error{fill(texts::kFolderUnreadable, {prefix, os_error(errno)})};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Only the record at the root is exempt; a file of the same name in a subfolder has to be
    // listed.
    if (prefix.empty() && name == kBundleRecord) continue;
    std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
    // The match is on the exact path, and a folder needs its own entry: listing
    // "share/applications" without "share" fails at "share".
    if (!listed.contains(path)) return std::optional<std::string>(std::move(path));
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report the type in the entry. The link itself is examined, so a
    // link to a folder is not taken for a folder and the walk does not leave the bundle.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error{fill(texts::kFolderUnreadable, {path, os_error(errno)})};
      }
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) folders.push_back(std::string(name));
  }
  // Subfolders are entered once this folder's own entries have passed. Only listed folders get
  // here, so the depth of the recursion is bounded by the record's paths. O_NOFOLLOW makes the
  // open fail if a link has replaced the folder since it was read.
  for (const std::string& name : folders) {
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    UniqueFd sub(::openat(::dirfd(dir.get()), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return Error{fill(texts::kFolderUnreadable, {path, os_error(errno)})};
    Result<std::optional<std::string>> found = first_unlisted(sub.get(), path, listed);
    if (!found || *found) return found;
  }
  return std::optional<std::string>();
}

// The record names `identifier`, and the folder holds nothing it does not list.
Result<BundleRecord> check_bundle(int bundle_fd, std::string_view identifier) {
  Result<BundleRecord> record = read_bundle_record(bundle_fd);
  if (!record) return record;
  if (record->identifier != identifier) {
    return Error{fill(texts::kOtherIdentifier, {identifier, record->identifier})};
  }
  // As a set, the paths may come in any order or repeat. The comparison goes one way: a listed
  // path that the folder lacks is not reported.
  const Paths listed(record->paths.begin(), record->paths.end());
  Result<std::optional<std::string>> unlisted = first_unlisted(bundle_fd, "", listed);
  if (!unlisted) return unlisted.error();
  if (*unlisted) return Error{fill(texts::kUnlistedEntry, {**unlisted})};
  return record;
}

// Identical texts match without being parsed; different ones match only if both parse and compare
// equal.
bool same_version(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Result<Version> left = parse_version(a);
  Result<Version> right = parse_version(b);
  return left && right && *left == *right;
}

// What an ELF file says it runs on.
struct ElfKind {
  unsigned char word_size = 0;   // EI_CLASS
  unsigned char byte_order = 0;  // EI_DATA
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

std::optional<ElfKind> elf_kind(const std::array<unsigned char, kElfPrefix>& header) {
  if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfKind kind{header[EI_CLASS], header[EI_DATA], 0, 0};
  if (kind.word_size != ELFCLASS32 && kind.word_size != ELFCLASS64) return std::nullopt;
  // Joins two bytes in the file's own order: 3E 00 in a little-endian file and 00 3E in a
  // big-endian one both give 62, EM_X86_64.
  auto half = [&](std::size_t at) -> std::uint16_t {
    if (kind.byte_order == ELFDATA2LSB) return header[at] | (header[at + 1] << 8);
    return (header[at] << 8) | header[at + 1];
  };
  // Must come before the first use of `half`, which takes any order other than little-endian as
  // big-endian.
  if (kind.byte_order != ELFDATA2LSB && kind.byte_order != ELFDATA2MSB) return std::nullopt;
  // The type is in bytes 16 and 17 and the machine in 18 and 19, the last two of the prefix.
  kind.type = half(EI_NIDENT);
  kind.machine = half(EI_NIDENT + 2);
  return kind;
}

// Reads the header prefix of the open file `fd`; false when it is shorter.
bool read_header(int fd, std::array<unsigned char, kElfPrefix>& header) {
  return read_exactly_at(fd, header.data(), header.size(), 0);
}

// For messages only, for example "64-bit x86-64" or "64-bit IBM Z, big-endian".
std::string describe(const ElfKind& kind) {
  std::string machine;
  switch (kind.machine) {
    case EM_386:
      machine = "x86";
      break;
    case EM_X86_64:
      machine = "x86-64";
      break;
    case EM_ARM:
      machine = "ARM";
      break;
    case EM_AARCH64:
      machine = "AArch64";
      break;
    case EM_RISCV:
      machine = "RISC-V";
      break;
    case EM_PPC64:
      machine = "POWER";
      break;
    case EM_S390:
      machine = "IBM Z";
      break;
    default:
      machine = "ELF machine " + std::to_string(kind.machine);
  }
  return fill("{}-bit {}{}", {kind.word_size == ELFCLASS64 ? "64" : "32", machine,
                              kind.byte_order == ELFDATA2MSB ? ", big-endian" : ""});
}

// What the running program is built for.
Result<ElfKind> this_machine() {
  // Reading the running program's own file gives what it was built for, not what the kernel runs
  // on: a 32-bit program on a 64-bit system asks for a 32-bit update.
  UniqueFd fd(::open(kSelfExe, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error{fill(texts::kSelfUnreadable, {os_error(errno)})};
  std::array<unsigned char, kElfPrefix> header;
  std::optional<ElfKind> kind;
  if (read_header(fd.get(), header)) kind = elf_kind(header);
  if (!kind) return Error{fill(texts::kSelfUnreadable, {os_error(ENOEXEC)})};
  return *kind;
}

// `zembu` in the staging folder is a regular executable ELF program for this machine.
Result<void> check_program(int staging_fd) {
  const std::string name(kBundleProgram);
  UniqueFd fd(::openat(staging_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.valid()) {
    // With O_NOFOLLOW a link at this name fails with ELOOP, which is reported as not being a file
    // rather than as missing.
    if (errno == ELOOP) return Error{fill(texts::kNewProgramNotFile, {name})};
    return Error{fill(texts::kNewProgramMissing, {name, os_error(errno)})};
  }
  if (::fstat(fd.get(), &st) != 0)
    return Error{fill(texts::kNewProgramMissing, {name, os_error(errno)})};
  if (!S_ISREG(st.st_mode)) return Error{fill(texts::kNewProgramNotFile, {name})};
  if ((st.st_mode & S_IXUSR) == 0) return Error{fill(texts::kNewProgramNotExecutable, {name})};
  std::array<unsigned char, kElfPrefix> header;
  std::optional<ElfKind> kind;
  if (read_header(fd.get(), header)) kind = elf_kind(header);
  // Position-independent executables have the type ET_DYN, so both types are accepted; object
  // files and core dumps are refused.
  if (!kind || (kind->type != ET_EXEC && kind->type != ET_DYN)) {
    return Error{fill(texts::kNewProgramNotElf, {name})};
  }
  Result<ElfKind> self = this_machine();
  if (!self) return self.error();
  if (kind->word_size != self->word_size || kind->byte_order != self->byte_order ||
      kind->machine != self->machine) {
    return Error{fill(texts::kNewProgramOtherMachine, {name, describe(*kind), describe(*self)})};
  }
  return {};
}

// The swap helper is a regular file.
Result<void> check_helper(int staging_fd) {
  const std::string name(kBundleSwapHelper);
  struct stat st;
  // Looks at the entry without opening it or following a link, so a link is refused as not being a
  // regular file.
  if (::fstatat(staging_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error{fill(texts::kNewProgramMissing, {name, os_error(errno)})};
  }
  if (!S_ISREG(st.st_mode)) return Error{fill(texts::kNewProgramNotFile, {name})};
  return {};
}

}  // namespace

// Fields other than the four read here are ignored. The first problem found ends the reading, so a
// caller gets either a complete record or an error.
Result<BundleRecord> read_bundle_record(int bundle_fd) {
  Result<std::string> text = read_record_text(bundle_fd);
  if (!text) return text.error();
  Result<Json> json = parse_record(*text);
  if (!json) return json.error();

  BundleRecord record;
  for (auto [key, out] :
       {std::pair{"identifier", &record.identifier}, std::pair{"version", &record.version}}) {
    auto it = json->find(key);
    if (it == json->end() || !it->is_string()) {
      return invalid(fill(texts::kRecordMissingText, {key}));
    }
    *out = it->get<std::string>();
  }
  // Optional: when absent the field stays empty, which bundle_owner takes as no claim by a package
  // manager. A value that is not a string makes the whole record invalid.
  if (auto manager = json->find("packageManager"); manager != json->end()) {
    if (!manager->is_string()) return invalid(fill(texts::kRecordMissingText, {"packageManager"}));
    record.package_manager = manager->get<std::string>();
  }
  auto paths = json->find("paths");
  if (paths == json->end() || !paths->is_array()) {
    return invalid(std::string(texts::kRecordMissingPaths));
  }
  for (const Json& path : *paths) {
    if (!path.is_string()) return invalid(std::string(texts::kRecordMissingPaths));
    std::string text = path.get<std::string>();
    // The walk builds its paths in this same form, so an entry written as "share/" could never
    // match the folder "share".
    if (!valid_path(text)) return invalid(fill(texts::kRecordBadPath, {text}));
    record.paths.push_back(std::move(text));
  }
  return record;
}

Result<BundleRecord> check_installed_bundle(int bundle_fd, std::string_view identifier) {
  return check_bundle(bundle_fd, identifier);
}

Result<BundleRecord> check_new_bundle(int staging_fd, std::string_view identifier,
                                      std::string_view version) {
  // Puts the reason of whichever check failed inside one common message about the new bundle.
  auto refused = [](const Error& why) {
    return Error{fill(texts::kNewBundleRefused, {why.message})};
  };
  // The whole record is checked, so that the next update can replace this bundle in turn.
  Result<BundleRecord> record = check_bundle(staging_fd, identifier);
  if (!record) return refused(record.error());
  if (!same_version(record->version, version)) {
    return refused(Error{fill(texts::kNewVersion, {record->version, version})});
  }
  if (Result<void> program = check_program(staging_fd); !program) return refused(program.error());
  if (Result<void> helper = check_helper(staging_fd); !helper) return refused(helper.error());
  return record;
}

namespace {

// Whether the dpkg file list `list` holds the line `path`.
bool lists(const std::filesystem::path& list, const std::string& path) {
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (line == path) return true;
  }
  return false;
}

}  // namespace

BundleOwner bundle_owner(const std::filesystem::path& bundle,
                         const std::filesystem::path& dpkg_info) {
  UniqueFd fd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) {
    // A failed read is not an error here: the decision passes on to dpkg's lists.
    Result<BundleRecord> record = read_bundle_record(fd.get());
    if (record && !record->package_manager.empty()) return BundleOwner::PackageManager;
  }
  // Compared as text with dpkg's lines, so `bundle` has to be spelled the way the package's file
  // list spells it.
  const std::string program = (bundle / kBundleProgram).string();
  const std::string name(kDebianPackage);
  // With the error code, a missing or unreadable dpkg folder ends the loop instead of throwing,
  // and the bundle counts as the app's.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dpkg_info, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(".list")) continue;
    // Cuts the five characters of ".list": "zembu:amd64.list" becomes "zembu:amd64" and passes by
    // its "zembu:" start, while "zembu-extra.list" is skipped.
    const std::string package = file.substr(0, file.size() - 5);
    if (package != name && !package.starts_with(name + ":")) continue;
    if (lists(it->path(), program)) return BundleOwner::PackageManager;
  }
  return BundleOwner::App;
}

}  // namespace zembu::update
