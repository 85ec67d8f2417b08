// zembu-config-check FILE: run by the build before an app is linked. It refuses a
// configuration whose updater `pubkey` does not decode to a minisign public key, so that a
// maker's typo never ships in a program that could then install no update at all. A block
// without `pubkey` is left to the app, which refuses it at start.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "update/verify/base64.h"
#include "update/verify/minisign.h"

namespace {

int refuse(const char* file, const std::string& why) {
  std::fprintf(stderr, "%s: the updater's pubkey is not a minisign public key: %s\n", file,
               why.c_str());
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
  if (config.is_discarded()) return refuse(argv[1], "the file is not JSON");
  const nlohmann::json* pubkey = nullptr;
  if (auto updater = config.find("updater"); updater != config.end() && updater->is_object()) {
    if (auto key = updater->find("pubkey"); key != updater->end()) pubkey = &*key;
  }
  if (!pubkey) return 0;
  if (!pubkey->is_string()) return refuse(argv[1], "it is not a text");

  using namespace zembu::update;
  zembu::Result<std::string> file = base64::decode(pubkey->get<std::string>());
  if (!file) return refuse(argv[1], file.error().message);
  zembu::Result<minisign::PublicKey> key = minisign::parse_public_key(*file);
  if (!key) return refuse(argv[1], key.error().message);
  if (key->algorithm != minisign::kAlgorithmLegacy) {
    return refuse(argv[1], "its algorithm is not Ed25519");
  }
  return 0;
}
