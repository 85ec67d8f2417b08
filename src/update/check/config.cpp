/*
 * Parses the updater block from JSON text into an UpdaterConfig, stopping at the first error.
 * Lookups go through find(), which accepts two spellings of a key, and type errors share one
 * message format. The flags are read before the endpoints, because one of them decides whether an
 * endpoint that is not https is accepted. trusted_keys() later lists the configured keys without
 * copying them.
 */
#include "update/check/config.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "update/check/texts.h"

namespace zembu::update {
namespace {

using nlohmann::json;

// The key as written, or its kebab-case form; null when neither is present.
const json* find(const json& block, std::string_view camel, std::string_view kebab) {
  // The camel-case spelling wins when both are present, even if its value is null.
  for (std::string_view key : {camel, kebab}) {
    auto it = block.find(std::string(key));
    if (it != block.end()) return &*it;
  }
  return nullptr;
}

Error invalid(std::string_view key, std::string_view expected) {
  return Error{fill(texts::kInvalidType, {key, expected})};
}

Result<bool> flag(const json& block, std::string_view camel, std::string_view kebab) {
  const json* value = find(block, camel, kebab);
  // Absent and null both mean false; a value of another type, such as "true" in quotes or 1, is an
  // error.
  if (!value || value->is_null()) return false;
  if (!value->is_boolean()) return invalid(camel, "a boolean");
  return value->get<bool>();
}

}  // namespace

Result<UpdaterConfig> read_config(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next line
  // reports like a block that is not an object.
  json block = json::parse(text, nullptr, false);
  if (block.is_discarded() || !block.is_object()) return invalid("updater", "an object");

  UpdaterConfig config;
  struct Flag {
    std::string_view camel, kebab;
    bool UpdaterConfig::*field;
  };
  static constexpr Flag kFlags[] = {
      {"requireSignedVersion", "require-signed-version", &UpdaterConfig::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterConfig::allow_downgrades},
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterConfig::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterConfig::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterConfig::dangerous_accept_invalid_hostnames},
  };
  // Each table row pairs a key's two spellings with the member it sets, so a new flag needs only a
  // new row.
  for (const Flag& f : kFlags) {
    Result<bool> value = flag(block, f.camel, f.kebab);
    if (!value) return value.error();
    config.*f.field = *value;
  }

  const json* pubkey = find(block, "pubkey", "pubkey");
  // Only an absent key counts as missing; a null pubkey fails the text check below instead.
  if (!pubkey) return Error{fill(texts::kMissingField, {"pubkey"})};
  if (!pubkey->is_string()) return invalid("pubkey", "a text");
  config.pubkey = pubkey->get<std::string>();
  // Absent or null leaves the list empty; a single item that is not a text fails the whole read.
  if (const json* pubkeys = find(block, "pubkeys", "pubkeys"); pubkeys && !pubkeys->is_null()) {
    if (!pubkeys->is_array()) return invalid("pubkeys", "a list of texts");
    for (const json& item : *pubkeys) {
      if (!item.is_string()) return invalid("pubkeys", "a list of texts");
      config.pubkeys.push_back(item.get<std::string>());
    }
  }

  if (const json* endpoints = find(block, "endpoints", "endpoints");
      endpoints && !endpoints->is_null()) {
    if (!endpoints->is_array()) return invalid("endpoints", "a list of URLs");
    for (const json& item : *endpoints) {
      if (!item.is_string()) return invalid("endpoints", "a list of URLs");
      Result<url::Url> endpoint = url::parse(item.get<std::string>());
      if (!endpoint) return endpoint.error();
      // An http endpoint passes only when the insecure-transport flag, read above, is true.
      if (endpoint->scheme != "https" && !config.dangerous_insecure_transport_protocol) {
        return Error{std::string(texts::kInsecureEndpoint)};
      }
      config.endpoints.push_back(std::move(*endpoint));
    }
  }

  if (const json* windows = find(block, "windows", "windows"); windows && !windows->is_null()) {
    if (!windows->is_object()) return invalid("windows", "an object");
    // Unlike the enclosing windows block, a null installMode is rejected rather than treated as
    // absent.
    if (const json* mode = find(*windows, "installMode", "install-mode"); mode) {
      if (!mode->is_string()) return invalid("installMode", "a text");
      config.windows_install_mode = mode->get<std::string>();
    }
  }
  return config;
}

std::vector<std::string_view> trusted_keys(const UpdaterConfig& config) {
  // The views point into config's strings, so config must outlive the result and its keys must not
  // change meanwhile. Duplicates are kept.
  std::vector<std::string_view> keys{config.pubkey};
  keys.insert(keys.end(), config.pubkeys.begin(), config.pubkeys.end());
  return keys;
}

}  // namespace zembu::update
