// zembu-release manifest: the release manifest (latest.json) that the update host serves,
// checked as publish checks it: a signature the app accepts, a URL the app fetches, and a
// version that follows the one announced.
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
#include "steps.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/signature.h"
#include "update/verify/texts.h"
#include "update/verify/version.h"
#include "url/url.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

// Builds the manifest text for one platform's package and puts it in place of the old manifest
// once the checks have passed. The manifest already at the output path decides how: an older
// version is replaced outright, the same version is merged so that its other platforms stay, and a
// newer one stops the command. The new signature file and the copied entries share one signature
// check. Failures travel up as Result errors, and the output file is created last, so a failed
// check leaves the old manifest as it was.
constexpr std::string_view kNotADate = "not an RFC 3339 date and time (2024-05-01T12:00:00Z): {}";
constexpr std::string_view kPlainHttp =
    "{}: not https; apps refuse a package on plain http unless their configuration sets "
    "dangerousInsecureTransportProtocol (pass --allow-http for such apps)";
constexpr std::string_view kNotHttp = "{}: neither https nor http";
constexpr std::string_view kNotNewer =
    "{} announces version {}, and {} is not newer: no app would install it; publish a newer "
    "version";
constexpr std::string_view kSamePlatform =
    "{} already announces version {} for {}: a published release is never replaced; publish a "
    "newer version";
constexpr std::string_view kEveryPlatform =
    "{} announces version {} for every platform (no `platforms`): publish a newer version";
constexpr std::string_view kManifestUnreadable =
    "{}: cannot tell which version it announces ({}); move it away to publish into this folder";
constexpr std::string_view kUntrustedSignature =
    "{}: the app {} does not trust the key that made this signature; every app would refuse "
    "the release. Sign with a key named in its updater's pubkey or pubkeys";
constexpr std::string_view kNoVersion =
    "{}: the signature does not name the version it was signed for; sign it with "
    "`zembu-release sign`, which names it";
constexpr std::string_view kOtherVersion = "{}: signed for version {}, not {}";

// The signature file must be a minisign signature by a key the app trusts, its trusted
// comment must name this version, and it must not have expired: every app checks the same
// once it has the package.
Result<void> check_signature(std::string_view text, const fs::path& path, std::string_view version,
                             const App& app) {
  Result<update::minisign::Signature> signature = update::minisign::parse_signature(text);
  if (!signature) return Error{path.string() + ": not a minisign signature file"};
  // Stays empty when the app lists no keys, so that case ends in the same error as a list in which
  // no key has the signature's id.
  std::optional<Result<std::string>> comment;
  for (std::string_view pubkey : app.trusted_keys()) {
    Result<std::string> key_text = update::base64::decode(pubkey);
    if (!key_text) return Error{"the app's updater key: " + key_text.error().message};
    Result<update::minisign::PublicKey> key = update::minisign::parse_public_key(*key_text);
    if (!key) return Error{"the app's updater key: " + key.error().message};
    comment = update::minisign::verify_trusted_comment(*key, *signature);
    // Only a key id mismatch moves on to the next key; success or another error is final. For keys
    // A and B and a signature made with B, A gives the mismatch and B the result. The test
    // compares message text, so the verifier has to report a mismatch with exactly
    // kMinisignKeyIdMismatch.
    if (comment->ok() || comment->error().message != update::texts::kMinisignKeyIdMismatch) break;
  }
  if (!comment ||
      (!*comment && comment->error().message == update::texts::kMinisignKeyIdMismatch)) {
    return Error{fill(kUntrustedSignature, {path.string(), app.identifier})};
  }
  if (!*comment) return Error{fill("{}: {}", {path.string(), comment->error().message})};
  // The version and the expiry are read only after the signature over the comment has been
  // verified; until then they are just text in a file.
  std::optional<std::string_view> signed_version =
      update::comment_field(comment->value(), update::kVersionField);
  if (!signed_version) return Error{fill(kNoVersion, {path.string()})};
  if (*signed_version != version) {
    return Error{fill(kOtherVersion, {path.string(), *signed_version, version})};
  }
  if (auto fresh = update::check_expiry(comment->value(), update::now()); !fresh) {
    return Error{fill("{}: {}", {path.string(), fresh.error().message})};
  }
  return {};
}

// An address the app fetches: https, or http when the app allows it.
Result<void> check_package_url(std::string_view url, std::string_view shown, bool allow_http) {
  Result<url::Url> parsed = url::parse(url);
  if (!parsed) return Error{fill("{}: {}", {shown, parsed.error().message})};
  // A string can parse as a URL and still name no server to fetch from: `data:,x` has an opaque
  // path and no host.
  if (parsed->opaque_path || !parsed->host)
    return Error{fill("{}: not a URL with a host", {shown})};
  // Plain http is tested first so that its error can name the flag that permits it. With
  // allow_http set, http passes this line and the next; a scheme such as ftp fails the next either
  // way.
  if (parsed->scheme == "http" && !allow_http) return Error{fill(kPlainHttp, {shown})};
  if (parsed->scheme != "https" && parsed->scheme != "http") return Error{fill(kNotHttp, {shown})};
  return {};
}

// Another platform's entry of the same release, which the new manifest keeps: every app
// that reads it checks its address and its signature, so it passes the same checks as this
// platform's (a key the app trusts, this version, not expired) before it is published again.
// Its package is not at hand, so the signature is checked as far as it can be without it.
Result<void> check_copied_entry(std::string_view where, std::string_view key,
                                const update::PlatformEntry& entry, const ManifestInput& input,
                                const App& app) {
  const std::string shown = fill("{}, platform {}", {where, key});
  if (auto url = check_package_url(entry.url, fill("{}: {}", {shown, entry.url}), input.allow_http);
      !url) {
    return url.error();
  }
  // The manifest holds the whole signature file in base64, as manifest_text writes it, so one
  // decoding gives back the text that check_signature parses.
  Result<std::string> text = update::base64::decode(entry.signature);
  if (!text) return Error{fill("{}: not a minisign signature file", {shown})};
  // The label goes where a file path is expected: check_signature only prints it in errors and
  // opens nothing.
  return check_signature(*text, fs::path(shown), input.version, app);
}

std::string now_rfc3339() {
  return update::format_utc_time(update::now());
}

// The platform keys the app tries for this build's packages: either one present means the
// release is there for this platform.
bool has_this_platform(const update::Manifest& manifest) {
  if (!manifest.platforms) return false;
  const std::string key(kPlatformKey);
  return manifest.platforms->count(key) || manifest.platforms->count(key + "-app");
}

}  // namespace

// Joins base and name with exactly one slash and checks the result: a base ending in `/r//` and
// the name `a.tar.gz` end in `/r/a.tar.gz`. The name is appended as it is, without
// percent-encoding.
Result<std::string> package_url(std::string_view base, std::string_view name, bool allow_http) {
  const std::string shown = "base URL " + std::string(base);
  // Behind a `?` or `#` the name would join the query or fragment: `/r?x` would become
  // `/r?x/a.tar.gz`, a request for `/r`.
  if (base.find_first_of("?#") != std::string_view::npos) {
    return Error{fill("{}: a query or fragment cannot precede the package name", {shown})};
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = std::string(base) + "/" + std::string(name);
  if (auto checked = check_package_url(url, shown, allow_http); !checked) return checked.error();
  return url;
}

// Gives an empty optional when nothing is at the path, and an error when something is there but
// cannot be understood. The second must not pass for a first release, since the version it
// announces could then be neither compared nor kept.
Result<std::optional<Announced>> read_announced(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and fails at the
  // read below. A path whose status cannot be read for lack of permission is not taken for a
  // missing one either.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    return std::optional<Announced>();  // the folder's first release
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return Error{fill(kManifestUnreadable, {path.string(), "it cannot be read"})};
  Result<update::Json> json = update::read_json(text.str());
  if (!json) return Error{fill(kManifestUnreadable, {path.string(), json.error().message})};
  Result<update::Manifest> manifest = update::read_manifest(*json);
  if (!manifest) return Error{fill(kManifestUnreadable, {path.string(), manifest.error().message})};
  return std::optional<Announced>(Announced{path.string(), std::move(*manifest)});
}

// Decides by version order, then by platform. With 1.4.0 announced, 1.5.0 passes and 1.3.0 is
// refused; 1.4.0 passes only if the manifest lists platforms and this one is not among them.
Result<void> check_follows(const Announced& announced, std::string_view version) {
  Result<update::Version> next = update::parse_version(version);
  if (!next) return next.error();
  const std::string current = update::to_string(announced.manifest.version);
  const int order = update::compare(*next, announced.manifest.version);
  if (order > 0) return {};
  if (order == 0 && !announced.manifest.platforms) {
    return Error{fill(kEveryPlatform, {announced.where, current})};
  }
  if (order == 0 && has_this_platform(announced.manifest)) {
    return Error{fill(kSamePlatform, {announced.where, current, kPlatformKey})};
  }
  if (order == 0) return {};  // the same release, for one more platform
  return Error{fill(kNotNewer, {announced.where, current, version})};
}

// Repeats the checks on version and date that the command makes, so it does not rely on its caller
// for them. It does not refuse an older version, though: check_follows has to run first. A `base`
// of a different version adds nothing to the text.
Result<std::string> manifest_text(const ManifestInput& input, const App& app,
                                  const std::optional<Announced>& base) {
  if (!is_release_version(input.version)) return Error{fill(kNotAVersion, {input.version})};
  if (auto url = check_package_url(input.url, "package URL " + input.url, input.allow_http); !url) {
    return url.error();
  }
  if (input.pub_date && !update::is_rfc3339(*input.pub_date)) {
    return Error{fill(kNotADate, {*input.pub_date})};
  }
  Result<std::string> signature = read_signature_file(input.signature_file);
  if (!signature) return signature.error();
  if (auto checked = check_signature(*signature, input.signature_file, input.version, app);
      !checked) {
    return checked.error();
  }

  // The same release for another platform keeps what it announced, and its other packages.
  const update::Manifest* same = nullptr;
  if (base) {
    Result<update::Version> version = update::parse_version(input.version);
    if (version && update::compare(*version, base->manifest.version) == 0) same = &base->manifest;
  }
  // ordered_json writes keys in the order they are added, so the version comes first; plain
  // nlohmann::json would sort them by name.
  nlohmann::ordered_json manifest;
  manifest["version"] = input.version;
  std::optional<std::string> notes = input.notes;
  // Notes given now win over those already announced. With neither, the key is written as null,
  // not left out.
  if (!notes && same) notes = same->notes;
  manifest["notes"] = notes ? nlohmann::ordered_json(*notes) : nullptr;
  std::optional<std::string> pub_date = input.pub_date;
  if (!pub_date && same) pub_date = same->pub_date;
  manifest["pub_date"] = pub_date.value_or(now_rfc3339());
  manifest["platforms"] = nlohmann::ordered_json::object();
  if (same && same->platforms) {
    // An entry that fails its check stops the whole manifest. Leaving it out instead would
    // silently withdraw the release for that platform. The signature is copied in its base64 form,
    // so it must not be encoded again.
    for (const auto& [key, entry] : *same->platforms) {
      if (auto copied = check_copied_entry(base->where, key, entry, input, app); !copied) {
        return copied.error();
      }
      manifest["platforms"][key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
  }
  // Set after the copies, so the new entry wins if a copied one has the same key.
  manifest["platforms"][std::string(kPlatformKey)] = {
      {"url", input.url},
      {"signature", update::base64::encode(*signature)},
  };
  // dump is where nlohmann::json finds a string that is not valid UTF-8 and throws; the catch
  // turns that into a Result error like the other failures here.
  try {
    return manifest.dump(2) + "\n";
  } catch (const nlohmann::json::type_error&) {
    return Error{"the release notes are not UTF-8 text"};
  }
}

int manifest(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 0,
                                   {{"version", true},
                                    {"url", true},
                                    {"signature-file", true},
                                    {"out", true},
                                    {"notes", false},
                                    {"pub-date", false},
                                    {"allow-http", false, true},
                                    {"config", false}});
  if (!parsed) return bad_usage(parsed.error().message, kManifestUsage);
  ManifestInput input{std::string(parsed->get("version")),
                      std::string(parsed->get("url")),
                      fs::path(parsed->get("signature-file")),
                      std::nullopt,
                      std::nullopt,
                      parsed->has("allow-http")};
  if (!is_release_version(input.version)) {
    return bad_usage(fill(kNotAVersion, {input.version}), kManifestUsage);
  }
  if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
  if (auto date = parsed->find("pub-date")) {
    if (!update::is_rfc3339(*date)) return bad_usage(fill(kNotADate, {*date}), kManifestUsage);
    input.pub_date = std::string(*date);
  }
  Result<App> app = read_app(parsed->find("config"));
  if (!app) return failed(app.error().message);
  const fs::path out(parsed->get("out"));
  // The file at the output path has two parts to play: the new version must follow it, and its
  // other platforms are carried over. So it is read before the commit replaces it.
  Result<std::optional<Announced>> announced = read_announced(out);
  if (!announced) return failed(announced.error().message);
  if (*announced) {
    if (auto follows = check_follows(**announced, input.version); !follows) {
      return failed(follows.error().message);
    }
  }
  Result<std::string> text = manifest_text(input, *app, *announced);
  if (!text) return failed(text.error().message);
  Result<OutputFile> file = OutputFile::create(out);
  if (!file) return failed(file.error().message);
  if (auto written = file->write(*text); !written) return failed(written.error().message);
  // An existing file is the normal case here, and check_follows has already refused the versions
  // that must not replace it. Readers see the old manifest until this rename.
  if (auto committed = file->commit(Replace::Allowed); !committed) {
    return failed(committed.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
