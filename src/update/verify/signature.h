// The signature check of a downloaded update package: the trusted public keys and the
// manifest's signature text against the package bytes, then the version the signature names
// and the time it expires.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "update/verify/utc_time.h"

namespace zembu::update {

// The fields of a trusted comment that the check reads ("version:0.1.5\texpires:...").
inline constexpr std::string_view kVersionField = "version:";
inline constexpr std::string_view kExpiresField = "expires:";

// `pubkeys` are the base64 of minisign public key files, `signature_base64` the base64 of a
// minisign signature file. Each is decoded (the base64 decoder's error on failure), must be
// UTF-8 text, and is read as minisign.h tells. The signature verifies when one of the keys made
// it: the key whose key id it names (with none of them, the different-key text).
//
// Then the signed version: the trusted comment is split at tabs and the first field that begins
// with "version:" must name `version_text` (both read as semantic versions after leading 'v's
// are stripped, and equal with pre-release and build parts; when either does not read, the texts
// must be identical). Without such a field the check passes unless `require_signed_version`.
//
// Last the expiry: the first field that begins with "expires:" must be an RFC 3339 time later
// than `now`. A signature without one does not expire.
Result<void> verify_package(std::span<const std::string_view> pubkeys,
                            std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version, UnixTime now);

// The same with one key, at the current time.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version);

// The text of a trusted comment's first field that begins with `name` (such as "version:"),
// after the name; nothing when no field does.
std::optional<std::string_view> comment_field(std::string_view trusted_comment,
                                              std::string_view name);

// The expiry check alone, on a trusted comment that has been verified.
Result<void> check_expiry(std::string_view trusted_comment, UnixTime now);

}  // namespace zembu::update
