/*
 * Decides whether a downloaded package is accepted. verify_package() decodes the keys and the
 * signature, looks for the key that made the signature, and then judges the trusted comment that
 * minisign::verify() hands back: its layout, its version, its expiry. The layout comes first
 * because comment_field() takes the first match and would pass over a repeated, miscased or
 * space-separated field. The first step that fails ends the call with its error.
 */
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

// "v1.2.0" and "1.2.0" count as the same version. When either text does not parse, the unstripped
// texts are compared, so "vnext" and "next" differ.
bool same_version(std::string_view signed_text, std::string_view announced_text) {
  Result<Version> signed_version = parse_version(strip_v(signed_text));
  Result<Version> announced = parse_version(strip_v(announced_text));
  if (signed_version && announced) return *signed_version == *announced;
  return signed_text == announced_text;
}

// `require_signed_version` matters only when the field is absent; a version that is present must
// match in either case.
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

// The fields the trusted comment may carry, by name.
constexpr std::string_view kKnownFields[] = {"timestamp", "file", "version", "expires"};

// Handles ASCII letters only, so the result does not depend on the locale and the bytes of longer
// UTF-8 sequences stay as they are.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `text` holds a known field's "name:" right after a space, in any case.
bool holds_spaced_field(std::string_view text) {
  // Tries every space as the start of a field. In "file:a expires:2030-01-01T00:00:00Z" the rest
  // after the space begins with "expires:"; a reader that splits at tabs would see one "file:"
  // field and no expiry.
  for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t colon = rest.find(':');
    // Later spaces lie further right, so they have no colon after them either.
    if (colon == std::string_view::npos) return false;
    for (std::string_view known : kKnownFields) {
      if (equals_ignoring_case(rest.substr(0, colon), known)) return true;
    }
  }
  return false;
}

// Each known field at most once, in lower case, separated from the others by a tab: the
// first of two "expires:" fields, or an "Expires:" field, would otherwise be read differently
// by different readers, and one never expire.
Result<void> check_comment_fields(std::string_view trusted_comment) {
  // Holds the lower-case names from kKnownFields met so far, each at most once.
  std::vector<std::string_view> seen;
  while (true) {
    const std::size_t end = trusted_comment.find(kFieldSeparator);
    const std::string_view field = trusted_comment.substr(0, end);
    if (holds_spaced_field(field)) {
      return Error{fill(texts::kCommentFieldSpaced, {field})};
    }
    const std::size_t colon = field.find(':');
    const std::string_view name = field.substr(0, colon);
    for (std::string_view known : kKnownFields) {
      // A field without a colon, or with an unknown name, is left alone and may repeat.
      if (colon == std::string_view::npos || !equals_ignoring_case(name, known)) continue;
      if (name != known) return Error{fill(texts::kCommentFieldMiscased, {known, name})};
      for (std::string_view earlier : seen) {
        if (earlier == known) return Error{fill(texts::kCommentFieldTwice, {known})};
      }
      seen.push_back(known);
    }
    // The last field has no tab after it. An empty comment is a single empty field and passes.
    if (end == std::string_view::npos) return {};
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace

// `name` is matched as a plain prefix, in exact case, so it must include the colon: "version"
// would also match "versions:2". The result is a view into `trusted_comment`.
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
  // verify_package() has already made this check, but callers may come here directly, and the
  // lookup below needs it.
  if (Result<void> fields = check_comment_fields(trusted_comment); !fields) return fields;
  std::optional<std::string_view> expires = comment_field(trusted_comment, kExpiresField);
  if (!expires) return {};
  std::optional<UnixTime> until = parse_utc_time(*expires);
  if (!until) return Error{fill(texts::kSignatureExpiryUnreadable, {*expires})};
  // The expiry time itself is already too late: a signature is accepted up to the moment before
  // it.
  if (now >= *until) return Error{fill(texts::kSignatureExpired, {*expires})};
  return {};
}

Result<void> verify_package(std::span<const std::string_view> pubkeys,
                            std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version, UnixTime now) {
  std::vector<minisign::PublicKey> keys;
  // All keys are read before one is tried, so a single malformed key fails the call even if
  // another would match.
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
  // Only a key id mismatch moves on to the next key. It is recognised by its message, so
  // check_key() must keep returning this same text. It is also found before any hashing, so the
  // package is hashed at most once however many keys there are.
  for (const minisign::PublicKey& key : keys) {
    verified = minisign::verify(key, *signature, package);
    if (verified->ok() || verified->error().message != texts::kMinisignKeyIdMismatch) break;
  }
  // No key was tried because `pubkeys` is empty; this is reported like a signature from an unknown
  // key.
  if (!verified) return Error{std::string(texts::kMinisignKeyIdMismatch)};
  if (!*verified) return verified->error();
  // Refers into `verified`, which must stay unchanged while the comment is read.
  const std::string& trusted_comment = verified->value();
  if (Result<void> fields = check_comment_fields(trusted_comment); !fields) return fields;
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
