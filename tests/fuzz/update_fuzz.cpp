// libFuzzer target for the updater's readers. Every input goes through each entry of
// kReaders; a new reader is one more entry. Reading never crashes, and:
// - a version that reads writes back the same text and equals itself in the update order,
//   and the order is antisymmetric against a few fixed versions;
// - base64 that decodes encodes back to the same text, and any bytes round-trip;
// - a release manifest reads or is refused, and one that reads has a package;
// - an RFC 3339 time that reads writes back (in UTC) to a text that reads as the same time;
// - a minisign key or signature text that reads can be verified without crashing, and the
//   package check (key, signature, version) never passes for a signature the input forged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/check/manifest.h"
#include "update/verify/base64.h"
#include "update/verify/minisign.h"
#include "update/verify/signature.h"
#include "update/verify/utc_time.h"
#include "update/verify/version.h"

namespace {

using namespace zembu::update;

// A test key pair's public key, and its signature of kPackage (made once with minisign; the
// secret key was not kept).
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key D1BFD839C5D6479A\n"
    "RWSaR9bFOdi/0YOh3pE8z6Jtq2wQjx/C+LsuFFNjNbLW17YvRhPkbCOk\n";
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUSaR9bFOdi/0fhhNxlNbb02E5nfizNDLgYyXyQ+Fx7OYH/"
    "63A8JsOGYIBUPTLSWhCDN6Yv6o67yu3NexO6RpoS2A9Ey5tzF5w4=\n"
    "trusted comment: timestamp:1700000000\tfile:zembu.tar.gz\tversion:0.2.0\n"
    "SBHZQdh1CrWtGSA/moCX+e/P3lYZAqdrkCKjqNYYZZhzcu65BYqVWSiLwsTA+ljNKN12JRBvKrMQa1vvCAtLDA==\n";
constexpr std::string_view kPackage = "zembu fuzz package";

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

int sign(int order) {
  return (order > 0) - (order < 0);
}

void read_version(std::string_view input) {
  auto version = parse_version(input);
  if (!version) return;
  if (to_string(*version) != input) fail("version does not write back to its text", input);
  if (compare(*version, *version) != 0 || is_update(*version, *version, true)) {
    fail("version is not equal to itself", input);
  }
  for (std::string_view text : {"0.1.4", "0.1.4-beta.1", "0.1.4+build5", "1.0.0-0.a+01"}) {
    auto other = parse_version(text);
    if (sign(compare(*version, *other)) != -sign(compare(*other, *version))) {
      fail("version order is not antisymmetric", input);
    }
  }
}

void read_base64(std::string_view input) {
  auto decoded = base64::decode(input);
  if (decoded && base64::encode(*decoded) != input) fail("base64 does not encode back", input);
  auto again = base64::decode(base64::encode(input));
  if (!again || *again != input) fail("bytes do not round-trip through base64", input);
}

void read_minisign(std::string_view input) {
  static const minisign::PublicKey fixed_key = *minisign::parse_public_key(kPublicKey);
  static const minisign::Signature real = *minisign::parse_signature(kSignature);
  if (auto key = minisign::parse_public_key(input)) {
    (void)minisign::verify(*key, real, bytes_of(kPackage));
  }
  if (auto signature = minisign::parse_signature(input)) {
    auto verified = minisign::verify(fixed_key, *signature, bytes_of(kPackage));
    // Only the real signature may pass; its untrusted comment is the one part not signed.
    if (verified && (signature->signature != real.signature ||
                     signature->trusted_comment != real.trusted_comment)) {
      fail("a forged signature verified", input);
    }
  }
}

void check_package(std::string_view input) {
  const std::string key = base64::encode(kPublicKey);
  const std::string signature = base64::encode(kSignature);
  (void)verify_package(base64::encode(input), signature, bytes_of(kPackage), "0.2.0", true);
  (void)verify_package(input, input, bytes_of(kPackage), "0.2.0", false);
  // The signature of kPackage, over the input as the package.
  if (verify_package(key, signature, bytes_of(input), "0.2.0", false).ok() && input != kPackage) {
    fail("the fixed signature verified another package", input);
  }
  // The input as the version the endpoint announced, against the one signed (0.2.0).
  if (verify_package(key, signature, bytes_of(kPackage), input, false).ok()) {
    auto version = parse_version(strip_v(input));
    if (!version || to_string(*version) != "0.2.0") fail("another version passed", input);
  }
}

// A release manifest: reading the body and then the manifest never crashes, and a manifest
// that reads carries a version that writes back to a version that reads.
void read_release(std::string_view input) {
  zembu::Result<Json> json = read_json(input);
  if (!json) return;
  zembu::Result<Manifest> manifest = read_manifest(*json);
  if (!manifest) return;
  if (!parse_version(to_string(manifest->version))) {
    fail("a manifest's version does not read back", input);
  }
  if (!manifest->platforms && !manifest->package) fail("a manifest without a package", input);
}

// The expiry time of a signature.
void read_time(std::string_view input) {
  std::optional<UnixTime> time = parse_utc_time(input);
  if (!time) return;
  if (parse_utc_time(format_utc_time(*time)) != time) fail("a time does not write back", input);
}

using Reader = void (*)(std::string_view);
constexpr Reader kReaders[] = {
    read_version, read_base64, read_minisign, check_package, read_release, read_time,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool fixed_pair_verifies =
      verify_package(base64::encode(kPublicKey), base64::encode(kSignature), bytes_of(kPackage),
                     "v0.2.0", true)
          .ok();
  if (!fixed_pair_verifies) fail("the fixed key and signature do not verify", "");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (Reader reader : kReaders) reader(input);
  return 0;
}
