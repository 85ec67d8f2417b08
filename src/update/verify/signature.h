// The signature check of a downloaded update package: the configured public key and the
// manifest's signature text against the package bytes, then the version the signature names.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"

namespace zembu::update {

// `pubkey_base64` and `signature_base64` are the base64 of a minisign public key file and of a
// minisign signature file. Each is decoded (the base64 decoder's error on failure), must be
// UTF-8 text, and is read and verified as minisign.h tells.
//
// Then the signed version: the trusted comment is split at tabs and the first field that begins
// with "version:" must name `version_text` (both read as semantic versions after leading 'v's
// are stripped, and equal with pre-release and build parts; when either does not read, the texts
// must be identical). Without such a field the check passes unless `require_signed_version`.
Result<void> verify_package(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const unsigned char> package, std::string_view version_text,
                            bool require_signed_version);

}  // namespace zembu::update
