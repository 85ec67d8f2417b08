#include "update/verify/signature.h"

#include <optional>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/texts.h"
#include "update/verify/version.h"

namespace zembu::update {
namespace {

constexpr char kFieldSeparator = '\t';
constexpr std::string_view kVersionField = "version:";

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

// The text after "version:" in the first tab-separated field that begins with it.
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  while (true) {
    std::size_t end = trusted_comment.find(kFieldSeparator);
    std::string_view field = trusted_comment.substr(0, end);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

bool same_version(std::string_view signed_text, std::string_view announced_text) {
  Result<Version> signed_version = parse_version(strip_v(signed_text));
  Result<Version> announced = parse_version(strip_v(announced_text));
  if (signed_version && announced) return *signed_version == *announced;
  return signed_text == announced_text;
}

Result<void> check_signed_version(std::string_view trusted_comment, std::string_view version_text,
                                  bool require_signed_version) {
  std::optional<std::string_view> named = signed_version(trusted_comment);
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

Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version) {
  Result<std::string> key_text = decode_text(pubkey_base64);
  if (!key_text) return key_text.error();
  Result<minisign::PublicKey> key = minisign::parse_public_key(*key_text);
  if (!key) return key.error();

  Result<std::string> signature_text = decode_text(signature_base64);
  if (!signature_text) return signature_text.error();
  Result<minisign::Signature> signature = minisign::parse_signature(*signature_text);
  if (!signature) return signature.error();

  Result<std::string> trusted_comment = minisign::verify(*key, *signature, package);
  if (!trusted_comment) return trusted_comment.error();
  return check_signed_version(*trusted_comment, version_text, require_signed_version);
}

}  // namespace zembu::update
