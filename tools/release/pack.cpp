// zembu-release pack: the bundle folder as a reproducible gzip tar, through libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "fd.h"
#include "release_version.h"
#include "steps.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSourceDateEpoch = "SOURCE_DATE_EPOCH";
// The permissions every entry gets: readable by all, writable by the owner only.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kLinkMode = 0777;
constexpr mode_t kAnyExecute = 0111;
constexpr std::size_t kChunk = 64 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

struct Member {
  std::string name;  // the path inside the archive
  fs::path source;
};

Error path_error(const fs::path& path, int error) {
  return Error{path.string() + ": " + os_error(error)};
}

Error archive_error(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return Error{what + ": " + (text ? text : "the archive writer failed")};
}

// True when `inner` is `outer` or lies below it (both absolute and normal).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

Result<std::vector<Member>> list_members(const fs::path& bundle) {
  std::vector<Member> members{{std::string(kPackageTopFolder), bundle}};
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string relative = it->path().lexically_relative(bundle).generic_string();
    members.push_back({std::string(kPackageTopFolder) + "/" + relative, it->path()});
  }
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  return members;
}

Result<void> write_contents(archive* a, const Member& member, std::int64_t size) {
  Fd fd(::open(member.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return path_error(member.source, errno);
  std::vector<char> buffer(kChunk);
  std::int64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path_error(member.source, errno);
    if (n == 0) break;
    total += n;
    if (total > size) break;
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n) {
      return archive_error(a, member.name);
    }
  }
  if (total != size) return Error{member.source.string() + ": changed while it was packed"};
  return {};
}

Result<void> write_member(archive* a, const Member& member, std::int64_t mtime) {
  struct stat st {};
  if (::lstat(member.source.c_str(), &st) != 0) return path_error(member.source, errno);
  EntryPtr entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), member.name.c_str());
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  archive_entry_set_mtime(entry.get(), mtime, 0);
  std::string target;
  if (S_ISREG(st.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), (st.st_mode & kAnyExecute) ? kProgramMode : kFileMode);
    archive_entry_set_size(entry.get(), st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), kFolderMode);
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = fs::read_symlink(member.source, ec).string();
    if (ec) return Error{member.source.string() + ": " + ec.message()};
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), kLinkMode);
    archive_entry_set_symlink(entry.get(), target.c_str());
  } else {
    return Error{member.source.string() +
                 ": not a regular file, folder or symbolic link; a bundle holds only those"};
  }
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return archive_error(a, member.name);
  if (S_ISREG(st.st_mode)) {
    if (auto written = write_contents(a, member, st.st_size); !written) return written;
  }
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return archive_error(a, member.name);
  return {};
}

}  // namespace

std::string package_name(std::string_view version) {
  return std::string(kPackageTopFolder) + "-" + std::string(version) + "-" +
         std::string(kPlatformKey) + ".tar.gz";
}

Result<std::int64_t> package_mtime() {
  const char* value = std::getenv(kSourceDateEpoch);
  if (!value || !*value) return std::int64_t{0};
  std::string_view text(value);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc{} || end != text.data() + text.size() || seconds < 0) {
    return Error{fill("{} is not a number of seconds: {}", {kSourceDateEpoch, text})};
  }
  return seconds;
}

Result<void> write_package(const fs::path& bundle, const fs::path& out, std::int64_t mtime,
                           Replace replace) {
  std::error_code ec;
  fs::path root = fs::canonical(bundle, ec);
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  if (!fs::is_directory(root, ec)) return Error{bundle.string() + ": not a folder"};
  // A package written inside the bundle would pack its own partial self.
  fs::path out_folder = fs::weakly_canonical(fs::absolute(out).parent_path(), ec);
  if (ec) return Error{out.string() + ": " + ec.message()};
  if (is_within(out_folder, root)) {
    return Error{out.string() + ": the package cannot be written inside the bundle"};
  }

  Result<std::vector<Member>> members = list_members(root);
  if (!members) return members.error();
  Result<OutputFile> file = OutputFile::create(out);
  if (!file) return file.error();

  ArchivePtr a(archive_write_new());
  // Restricted pax: plain ustar headers, with an extended header only where ustar cannot
  // hold a value (long paths). The gzip header carries no time stamp.
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_open_fd(a.get(), file->fd()) != ARCHIVE_OK) {
    return archive_error(a.get(), out.string());
  }
  for (const Member& member : *members) {
    if (auto written = write_member(a.get(), member, mtime); !written) return written;
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return archive_error(a.get(), out.string());
  return file->commit(replace);
}

int pack(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 2, {{"version", false}});
  if (!parsed) return bad_usage(parsed.error().message, kPackUsage);
  std::optional<std::string_view> version = parsed->find("version");
  if (version && !is_release_version(*version)) {
    return bad_usage(fill(kNotAVersion, {*version}), kPackUsage);
  }
  Result<std::int64_t> mtime = package_mtime();
  if (!mtime) return failed(mtime.error().message);
  fs::path bundle(parsed->positional[0]);
  fs::path out(parsed->positional[1]);
  Result<update::BundleRecord> checked = check_bundle(bundle, app_identifier(), version);
  if (!checked) return failed(checked.error().message);
  warn_about_debug_info(bundle, *checked);
  if (auto written = write_package(bundle, out, *mtime, Replace::Allowed); !written) {
    return failed(written.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
