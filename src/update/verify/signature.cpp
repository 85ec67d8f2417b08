#include "update/verify/signature.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/texts.h"
#include "update/verify/version.h"

namespace zembu::update {
namespace {

constexpr char kFieldSeparator = '\t';

// The base64 text decoded, as UTF-8 text.
Result<std::string> decode_text(std::string_view base64_text) {
  Result<std::string> bytes = base64::decode(base64_text);
  if (!bytes) return bytes.error();
  if (!utf8::valid(*bytes)) {
    return Error{fill(texts::kSignatureNotDecodable, {base64_text}) + " " +
                 std::string(texts::kSignatureSigFileHint)};
  }
  return bytes;
}

bool same_version(std::string_view signed_text, std::string_view announced_text) {
  Result<Version> signed_version = parse_version(strip_v(signed_text));
  Result<Version> announced = parse_version(strip_v(announced_text));
  if (signed_version && announced) return *signed_version == *announced;
  return signed_text == announced_text;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version_text,
                                  bool require_signed_version) {
  std::optional<std::string_view> named = comment_field(trusted_comment, kVersionField);
  if (!named) {
    if (require_signed_version) return Error{std::string(texts::kSignedVersionMissing)};
    return {};
  }
  if (!same_version(*named, version_text)) {
    return Error{fill(texts::kSignedVersionMismatch, {*named, version_text})};
  }
  return {};
}

}  // namespace

std::optional<std::string_view> comment_field(std::string_view trusted_comment,
                                              std::string_view name) {
  while (true) {
    std::size_t end = trusted_comment.find(kFieldSeparator);
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(name)) return field.substr(name.size());
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

Result<void> check_expiry(std::string_view trusted_comment, UnixTime now) {
  std::optional<std::string_view> expires = comment_field(trusted_comment, kExpiresField);
  if (!expires) return {};
  std::optional<UnixTime> until = parse_utc_time(*expires);
  if (!until) return Error{fill(texts::kSignatureExpiryUnreadable, {*expires})};
  if (now >= *until) return Error{fill(texts::kSignatureExpired, {*expires})};
  return {};
}

Result<void> verify_package(std::span<const std::string_view> pubkeys,
                            std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version, UnixTime now) {
  std::vector<minisign::PublicKey> keys;
  for (std::string_view pubkey : pubkeys) {
    Result<std::string> key_text = decode_text(pubkey);
    if (!key_text) return key_text.error();
    Result<minisign::PublicKey> key = minisign::parse_public_key(*key_text);
    if (!key) return key.error();
    keys.push_back(*key);
  }

  Result<std::string> signature_text = decode_text(signature_base64);
  if (!signature_text) return signature_text.error();
  Result<minisign::Signature> signature = minisign::parse_signature(*signature_text);
  if (!signature) return signature.error();

  // The key that made it is the one whose key id it names; the others fail at once.
  std::optional<Result<std::string>> verified;
  for (const minisign::PublicKey& key : keys) {
    verified = minisign::verify(key, *signature, package);
    if (verified->ok() || verified->error().message != texts::kMinisignKeyIdMismatch) break;
  }
  if (!verified) return Error{std::string(texts::kMinisignKeyIdMismatch)};
  if (!*verified) return verified->error();
  const std::string& trusted_comment = verified->value();
  if (Result<void> version =
          check_signed_version(trusted_comment, version_text, require_signed_version);
      !version) {
    return version;
  }
  return check_expiry(trusted_comment, now);
}

Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version) {
  const std::string_view keys[] = {pubkey_base64};
  return verify_package(keys, signature_base64, package, version_text, require_signed_version,
                        now());
}

}  // namespace zembu::update
