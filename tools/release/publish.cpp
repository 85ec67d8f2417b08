// zembu-release publish: pack, sign and describe a release in a folder that is copied as
// it is to the update host. Every file is written under a temporary name and renamed into
// place only once all three are complete and checked.
#include <cstdio>
#include <string>
#include <system_error>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "release_version.h"
#include "steps.h"
#include "update/check/updater.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestName = "latest.json";
constexpr std::string_view kRepositoryFolder = "apt";
constexpr std::string_view kAlreadyPublished =
    "{} already exists: a published package is never replaced; publish a new version";
constexpr std::string_view kLiveUnreadable =
    "cannot read the release manifest the app's update endpoint {} serves: {}; only the first "
    "release on a new download host is published without --against-live";
// The version the live manifest is asked for: the oldest app, to which every release is new.
constexpr std::string_view kOldestVersion = "0.0.0";

bool is_present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// "362144 bytes (0.36 MB)"
std::string size_text(std::uintmax_t bytes) {
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.2f", static_cast<double>(bytes) / 1e6);
  return fill("{} bytes ({} MB)", {std::to_string(bytes), megabytes});
}

// What the app's update endpoint serves now, read by the app's own check code: what every
// installed app sees. Nothing when it answers 204.
Result<std::optional<Announced>> read_live(const App& app, std::string_view cafile) {
  std::string where = "(none configured)";
  if (!app.config.endpoints.empty()) where = app.config.endpoints.front().href();
  Result<fs::path> executable = update::current_executable();
  if (!executable) return executable.error();
  Result<update::Updater> updater = update::obtain(app.config, kOldestVersion, *executable);
  if (!updater) return Error{fill(kLiveUnreadable, {where, updater.error().message})};
  updater->settings.extra_ca_file = std::string(cafile);
  Result<std::optional<update::Manifest>> live = update::fetch_manifest(*updater);
  if (!live) return Error{fill(kLiveUnreadable, {where, one_line(live.error().message)})};
  if (!*live) return std::optional<Announced>();
  return std::optional<Announced>(Announced{"the update endpoint " + where, std::move(**live)});
}

// The announced release the new manifest builds on: the folder's or the live one, when it is
// the same version (another platform's), else none.
std::optional<Announced> same_release(std::optional<Announced> local, std::optional<Announced> live,
                                      std::string_view version) {
  Result<update::Version> next = update::parse_version(version);
  for (std::optional<Announced>* announced : {&local, &live}) {
    if (*announced && next && update::compare(*next, (*announced)->manifest.version) == 0) {
      return std::move(*announced);
    }
  }
  return std::nullopt;
}

// Removes what a failed publish put in place, so that the version can be published again.
class Unfinished {
 public:
  Unfinished() = default;
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  ~Unfinished() {
    if (done_) return;
    std::error_code ec;
    for (const fs::path& path : paths_) fs::remove(path, ec);
  }
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  void done() { done_ = true; }

 private:
  std::vector<fs::path> paths_;
  bool done_ = false;
};

}  // namespace

int publish(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 1,
                                   {{"version", true},
                                    {"base-url", true},
                                    {"secret-key", true},
                                    {"out", true},
                                    {"notes", false},
                                    {"allow-http", false, true},
                                    {"expires", false},
                                    {"against-live", false, true},
                                    {"cafile", false},
                                    {"apt-key", false},
                                    {"apt-keyring", false},
                                    {"maintainer", false},
                                    {"config", false}});
  if (!parsed) return bad_usage(parsed.error().message, kPublishUsage);
  const bool with_apt = parsed->has("apt-key");
  for (std::string_view option : {"maintainer", "apt-keyring"}) {
    if (parsed->has(option) && !with_apt) {
      return bad_usage(fill("--{} is for --apt-key", {option}), kPublishUsage);
    }
  }
  std::string version(parsed->get("version"));
  if (!is_release_version(version)) return bad_usage(fill(kNotAVersion, {version}), kPublishUsage);
  std::string name = package_name(version);
  Result<std::string> url = package_url(parsed->get("base-url"), name, parsed->has("allow-http"));
  if (!url) return bad_usage(url.error().message, kPublishUsage);
  Result<std::optional<update::UnixTime>> expires = expiry_of(parsed->find("expires"));
  if (!expires) return bad_usage(expires.error().message, kPublishUsage);
  if (parsed->has("cafile") && !parsed->has("against-live")) {
    return bad_usage("--cafile is for --against-live", kPublishUsage);
  }

  fs::path bundle(parsed->positional[0]);
  fs::path secret_key(parsed->get("secret-key"));
  fs::path out(parsed->get("out"));
  fs::path package = out / name;
  fs::path signature = out / (name + std::string(kSignatureSuffix));
  fs::path manifest = out / kManifestName;
  fs::path repository = out / kRepositoryFolder;
  std::string deb = deb_name(version);
  std::string source_url;
  std::string maintainer;
  if (with_apt) {
    Result<std::string> source = apt_source_url(parsed->get("base-url"), parsed->has("allow-http"));
    if (!source) return bad_usage(source.error().message, kPublishUsage);
    source_url = std::move(*source);
    Result<std::string> named = maintainer_of(parsed->find("maintainer"));
    if (!named) return bad_usage(named.error().message, kPublishUsage);
    maintainer = std::move(*named);
  }

  // Everything that can be checked before anything is made.
  Result<App> app = read_app(parsed->find("config"));
  if (!app) return failed(app.error().message);
  Result<std::int64_t> mtime = package_mtime();
  if (!mtime) return failed(mtime.error().message);
  if (auto readable = check_secret_key(secret_key); !readable) {
    return failed(readable.error().message);
  }
  Result<update::BundleRecord> checked = check_bundle(bundle, app->identifier, version);
  if (!checked) return failed(checked.error().message);
  if (auto outside = check_out_of_bundle(bundle, out); !outside) {
    return failed(outside.error().message);
  }
  warn_about_debug_info(bundle, *checked);
  for (const fs::path& path : {package, signature, repository / pool_path(deb)}) {
    if (is_present(path)) return failed(fill(kAlreadyPublished, {path.string()}));
  }
  std::optional<AptKey> apt_key;
  if (with_apt) {
    Result<AptKey> key = AptKey::import(fs::path(parsed->get("apt-key")));
    if (!key) return failed(key.error().message);
    apt_key.emplace(std::move(*key));
  }
  Result<std::optional<Announced>> local = read_announced(manifest);
  if (!local) return failed(local.error().message);
  if (*local) {
    if (auto follows = check_follows(**local, version); !follows) {
      return failed(follows.error().message);
    }
  }
  std::optional<Announced> live;
  if (parsed->has("against-live")) {
    Result<std::optional<Announced>> read = read_live(*app, parsed->find("cafile").value_or(""));
    if (!read) return failed(read.error().message);
    live = std::move(*read);
    if (live) {
      if (auto follows = check_follows(*live, version); !follows) {
        return failed(follows.error().message);
      }
    }
  }
  std::optional<Announced> base = same_release(std::move(*local), std::move(live), version);

  // The three files, each under a temporary name until all three are complete.
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return failed(out.string() + ": " + ec.message());
  Result<OutputFile> package_file = write_package(bundle, package, *mtime);
  if (!package_file) return failed(package_file.error().message);
  if (auto taken = check_package(package_file->temporary(), package, app->identifier, version);
      !taken) {
    return failed(taken.error().message);
  }
  Result<OutputFile> signature_file = sign_package(
      {package_file->temporary(), name, signature, secret_key, version, *expires}, *app);
  if (!signature_file) return failed(signature_file.error().message);
  ManifestInput input{version,      *url,         signature_file->temporary(),
                      std::nullopt, std::nullopt, parsed->has("allow-http")};
  if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
  Result<std::string> text = manifest_text(input, *app, base);
  if (!text) return failed(text.error().message);
  Result<OutputFile> manifest_file = OutputFile::create(manifest);
  if (!manifest_file) return failed(manifest_file.error().message);
  if (auto written = manifest_file->write(*text); !written) return failed(written.error().message);

  // The Debian package of the same bundle, and the repository with it, in a scratch folder.
  std::optional<ScratchFolder> staged_repository;
  std::optional<ScratchFolder> deb_folder;
  if (apt_key) {
    Result<ScratchFolder> scratch = ScratchFolder::make("zembu-publish-");
    if (!scratch) return failed(scratch.error().message);
    deb_folder.emplace(std::move(*scratch));
    fs::path keyring = deb_folder->path() / "keyring.pgp";
    if (auto given = parsed->find("apt-keyring")) {
      // Checked below: the repository's signature must verify with it.
      std::error_code copied;
      fs::copy_file(fs::path(*given), keyring, copied);
      if (copied) return failed(fill("--apt-keyring {}: {}", {*given, copied.message()}));
    } else if (auto exported = apt_key->export_public(keyring); !exported) {
      return failed(exported.error().message);
    }
    DebInput input{bundle, version, source_url, keyring, maintainer, std::nullopt, *mtime};
    if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
    Result<OutputFile> deb_file = build_deb(input, *app, deb_folder->path() / deb);
    if (!deb_file) return failed(deb_file.error().message);
    Result<ScratchFolder> staged =
        stage_repository(repository, deb_file->temporary(), deb, *apt_key, keyring);
    if (!staged) return failed(staged.error().message);
    staged_repository.emplace(std::move(*staged));
  }

  // In the order of the upload: the package, its signature, then the manifest. The package
  // is renamed into place only if none appeared meanwhile; from then on a failure removes
  // what was put in place.
  // The repository goes in place before the manifest, and back if the manifest fails.
  Unfinished unfinished;
  for (auto [file, replace] : {std::pair{&*package_file, Replace::Refused},
                               std::pair{&*signature_file, Replace::Refused}}) {
    if (auto committed = file->commit(replace); !committed) {
      return failed(committed.error().message);
    }
    unfinished.add(file->destination());
  }
  if (staged_repository) {
    if (auto committed = commit_repository(*staged_repository, repository); !committed) {
      return failed(committed.error().message);
    }
  }
  if (auto committed = manifest_file->commit(Replace::Allowed); !committed) {
    if (staged_repository && !staged_repository->path().empty()) {
      (void)commit_repository(*staged_repository, repository);
    } else if (staged_repository) {
      std::error_code removed;
      fs::remove_all(repository, removed);
    }
    return failed(committed.error().message);
  }
  unfinished.done();
  for (const fs::path& path : {package, signature, manifest}) {
    std::printf("%s\n", path.c_str());
  }
  if (staged_repository) std::printf("%s\n", (repository / pool_path(deb)).c_str());
  // Every user downloads the package: its size is worth a look at each release.
  std::uintmax_t size = fs::file_size(package, ec);
  if (!ec) std::printf("package size: %s\n", size_text(size).c_str());
  return kDone;
}

}  // namespace zembu::release
