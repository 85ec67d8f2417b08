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
#include "update/check/http.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

// Turns a bundle folder into a package in which the packing user, the clock and the folder's
// listing order leave no trace: names are sorted, owners are zero, permissions come from a fixed
// set and one time stamp serves all entries. The command checks the bundle, writes the archive to
// a temporary file, checks that file as a package and only then commits it under its final name.
// The archive's bytes pass through a Sink, whose flag tells write_package when the size limit
// caused a failure.
constexpr const char* kSourceDateEpoch = "SOURCE_DATE_EPOCH";
// The permissions every entry gets: readable by all, writable by the owner only.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kLinkMode = 0777;
constexpr mode_t kAnyExecute = 0111;
constexpr std::size_t kChunk = 64 * 1024;
// The largest package an app downloads; a test build may set a smaller one.
#ifdef ZEMBU_RELEASE_PACKAGE_LIMIT
constexpr std::uint64_t kPackageLimit = ZEMBU_RELEASE_PACKAGE_LIMIT;
#else
constexpr std::uint64_t kPackageLimit = update::http::kMaxBody;
#endif
constexpr std::string_view kTooLarge =
    "{}: the package is larger than {} bytes, the most an app downloads; every app would "
    "refuse it";
constexpr std::string_view kExists =
    "{} already exists: a package may already be published under this name (pass --force to "
    "replace it)";

// Where the archive writer's output goes: the package file, counted against the limit.
struct Sink {
  int fd;
  std::uint64_t written = 0;
  bool over_limit = false;
};

// Called by libarchive with blocks of compressed output, so the limit applies to the package and
// not to the bundle's own size. Returns the bytes taken, or -1 with the error set on the archive.
la_ssize_t write_to_sink(archive* a, void* data, const void* buffer, size_t length) {
  Sink& sink = *static_cast<Sink*>(data);
  // Tested before the block is written, so the file does not grow past the limit: with a limit of
  // 100 and 90 written, a block of 10 passes and one of 11 fails.
  if (sink.written + length > kPackageLimit) {
    sink.over_limit = true;
    archive_set_error(a, EFBIG, "the package is too large");
    return -1;
  }
  const char* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // write may take only part of a block, so the loop goes on from `done` until the whole block
    // is out.
    ssize_t n = ::write(sink.fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      archive_set_error(a, errno, "%s", os_error(errno).c_str());
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  sink.written += length;
  return static_cast<la_ssize_t>(length);
}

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
  // Compares component by component, so `/a/bc` is not within `/a/b`, as a comparison of text
  // prefixes would claim. A path shorter than `outer` stops the walk early and gives false.
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

Result<std::vector<Member>> list_members(const fs::path& bundle) {
  std::vector<Member> members{{std::string(kPackageTopFolder), bundle}};
  std::error_code ec;
  // By default the iterator does not enter symbolic links to folders, so a link becomes one member
  // and the contents of its target are not listed under it.
  fs::recursive_directory_iterator it(bundle, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string relative = it->path().lexically_relative(bundle).generic_string();
    members.push_back({std::string(kPackageTopFolder) + "/" + relative, it->path()});
  }
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  // The order in which a folder is listed depends on the file system; sorting removes that. A
  // folder still precedes its contents, since its name is a prefix of theirs: `a` sorts before
  // `a/b`.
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
    // The header already states `size`, so surplus bytes must not reach the archive. For a size of
    // 10, a file grown to 12 leaves here with a total of 12, and one cut to 7 ends with 7; both
    // fail the test below.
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
    // One execute bit is enough to make a program: 0744 is packed as 0755, and 0640 as 0644.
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
  // libarchive takes an entry as header, contents, finish, in that order. Folders and links have
  // no contents; a link's target is part of its header.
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
  // from_chars stops at the first character that is not a digit without reporting an error, so the
  // test of `end` is what refuses `12s`. A leading space, a negative number and a value too large
  // for 64 bits are refused too.
  if (ec != std::errc{} || end != text.data() + text.size() || seconds < 0) {
    return Error{fill("{} is not a number of seconds: {}", {kSourceDateEpoch, text})};
  }
  return seconds;
}

Result<void> check_out_of_bundle(const fs::path& bundle, const fs::path& out_folder) {
  std::error_code ec;
  fs::path root = fs::canonical(bundle, ec);
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  // Both paths are resolved through symbolic links before they are compared, or a link could hide
  // that the folder lies in the bundle. The weak form accepts an output folder that does not exist
  // yet. A package left inside the bundle would be packed along with it the next time.
  fs::path folder = fs::weakly_canonical(fs::absolute(out_folder), ec);
  if (ec) return Error{out_folder.string() + ": " + ec.message()};
  if (is_within(folder, root)) {
    return Error{out_folder.string() + ": the package cannot be written inside the bundle"};
  }
  return {};
}

// Returns a complete file that is not yet committed: the caller has to commit it, or its
// destructor deletes it.
Result<OutputFile> write_package(const fs::path& bundle, const fs::path& out, std::int64_t mtime) {
  std::error_code ec;
  fs::path root = fs::canonical(bundle, ec);
  if (ec) return Error{bundle.string() + ": " + ec.message()};
  if (!fs::is_directory(root, ec)) return Error{bundle.string() + ": not a folder"};
  // A bare name such as `a.tar.gz` has an empty parent path, so it is made absolute first.
  if (auto outside = check_out_of_bundle(bundle, fs::absolute(out).parent_path()); !outside) {
    return outside.error();
  }

  Result<std::vector<Member>> members = list_members(root);
  if (!members) return members.error();
  Result<OutputFile> file = OutputFile::create(out);
  if (!file) return file.error();

  // `file` and `sink` must be declared before the archive so that they outlive it: on an early
  // return, freeing an archive that is still open closes it, which can call write_to_sink again.
  Sink sink{file->fd()};
  ArchivePtr a(archive_write_new());
  // Restricted pax: plain ustar headers, with an extended header only where ustar cannot
  // hold a value (long paths). The gzip header carries no time stamp; the last block is
  // not padded.
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &sink, nullptr, write_to_sink, nullptr) != ARCHIVE_OK) {
    return archive_error(a.get(), out.string());
  }
  auto too_large = [&] {
    return Error{fill(kTooLarge, {out.string(), std::to_string(kPackageLimit)})};
  };
  for (const Member& member : *members) {
    if (auto written = write_member(a.get(), member, mtime); !written) {
      if (sink.over_limit) return too_large();
      return written.error();
    }
  }
  // Closing writes the end of the tar and the last compressed bytes, so the limit may be passed
  // here for the first time. The file is not a complete package before this succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    if (sink.over_limit) return too_large();
    return archive_error(a.get(), out.string());
  }
  return file;
}

int pack(std::span<const std::string_view> args) {
  Result<Args> parsed =
      parse_args(args, 2, {{"version", false}, {"config", false}, {"force", false, true}});
  if (!parsed) return bad_usage(parsed.error().message, kPackUsage);
  std::optional<std::string_view> version = parsed->find("version");
  if (version && !is_release_version(*version)) {
    return bad_usage(fill(kNotAVersion, {*version}), kPackUsage);
  }
  Result<std::int64_t> mtime = package_mtime();
  if (!mtime) return failed(mtime.error().message);
  Result<App> app = read_app(parsed->find("config"));
  if (!app) return failed(app.error().message);
  fs::path bundle(parsed->positional[0]);
  fs::path out(parsed->positional[1]);
  const Replace replace = parsed->has("force") ? Replace::Allowed : Replace::Refused;
  std::error_code ec;
  // Spares the work of packing when the name is taken. It does not settle the matter, since a file
  // can appear meanwhile; the commit with Replace::Refused does. symlink_status makes a dangling
  // link count as taken.
  if (replace == Replace::Refused &&
      fs::symlink_status(out, ec).type() != fs::file_type::not_found) {
    return failed(fill(kExists, {out.string()}));
  }
  Result<update::BundleRecord> checked = check_bundle(bundle, app->identifier, version);
  if (!checked) return failed(checked.error().message);
  warn_about_debug_info(bundle, *checked);
  Result<OutputFile> written = write_package(bundle, out, *mtime);
  if (!written) return failed(written.error().message);
  // The package is checked under its temporary name, against the version that the bundle's record
  // gave. If it fails, `written` is destroyed on return and deletes it, so nothing appears at
  // `out`.
  if (auto taken = check_package(written->temporary(), out, app->identifier, checked->version);
      !taken) {
    return failed(taken.error().message);
  }
  if (auto committed = written->commit(replace); !committed) {
    // A file that appeared since the first test gets the same message as one found then; other
    // failures keep their own.
    if (replace == Replace::Refused && fs::exists(out, ec))
      return failed(fill(kExists, {out.string()}));
    return failed(committed.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
