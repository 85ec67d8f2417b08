// Minisign public keys and signatures, read from their file texts and verified with libsodium.
//
// Public key file: "untrusted comment: ..." line, then the base64 of algorithm id (2 bytes),
// key id (8) and Ed25519 public key (32).
// Signature file: "untrusted comment: ..." line, the base64 of algorithm id (2), key id (8) and
// Ed25519 signature (64), "trusted comment: ..." line, and the base64 of the global signature
// (64) over the signature bytes followed by the trusted comment text.
//
// Lines end with "\n"; the final line end is optional; a carriage return anywhere, a missing or
// extra line, a wrong comment prefix, base64 that is not strict or a wrong decoded size make the
// text "Invalid encoding in minisign data".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::update::minisign {

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
inline constexpr std::size_t kAlgorithmSize = 2;
inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kHashSize = 64;  // BLAKE2b-512, for pre-hashed signatures
// Legacy: Ed25519 over the data itself. Also the one algorithm id of public keys.
inline constexpr std::array<unsigned char, kAlgorithmSize> kAlgorithmLegacy = {'E', 'd'};
// Pre-hashed: Ed25519 over the BLAKE2b-512 hash of the data.
inline constexpr std::array<unsigned char, kAlgorithmSize> kAlgorithmPrehashed = {'E', 'D'};

struct PublicKey {
  std::array<unsigned char, kAlgorithmSize> algorithm{};
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, kPublicKeySize> key{};
};

struct Signature {
  std::array<unsigned char, kAlgorithmSize> algorithm{};
  std::array<unsigned char, kKeyIdSize> key_id{};
  std::array<unsigned char, kSignatureSize> signature{};
  std::string trusted_comment;  // without its prefix; not to be trusted before verify() passes
  std::array<unsigned char, kSignatureSize> global_signature{};
};

// Reads the text of a public key file. Only the layout is checked here; the algorithm id is
// checked by verify().
Result<PublicKey> parse_public_key(std::string_view text);

// Reads the text of a signature file. Only the layout is checked here.
Result<Signature> parse_signature(std::string_view text);

// Verifies `data`, cheapest check first:
//   1. the key's algorithm id must be "Ed" ("Unexpected signature algorithm"); the signature's
//      must be "Ed" or "ED" ("This signature algorithm is not supported by this
//      implementation");
//   2. the key ids must match ("The signature was created with a different key than the one
//      provided");
//   3. the signature over the data ("ED": over its BLAKE2b-512 hash, computed in one streaming
//      pass; "Ed": over the data itself) and
//   4. the global signature over the signature bytes and the trusted comment must both verify
//      ("The signature verification failed").
// Yields the trusted comment once everything passed.
Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::span<const unsigned char> data);

// Checks 1, 2 and 4 without the data: whether `key` made the signature and its trusted
// comment. Yields the trusted comment. Says nothing about which data was signed.
Result<std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature);

}  // namespace zembu::update::minisign
