// The updater block of the application configuration: read and checked when the updater
// service is registered at start. Every key is also accepted in kebab-case; other keys
// are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "url/url.h"

namespace zembu::update {

struct UpdaterConfig {
  std::vector<url::Url> endpoints;   // asked in this order
  std::string pubkey;                // base64 of a minisign public key file
  std::vector<std::string> pubkeys;  // further trusted keys, in the same form
  bool require_signed_version = false;
  bool allow_downgrades = false;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::optional<std::string> windows_install_mode;  // no effect on this platform
};

// Reads the block (JSON text). Fails with the missing-field text when `pubkey` is absent,
// and with "The configured updater endpoint must use a secure protocol like `https`."
// when an endpoint is not https while `dangerousInsecureTransportProtocol` is not set.
Result<UpdaterConfig> read_config(std::string_view json);

// The keys a signature may be made by: `pubkey`, then each of `pubkeys`.
std::vector<std::string_view> trusted_keys(const UpdaterConfig& config);

}  // namespace zembu::update
