/*
 * Finds a newer release and fetches its package. `obtain` turns the configuration, the version and
 * the executable's path into an `Updater`, which the later calls read but never change. `check`
 * gets a manifest from `fetch_manifest`, compares versions, then fills an `Update` from this
 * platform's entry. `download` takes that `Update` and returns the package once its signature is
 * verified. Failures travel as `Result` errors; an empty optional in a successful `Result` means
 * no update.
 */
#include "update/check/updater.h"

#include <system_error>
#include <utility>

#include "base/format.h"
#include "update/check/manifest.h"
#include "update/check/texts.h"
#include "update/verify/signature.h"
#include "url/percent.h"

namespace zembu::update {
namespace {

constexpr std::string_view kCheckAccept = "application/json";
constexpr std::string_view kDownloadAccept = "application/octet-stream";
// A release manifest is a few hundred bytes; the package keeps the client's own limit.
// A real one is well under 64 KiB; the limit bounds what reading it costs in memory.
constexpr std::uint64_t kMaxManifest = std::uint64_t{1} << 20;  // 1 MiB
// The folders that hold the executable inside a macOS-style bundle: BUNDLE/Contents/MacOS.
constexpr std::string_view kBundleContents = "Contents";
constexpr std::string_view kBundleMacOS = "MacOS";
constexpr std::string_view kSelfExe = "/proc/self/exe";

// The bytes of the current version that are sent percent-encoded: controls, '+' (which
// opens a build part) and everything outside ASCII.
constexpr url::ByteSet kVersionSet{url::kC0ControlSet, "+"};

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty: an empty string is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// The manifest's package for this platform.
Result<PlatformEntry> entry_for(const Manifest& manifest, const Target& target, std::string& key) {
  // Without `platforms` the manifest has the flat shape, and `package` is dereferenced untested,
  // so one of the two must be set before this call.
  if (!manifest.platforms) {
    key.clear();
    return *manifest.package;
  }
  std::vector<std::string> keys = platform_keys(target);
  for (const std::string& candidate : keys) {
    auto it = manifest.platforms->find(candidate);
    if (it != manifest.platforms->end()) {
      key = candidate;
      return it->second;
    }
  }
  std::string tried = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) tried += ", ";
    tried += '"' + keys[i] + '"';
  }
  tried += ']';
  return Error{fill(texts::kNoFallbackPlatform, {tried})};
}

}  // namespace

// The architecture is the build's, not the machine's: a 32-bit x86 build on a 64-bit kernel still
// yields "i686", and so looks for "linux-i686-app".
Target this_target() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "i686";
#else
#error "unknown architecture: name it for the update platform keys"
#endif
  return Target{"linux", arch, "app"};
}

std::vector<std::string> platform_keys(const Target& target) {
  std::string os_arch = target.os + "-" + target.arch;
  return {os_arch + "-" + target.bundle_type, os_arch};
}

std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  std::filesystem::path folder = executable.parent_path();
  // Whole names only: "Backups/Contents/MacOS Apps" is no bundle's inside.
  const bool inside =
      folder.filename() == kBundleMacOS && folder.parent_path().filename() == kBundleContents;
  if (!inside) return folder;
  // "/opt/Z.app/Contents/MacOS/z" gives "/opt/Z.app". The relative "Contents/MacOS/z" leaves
  // nothing above "Contents", so it has no bundle path.
  std::filesystem::path bundle = folder.parent_path().parent_path();
  if (bundle.empty() || bundle == folder.parent_path()) return std::nullopt;
  return bundle;
}

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink(kSelfExe, error);
  if (error) return Error{os_error(error.value())};
  return path;
}

Result<Updater> obtain(UpdaterConfig config, std::string_view current_version,
                       const std::filesystem::path& executable) {
  if (config.endpoints.empty()) return Error{std::string(texts::kNoEndpoints)};
  Result<Version> current = parse_version(current_version);
  if (!current) return current.error();
  std::optional<std::filesystem::path> bundle = bundle_path(executable);
  if (!bundle) return Error{std::string(texts::kNoBundlePath)};

  // `config` is moved from here, so the lines below must read `updater.config` instead.
  Updater updater{std::move(config), std::move(*current), this_target(), std::move(*bundle), {}};
  updater.settings.https_only = !updater.config.dangerous_insecure_transport_protocol;
  updater.settings.accept_invalid_certs = updater.config.dangerous_accept_invalid_certs;
  updater.settings.accept_invalid_hostnames = updater.config.dangerous_accept_invalid_hostnames;
  return updater;
}

Result<url::Url> endpoint_url(const url::Url& endpoint, const Version& current,
                              const Target& target) {
  std::string version;
  // A version "1.2.0+5" goes out as "1.2.0%2B5", since servers commonly read a bare '+' in a query
  // as a space.
  url::append_encoded(version, to_string(current), kVersionSet);
  // Both spellings are listed because a parsed address can hold the braces encoded or plain. The
  // pairs are views into `version` and `target`, so `version` must be filled before this table is
  // built.
  const std::pair<std::string_view, std::string_view> kPlaceholders[] = {
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target.os},
      {"%7B%7Barch%7D%7D", target.arch},
      {"%7B%7Bbundle_type%7D%7D", target.bundle_type},
      {"{{current_version}}", version},
      {"{{target}}", target.os},
      {"{{arch}}", target.arch},
      {"{{bundle_type}}", target.bundle_type},
  };
  std::string text = endpoint.href();
  for (const auto& [placeholder, value] : kPlaceholders) replace_all(text, placeholder, value);
  return url::parse(text);
}

Result<std::optional<Manifest>> fetch_manifest(const Updater& updater) {
  // The latest failure that let the loop go on; a later one overwrites it. It is reported if no
  // endpoint settles the check.
  std::optional<Error> remembered;
  for (const url::Url& endpoint : updater.config.endpoints) {
    Result<url::Url> address = endpoint_url(endpoint, updater.current, updater.target);
    if (!address) return address.error();
    http::Settings settings = updater.settings;
    settings.total_seconds = updater.manifest_seconds;
    Result<http::Response, http::Failure> response =
        http::get(address->href(), kCheckAccept, settings, {}, kMaxManifest);
    if (!response) {
      // Only an endpoint that gave no answer, or stalled, is passed over; a client that cannot
      // be set up, or an answer whose body cannot be read, ends the check.
      // A body of an answer outside 2xx is not read at all.
      const http::Failure& failure = response.error();
      // Must come before the next test, which would end the whole check: a 404 whose body fails to
      // arrive just moves on to the next endpoint, with no error remembered.
      if (failure.stage == http::Stage::Body && !success(failure.status)) continue;
      if (failure.stage != http::Stage::Request && !failure.stalled) return Error{failure.message};
      remembered = Error{failure.message};
      continue;
    }
    // 204 lies within 2xx, so it is tested first; otherwise its missing body would go to the JSON
    // reader. The remaining endpoints are not asked.
    if (response->status == 204) return std::optional<Manifest>();
    if (!success(response->status)) continue;
    Result<Json> json = read_json(response->body.view());
    // Text that is not JSON ends the check at once, whereas JSON that `read_manifest` rejects lets
    // the next endpoint try.
    if (!json) return json.error();
    Result<Manifest> read = read_manifest(*json);
    if (!read) {
      remembered = read.error();
      continue;
    }
    return std::optional<Manifest>(std::move(*read));
  }
  if (remembered) return *remembered;
  return Error{std::string(texts::kNoValidRelease)};
}

Result<std::optional<Update>> check(const Updater& updater) {
  Result<std::optional<Manifest>> fetched = fetch_manifest(updater);
  if (!fetched) return fetched.error();
  if (!*fetched) return std::optional<Update>();
  std::optional<Manifest>& manifest = *fetched;

  // Compared before the platform is looked up, so a manifest that offers no update and lacks this
  // platform gives an empty result rather than an error.
  if (!is_update(manifest->version, updater.current, updater.config.allow_downgrades)) {
    return std::optional<Update>();
  }
  Update update;
  Result<PlatformEntry> entry = entry_for(*manifest, updater.target, update.platform_key);
  if (!entry) return entry.error();
  update.version = to_string(manifest->version);
  update.notes = std::move(manifest->notes);
  update.pub_date = std::move(manifest->pub_date);
  update.download_url = std::move(entry->url);
  update.signature = std::move(entry->signature);
  return std::optional<Update>(std::move(update));
}

Result<Bytes> download(const Updater& updater, const Update& update, const http::ChunkFn& on_chunk,
                       const std::function<void()>& on_done) {
  http::Settings settings = updater.settings;
  settings.total_seconds = updater.package_floor_seconds;
  settings.total_bytes_per_second = updater.package_bytes_per_second;
  Result<http::Response, http::Failure> response =
      http::get(update.download_url, kDownloadAccept, settings, on_chunk);
  if (!response) return Error{response.error().message};
  if (!success(response->status)) {
    std::string status = std::to_string(response->status);
    if (std::string reason = http::reason_phrase(response->status); !reason.empty()) {
      status += ' ' + reason;
    }
    return Error{fill(texts::kDownloadStatus, {status})};
  }
  // Tells that the transfer is complete, not that the package is accepted: the verification can
  // still fail after this call.
  if (on_done) on_done();
  Result<void> verified =
      verify_package(trusted_keys(updater.config), update.signature, response->body.span(),
                     update.version, updater.config.require_signed_version, now());
  if (!verified) return verified.error();
  // The explicit move is needed: `body` is a member of the response, not a local variable, so a
  // plain return would ask for a copy of the whole package.
  return std::move(response->body);
}

}  // namespace zembu::update
