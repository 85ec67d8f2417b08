// zembu-config-check FILE: run by the build before an app is linked. It refuses a
// configuration that the app would refuse at every launch, so that a maker's typo never ships
// in a program that could then install no update at all: a `version` that the updater's
// semantic-version reader does not accept, and an updater `pubkey` (or an entry of `pubkeys`)
// that does not decode to a minisign public key. A block without `pubkey` is left to the app,
// which refuses it at start.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/version.h"

namespace {

constexpr const char* kBadPubkey =
    "the updater's pubkey (or one of its pubkeys) is not a minisign public key";
constexpr const char* kBadPubkeys = "the updater's pubkeys is not a list of minisign public keys";
constexpr const char* kBadVersion = "the version is not a semantic version (MAJOR.MINOR.PATCH)";

int refuse(const char* file, const char* what, const std::string& why) {
  std::fprintf(stderr, "%s: %s: %s\n", file, what, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zembu-config-check CONFIG.json\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json config = nlohmann::json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    return refuse(argv[1], "not a configuration", "the file is not a JSON object");
  }

  using namespace zembu::update;
  // The app reads its version as the current version of every update check.
  auto version = config.find("version");
  if (version == config.end() || !version->is_string()) {
    return refuse(argv[1], kBadVersion, "it is missing or not a text");
  }
  if (zembu::Result<Version> parsed = parse_version(version->get<std::string>()); !parsed) {
    return refuse(argv[1], kBadVersion,
                  version->get<std::string>() + ": " + parsed.error().message);
  }

  // `pubkey`, then each of the further trusted keys of `pubkeys`.
  std::vector<const nlohmann::json*> keys;
  if (auto updater = config.find("updater"); updater != config.end() && updater->is_object()) {
    if (auto key = updater->find("pubkey"); key != updater->end()) keys.push_back(&*key);
    if (auto more = updater->find("pubkeys"); more != updater->end() && !more->is_null()) {
      if (!more->is_array()) return refuse(argv[1], kBadPubkeys, "it is not a list");
      for (const nlohmann::json& key : *more) keys.push_back(&key);
    }
  }
  for (const nlohmann::json* pubkey : keys) {
    if (!pubkey->is_string()) return refuse(argv[1], kBadPubkey, "it is not a text");
    zembu::Result<std::string> file = base64::decode(pubkey->get<std::string>());
    if (!file) return refuse(argv[1], kBadPubkey, file.error().message);
    zembu::Result<minisign::PublicKey> key = minisign::parse_public_key(*file);
    if (!key) return refuse(argv[1], kBadPubkey, key.error().message);
    if (key->algorithm != minisign::kAlgorithmLegacy) {
      return refuse(argv[1], kBadPubkey, "its algorithm is not Ed25519");
    }
  }
  return 0;
}
