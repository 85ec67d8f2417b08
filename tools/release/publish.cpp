// zembu-release publish: pack, sign and describe a release in a folder that is copied as
// it is to the update host.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "release_version.h"
#include "steps.h"
#include "update/check/manifest.h"
#include "update/verify/version.h"
#include "url/url.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestName = "latest.json";
constexpr std::string_view kAlreadyPublished =
    "{} already exists: a published package is never replaced; publish a new version";
constexpr std::string_view kPlainHttp =
    "base URL {}: not https; apps refuse a package on plain http unless their configuration "
    "sets dangerousInsecureTransportProtocol (pass --allow-http for such apps)";
constexpr std::string_view kNotHttp = "base URL {}: neither https nor http";
constexpr std::string_view kNotNewer =
    "{} announces version {}, and {} is not newer: no app would install it; publish a newer "
    "version";
constexpr std::string_view kManifestUnreadable =
    "{}: cannot tell which version it announces ({}); move it away to publish into this folder";

// The package URL: the base URL, then exactly one '/', then the package name. An http base
// URL only when `allow_http`.
Result<std::string> package_url(std::string_view base, std::string_view name, bool allow_http) {
  const std::string_view given = base;
  if (base.find_first_of("?#") != std::string_view::npos) {
    return Error{fill("base URL {}: a query or fragment cannot precede the package name", {base})};
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = std::string(base) + "/" + std::string(name);
  Result<url::Url> parsed = url::parse(url);
  if (!parsed) return Error{fill("base URL {}: {}", {base, parsed.error().message})};
  if (parsed->opaque_path || !parsed->host) {
    return Error{fill("base URL {}: not a URL with a host", {base})};
  }
  if (parsed->scheme == "http" && !allow_http) return Error{fill(kPlainHttp, {given})};
  if (parsed->scheme != "https" && parsed->scheme != "http") return Error{fill(kNotHttp, {given})};
  return url;
}

bool is_present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The release that the folder's manifest announces is older than `version`: apps install
// only a newer one, so an older or equal one would reach nobody (and replace the manifest
// of a newer release).
Result<void> check_newer(const fs::path& manifest, std::string_view version) {
  if (!is_present(manifest)) return {};  // the folder's first release
  std::ifstream in(manifest, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return Error{fill(kManifestUnreadable, {manifest.string(), "it cannot be read"})};
  Result<update::Json> json = update::read_json(text.str());
  if (!json) return Error{fill(kManifestUnreadable, {manifest.string(), json.error().message})};
  Result<update::Manifest> announced = update::read_manifest(*json);
  if (!announced) {
    return Error{fill(kManifestUnreadable, {manifest.string(), announced.error().message})};
  }
  Result<update::Version> next = update::parse_version(version);
  if (!next) return next.error();
  if (update::compare(*next, announced->version) <= 0) {
    return Error{
        fill(kNotNewer, {manifest.string(), update::to_string(announced->version), version})};
  }
  return {};
}

// "362144 bytes (0.36 MB)"
std::string size_text(std::uintmax_t bytes) {
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.2f", static_cast<double>(bytes) / 1e6);
  return fill("{} bytes ({} MB)", {std::to_string(bytes), megabytes});
}

// Removes what a failed publish wrote, so that the version can be published again.
class Unfinished {
 public:
  explicit Unfinished(std::vector<fs::path> paths) : paths_(std::move(paths)) {}
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  ~Unfinished() {
    if (done_) return;
    std::error_code ec;
    for (const fs::path& path : paths_) fs::remove(path, ec);
  }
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
                                    {"allow-http", false, true}});
  if (!parsed) return bad_usage(parsed.error().message, kPublishUsage);
  std::string version(parsed->get("version"));
  if (!is_release_version(version)) return bad_usage(fill(kNotAVersion, {version}), kPublishUsage);
  std::string name = package_name(version);
  Result<std::string> url = package_url(parsed->get("base-url"), name, parsed->has("allow-http"));
  if (!url) return bad_usage(url.error().message, kPublishUsage);

  fs::path bundle(parsed->positional[0]);
  fs::path secret_key(parsed->get("secret-key"));
  fs::path out(parsed->get("out"));
  fs::path package = out / name;
  fs::path signature = out / (name + std::string(kSignatureSuffix));
  fs::path manifest = out / kManifestName;

  // Everything that can be checked before the package is written.
  Result<std::int64_t> mtime = package_mtime();
  if (!mtime) return failed(mtime.error().message);
  if (auto readable = check_secret_key(secret_key); !readable) {
    return failed(readable.error().message);
  }
  Result<update::BundleRecord> checked = check_bundle(bundle, app_identifier(), version);
  if (!checked) return failed(checked.error().message);
  warn_about_debug_info(bundle, *checked);
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return failed(out.string() + ": " + ec.message());
  for (const fs::path& path : {package, signature}) {
    if (is_present(path)) return failed(fill(kAlreadyPublished, {path.string()}));
  }
  if (auto newer = check_newer(manifest, version); !newer) return failed(newer.error().message);

  // The package is renamed into place only if none appeared meanwhile; from then on a
  // failure removes the package and its signature again.
  if (auto written = write_package(bundle, package, *mtime, Replace::Refused); !written) {
    return failed(written.error().message);
  }
  Unfinished unfinished({package, signature});
  if (auto signed_ = sign_package(package, secret_key, version); !signed_) {
    return failed(signed_.error().message);
  }
  ManifestInput input{version, *url, signature, std::nullopt, std::nullopt};
  if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
  if (auto written = write_manifest(input, manifest); !written) {
    return failed(written.error().message);
  }
  unfinished.done();
  for (const fs::path& path : {package, signature, manifest}) {
    std::printf("%s\n", path.c_str());
  }
  // Every user downloads the package: its size is worth a look at each release.
  std::uintmax_t size = fs::file_size(package, ec);
  if (!ec) std::printf("package size: %s\n", size_text(size).c_str());
  return kDone;
}

}  // namespace zembu::release
