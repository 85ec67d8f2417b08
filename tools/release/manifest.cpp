// zembu-release manifest: the release manifest (latest.json) that the update host serves.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli.h"
#include "commands.h"
#include "fd.h"
#include "release_version.h"
#include "steps.h"
#include "update/check/manifest.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "url/url.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

// A minisign signature file is a few hundred bytes; its trusted comment names the version.
constexpr std::string_view kVersionField = "version:";
constexpr std::size_t kMaxSignatureSize = 16 * 1024;

constexpr std::string_view kNotADate = "not an RFC 3339 date and time (2024-05-01T12:00:00Z): {}";

Result<std::string> read_signature(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{fill("{}: {}", {path.string(), os_error(errno)})};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSignatureSize) break;
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The file must be a minisign signature, and one whose trusted comment names a version must
// name this one: the app refuses a package signed for another version.
Result<void> check_signature(std::string_view text, const fs::path& path,
                             std::string_view version) {
  Result<update::minisign::Signature> signature = update::minisign::parse_signature(text);
  if (!signature) return Error{path.string() + ": not a minisign signature file"};
  for (std::string_view field : split(signature->trusted_comment, '\t')) {
    if (!field.starts_with(kVersionField)) continue;
    std::string_view signed_version = field.substr(kVersionField.size());
    if (signed_version != version) {
      return Error{
          fill("{}: signed for version {}, not {}", {path.string(), signed_version, version})};
    }
    break;
  }
  return {};
}

std::string now_rfc3339() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace

Result<void> write_manifest(const ManifestInput& input, const fs::path& out) {
  if (!is_release_version(input.version)) return Error{fill(kNotAVersion, {input.version})};
  if (auto url = url::parse(input.url); !url) {
    return Error{fill("package URL {}: {}", {input.url, url.error().message})};
  }
  if (input.pub_date && !update::is_rfc3339(*input.pub_date)) {
    return Error{fill(kNotADate, {*input.pub_date})};
  }
  Result<std::string> signature = read_signature(input.signature_file);
  if (!signature) return signature.error();
  if (auto checked = check_signature(*signature, input.signature_file, input.version); !checked) {
    return checked;
  }

  nlohmann::ordered_json manifest;
  manifest["version"] = input.version;
  manifest["notes"] = input.notes ? nlohmann::ordered_json(*input.notes) : nullptr;
  manifest["pub_date"] = input.pub_date.value_or(now_rfc3339());
  manifest["platforms"][std::string(kPlatformKey)] = {
      {"url", input.url},
      {"signature", update::base64::encode(*signature)},
  };
  std::string text;
  try {
    text = manifest.dump(2) + "\n";
  } catch (const nlohmann::json::type_error&) {
    return Error{"the release notes are not UTF-8 text"};
  }

  Result<OutputFile> file = OutputFile::create(out);
  if (!file) return file.error();
  if (auto written = file->write(text); !written) return written;
  return file->commit(Replace::Allowed);
}

int manifest(std::span<const std::string_view> args) {
  Result<Args> parsed = parse_args(args, 0,
                                   {{"version", true},
                                    {"url", true},
                                    {"signature-file", true},
                                    {"out", true},
                                    {"notes", false},
                                    {"pub-date", false}});
  if (!parsed) return bad_usage(parsed.error().message, kManifestUsage);
  ManifestInput input{std::string(parsed->get("version")), std::string(parsed->get("url")),
                      fs::path(parsed->get("signature-file")), std::nullopt, std::nullopt};
  if (!is_release_version(input.version)) {
    return bad_usage(fill(kNotAVersion, {input.version}), kManifestUsage);
  }
  if (auto notes = parsed->find("notes")) input.notes = std::string(*notes);
  if (auto date = parsed->find("pub-date")) {
    if (!update::is_rfc3339(*date)) return bad_usage(fill(kNotADate, {*date}), kManifestUsage);
    input.pub_date = std::string(*date);
  }
  if (auto written = write_manifest(input, fs::path(parsed->get("out"))); !written) {
    return failed(written.error().message);
  }
  return kDone;
}

}  // namespace zembu::release
