// zembu-release deb: the Debian package of a release, made from the same bundle folder as
// the update package, with Debian's own tools: dpkg-shlibdeps finds the Depends line,
// dpkg-gencontrol writes the control file and dpkg-deb builds the package.
//
// What the package installs:
//   /opt/zembu/                  the bundle, its record marked as the package manager's
//   /usr/bin/zembu               a link to /opt/zembu/zembu
//   /usr/share/applications/ID.desktop, /usr/share/icons/hicolor/NxN/apps/ID.png,
//   /usr/share/metainfo/ID.metainfo.xml   from the bundle's share/ folder
//   /usr/share/doc/zembu/        copyright and changelog.gz
//   /usr/share/man/man1/zembu.1.gz
//   /usr/share/keyrings/zembu-archive-keyring.pgp   the repository's public key
//   /etc/apt/sources.list.d/zembu.sources   the repository, a conffile
//   /usr/share/lintian/overrides/zembu
// There is no maintainer script: the triggers of desktop-file-utils, gtk-update-icon-cache
// and man-db bring their caches up to date, and dpkg keeps the conffile as the administrator
// left it (an administrator installs without the source through dpkg's path-exclude).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "release_version.h"
#include "run.h"
#include "steps.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackage = "zembu";
constexpr std::string_view kInstallFolder = "/opt/zembu";
constexpr std::string_view kKeyringPath = "/usr/share/keyrings/zembu-archive-keyring.pgp";
constexpr std::string_view kSourcePath = "/etc/apt/sources.list.d/zembu.sources";

constexpr std::string_view kNoMaintainer =
    "name the package's maintainer with --maintainer \"Name <address>\" (or set DEBFULLNAME "
    "and DEBEMAIL)";
constexpr std::string_view kBadMaintainer =
    "--maintainer {}: one line, a name then an address in <>";

// The control file's source, read by dpkg-shlibdeps and dpkg-gencontrol.
constexpr std::string_view kControl =
    "Source: {}\n"
    "Section: web\n"
    "Priority: optional\n"
    "Maintainer: {}\n"
    "Rules-Requires-Root: no\n"
    "Standards-Version: 4.6.2\n"
    "\n"
    "Package: {}\n"
    "Architecture: {}\n"
    "Depends: ${shlibs:Depends}\n"
    "Description: desktop app of the {} web application\n"
    " {} desktop shows the {} web application in a native window. It saves\n"
    " downloads, announces finished ones with notifications, and is kept up to\n"
    " date by the package manager from the vendor's signed APT repository.\n";

constexpr std::string_view kChangelog =
    "{} ({}) {}; urgency=medium\n"
    "\n"
    "  * {}\n"
    "\n"
    " -- {}  {}\n";

constexpr std::string_view kCopyright =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: {}\n"
    "\n"
    "Files: *\n"
    "Copyright: {} the {} authors\n"
    "License: proprietary\n"
    " All rights reserved. The {} desktop application may be installed and used\n"
    " as its vendor permits; it may not be redistributed in modified form.\n";

constexpr std::string_view kManual =
    ".TH ZEMBU 1 \"{}\" \"{} {}\" \"User Commands\"\n"
    ".SH NAME\n"
    "zembu \\- the {} web application in its own window\n"
    ".SH SYNOPSIS\n"
    ".B zembu\n"
    ".SH DESCRIPTION\n"
    ".B zembu\n"
    "opens the {} web application in a native window. A second start brings the\n"
    "running window to the front.\n"
    ".PP\n"
    "Installed from its Debian package, it is updated by the package manager; the\n"
    "app's own updater then stands aside.\n"
    ".SH FILES\n"
    ".TP\n"
    ".I /etc/apt/sources.list.d/zembu.sources\n"
    "the APT repository the package comes from\n";

constexpr std::string_view kOverrides =
    "# A third-party add-on package: the FHS gives /opt to add-on software, and the bundle\n"
    "# there is the same folder the app's own releases install.\n"
    "zembu: dir-or-file-in-opt [opt/zembu/*]\n"
    "# The vendor's repository, added the way the package's documentation describes.\n"
    "zembu: package-installs-apt-sources [etc/apt/sources.list.d/zembu.sources]\n"
    "# The updater reads dpkg's list of this package's own files, and nothing else of dpkg's,\n"
    "# to leave a program dpkg installed to the package manager.\n"
    "zembu: uses-dpkg-database-directly [opt/zembu/zembu]\n";

constexpr std::string_view kSource =
    "# The {} APT repository, added by the zembu package. Set \"Enabled: no\" to stop\n"
    "# updates from it; the package keeps what you change here.\n"
    "Types: deb\n"
    "URIs: {}\n"
    "Suites: {}\n"
    "Components: {}\n"
    "Architectures: {}\n"
    "Signed-By: {}\n";

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string deb_architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#endif
}

Result<void> write_text(const fs::path& path, std::string_view text, mode_t mode = kFileMode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error{path.parent_path().string() + ": " + ec.message()};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return Error{"cannot write " + path.string()};
  fs::permissions(path, static_cast<fs::perms>(mode), ec);
  if (ec) return Error{path.string() + ": " + ec.message()};
  return {};
}

Result<void> copy_into(const fs::path& from, const fs::path& to, mode_t mode = kFileMode) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(to, static_cast<fs::perms>(mode), ec);
  if (ec) return Error{fill("{} to {}: {}", {from.string(), to.string(), ec.message()})};
  return {};
}

// gzip -9n: no name and no time in the header, as Debian's packages have it.
Result<void> gzip_file(const fs::path& path) {
  fs::path packed = path.string() + ".gz";
  if (auto done =
          run_program({"gzip", "-9nc", path.string()}, RunOptions{{}, packed, false, false});
      !done) {
    return done;
  }
  std::error_code ec;
  fs::remove(path, ec);
  fs::permissions(packed, static_cast<fs::perms>(kFileMode), ec);
  return {};
}

// The permissions every entry gets, as in the update package: folders 0755, files 0755
// when any execute bit is set, else 0644 (no set-uid, set-gid or sticky bit).
Result<void> normalise_modes(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, static_cast<fs::perms>(kFolderMode), ec);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    mode_t mode = 0;
    if (fs::is_directory(status)) {
      mode = kFolderMode;
    } else if (fs::is_regular_file(status)) {
      bool program = (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec)) != fs::perms::none;
      mode = program ? kProgramMode : kFileMode;
    } else {
      continue;
    }
    fs::permissions(it->path(), static_cast<fs::perms>(mode), ec);
    if (ec) break;
  }
  if (ec) return Error{root.string() + ": " + ec.message()};
  return {};
}

// The bundle's record, marked as the package manager's: the installed app's updater then
// stands aside.
Result<void> mark_record(const fs::path& bundle) {
  fs::path path = bundle / update::kBundleRecord;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json record = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || record.is_discarded() || !record.is_object()) {
    return Error{path.string() + ": not the bundle's record"};
  }
  record["packageManager"] = std::string(update::kPackageManagerDpkg);
  return write_text(path, record.dump() + "\n");
}

// "Mon, 04 Jan 2027 23:00:00 +0000", the changelog's date: SOURCE_DATE_EPOCH's, or now.
std::string changelog_date(std::int64_t mtime) {
  std::time_t when = mtime > 0 ? static_cast<std::time_t>(mtime) : std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

std::string manual_date(std::int64_t mtime) {
  std::time_t when = mtime > 0 ? static_cast<std::time_t>(mtime) : std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// The changelog's line: the release notes on one line, or a plain line without.
std::string changelog_line(const std::optional<std::string>& notes, std::string_view version) {
  std::string line;
  if (notes) {
    for (char c : *notes) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u == 0x7f) {
        if (!line.empty() && line.back() != ' ') line.push_back(' ');
      } else {
        line.push_back(c);
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  if (line.empty()) line = "Release " + std::string(version) + ".";
  return line;
}

// The files below `root`, relative, for md5sums: regular files outside DEBIAN and /etc
// (conffiles have their own sums in the control file).
Result<std::vector<std::string>> summed_files(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative == "DEBIAN" || relative == "etc") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(relative);
  }
  if (ec) return Error{root.string() + ": " + ec.message()};
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string debian_version(std::string_view version) {
  std::string out(version);
  // The pre-release begins at the first hyphen, unless that is in the build part; an upstream
  // version without a Debian revision holds no hyphen.
  std::size_t hyphen = out.find('-');
  if (hyphen != std::string::npos && hyphen < out.find('+')) out[hyphen] = '~';
  std::replace(out.begin(), out.end(), '-', '.');
  return out;
}

std::string deb_name(std::string_view version) {
  return fill("{}_{}_{}.deb", {kPackage, debian_version(version), deb_architecture()});
}

std::string deb_arch() {
  return deb_architecture();
}

Result<std::string> maintainer_of(std::optional<std::string_view> given) {
  std::string maintainer;
  if (given) {
    maintainer = std::string(*given);
  } else {
    const char* name = std::getenv("DEBFULLNAME");
    const char* address = std::getenv("DEBEMAIL");
    if (!name || !*name || !address || !*address) return Error{std::string(kNoMaintainer)};
    maintainer = fill("{} <{}>", {name, address});
  }
  std::size_t open = maintainer.find('<');
  bool one_line = maintainer.find_first_of("\n\r") == std::string::npos;
  if (!one_line || open == std::string::npos || open == 0 || !maintainer.ends_with('>')) {
    return Error{fill(kBadMaintainer, {maintainer})};
  }
  return maintainer;
}

Result<std::string> apt_source_url(std::string_view base, bool allow_http) {
  return package_url(base, "apt", allow_http);
}

Result<OutputFile> build_deb(const DebInput& input, const App& app, const fs::path& out) {
  const std::string arch = deb_architecture();
  const std::string version = debian_version(input.version);
  const std::string name = app.name.empty() ? std::string("Zembu") : app.name;
  Result<ScratchFolder> work = ScratchFolder::make("zembu-deb-");
  if (!work) return work.error();
  const fs::path debian = work->path() / "debian";
  const fs::path root = debian / kPackage;
  const fs::path bundle = root / fs::path(kInstallFolder).relative_path();

  // The bundle, as the update package holds it.
  std::error_code ec;
  fs::create_directories(bundle.parent_path(), ec);
  if (!ec)
    fs::copy(input.bundle, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
  if (ec) return Error{fill("{}: {}", {input.bundle.string(), ec.message()})};
  if (auto modes = normalise_modes(root); !modes) return modes.error();
  if (auto marked = mark_record(bundle); !marked) return marked.error();

  // The program on PATH, and the desktop's files from the bundle's share folder.
  fs::create_directories(root / "usr/bin", ec);
  if (!ec)
    fs::create_symlink(fs::path(kInstallFolder) / update::kBundleProgram,
                       root / "usr/bin" / kPackage, ec);
  if (ec) return Error{"usr/bin/zembu: " + ec.message()};
  const fs::path share = input.bundle / "share";
  const std::string desktop = app.identifier + ".desktop";
  const std::string metainfo = app.identifier + ".metainfo.xml";
  for (auto [from, to] :
       {std::pair{share / "applications" / desktop, root / "usr/share/applications" / desktop},
        std::pair{share / "metainfo" / metainfo, root / "usr/share/metainfo" / metainfo}}) {
    if (!fs::is_regular_file(from, ec)) continue;
    if (auto copied = copy_into(from, to); !copied) return copied.error();
  }
  const fs::path hicolor = share / "icons/hicolor";
  for (fs::directory_iterator it(hicolor, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path icon = it->path() / "apps" / (app.identifier + ".png");
    if (!fs::is_regular_file(icon, ec)) continue;
    fs::path to =
        root / "usr/share/icons/hicolor" / it->path().filename() / "apps" / icon.filename();
    if (auto copied = copy_into(icon, to); !copied) return copied.error();
  }

  // Debian's documentation, manual page, keyring and source.
  const fs::path doc = root / "usr/share/doc" / kPackage;
  const std::string date = changelog_date(input.mtime);
  std::string changelog =
      fill(kChangelog, {kPackage, version, kAptSuite, changelog_line(input.notes, input.version),
                        input.maintainer, date});
  const fs::path man = root / "usr/share/man/man1/zembu.1";
  for (auto [path, text] :
       {std::pair{doc / "copyright",
                  fill(kCopyright, {name, manual_date(input.mtime).substr(0, 4), name, name})},
        std::pair{doc / "changelog", changelog},
        std::pair{man, fill(kManual, {manual_date(input.mtime), name, input.version, name, name})},
        std::pair{root / "usr/share/lintian/overrides" / kPackage, std::string(kOverrides)},
        std::pair{
            root / fs::path(kSourcePath).relative_path(),
            fill(kSource, {name, input.source_url, kAptSuite, kAptComponent, arch, kKeyringPath})},
        std::pair{root / "DEBIAN/conffiles", std::string(kSourcePath) + "\n"},
        std::pair{debian / "changelog", changelog},
        std::pair{debian / "control", fill(kControl, {kPackage, input.maintainer, kPackage, arch,
                                                      name, name, name})}}) {
    if (auto written = write_text(path, text); !written) return written.error();
  }
  for (const fs::path& path : {doc / "changelog", man}) {
    if (auto packed = gzip_file(path); !packed) return packed.error();
  }
  if (auto copied = copy_into(input.keyring, root / fs::path(kKeyringPath).relative_path());
      !copied) {
    return copied.error();
  }
  if (auto modes = normalise_modes(root / "usr"); !modes) return modes.error();
  if (auto modes = normalise_modes(root / "etc"); !modes) return modes.error();
  if (auto modes = normalise_modes(root / "DEBIAN"); !modes) return modes.error();

  // Depends, the control file with its Installed-Size, the sums, then the package.
  std::vector<std::string> shlibdeps{"dpkg-shlibdeps", "-Tdebian/zembu.substvars"};
  for (std::string_view program : {update::kBundleProgram, update::kBundleSwapHelper}) {
    shlibdeps.push_back("-e" + (bundle / program).lexically_relative(work->path()).string());
  }
  if (auto found = run_program(shlibdeps, RunOptions{work->path(), {}, false, false}); !found)
    return found.error();
  if (auto made = run_program({"dpkg-gencontrol", "-p" + std::string(kPackage),
                               "-Tdebian/zembu.substvars", "-Pdebian/zembu"},
                              RunOptions{work->path(), {}, false, false});
      !made) {
    return made.error();
  }
  Result<std::vector<std::string>> files = summed_files(root);
  if (!files) return files.error();
  std::vector<std::string> md5sum{"md5sum", "--"};
  md5sum.insert(md5sum.end(), files->begin(), files->end());
  if (auto summed = run_program(md5sum, RunOptions{root, root / "DEBIAN/md5sums", false, false});
      !summed) {
    return summed.error();
  }
  fs::permissions(root / "DEBIAN/md5sums", static_cast<fs::perms>(kFileMode), ec);

  Result<OutputFile> file = OutputFile::create(out);
  if (!file) return file.error();
  if (auto built = run_program({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(),
                                file->temporary().string()},
                               RunOptions{{}, {}, true, false});
      !built) {
    return built.error();
  }
  return file;
}

int deb(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 1,
                                   {{"version", true},
                                    {"base-url", true},
                                    {"apt-key", true},
                                    {"out", true},
                                    {"maintainer", false},
                                    {"notes", false},
                                    {"allow-http", false, true},
                                    {"config", false}});
  if (!parsed) return bad_usage(parsed.error().message, kDebUsage);
  std::string version(parsed->get("version"));
  if (!is_release_version(version)) return bad_usage(fill(kNotAVersion, {version}), kDebUsage);
  Result<std::string> source = apt_source_url(parsed->get("base-url"), parsed->has("allow-http"));
  if (!source) return bad_usage(source.error().message, kDebUsage);
  Result<std::string> maintainer = maintainer_of(parsed->find("maintainer"));
  if (!maintainer) return bad_usage(maintainer.error().message, kDebUsage);
  Result<App> app = read_app(parsed->find("config"));
  if (!app) return failed(app.error().message);
  Result<std::int64_t> mtime = package_mtime();
  if (!mtime) return failed(mtime.error().message);
  fs::path bundle(parsed->positional[0]);
  Result<update::BundleRecord> checked = check_bundle(bundle, app->identifier, version);
  if (!checked) return failed(checked.error().message);
  fs::path out(parsed->get("out"));
  if (auto outside = check_out_of_bundle(bundle, out); !outside) {
    return failed(outside.error().message);
  }
  Result<AptKey> key = AptKey::import(fs::path(parsed->get("apt-key")));
  if (!key) return failed(key.error().message);
  Result<ScratchFolder> scratch = ScratchFolder::make("zembu-keyring-");
  if (!scratch) return failed(scratch.error().message);
  fs::path keyring = scratch->path() / "keyring.pgp";
  if (auto exported = key->export_public(keyring); !exported) {
    return failed(exported.error().message);
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return failed(out.string() + ": " + ec.message());
  fs::path destination = out / deb_name(version);
  DebInput input{bundle, version, *source, keyring, *maintainer, std::nullopt, *mtime};
  if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
  Result<OutputFile> file = build_deb(input, *app, destination);
  if (!file) return failed(file.error().message);
  if (auto committed = file->commit(Replace::Refused); !committed) {
    return failed(committed.error().message);
  }
  std::printf("%s\n", destination.c_str());
  return kDone;
}

}  // namespace zembu::release
