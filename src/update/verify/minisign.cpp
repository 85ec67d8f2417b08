/*
 * Reads minisign key and signature texts into fixed-size structs and checks them with libsodium.
 * Both parsers split the text into an exact number of lines, decode the base64 lines at an exact
 * size and cut the bytes into fields. verify() compares algorithms and key ids before it hashes or
 * verifies anything, then checks the signature over the data and, through check_global(), the one
 * that covers the trusted comment. verify_trusted_comment() takes the same path without the data
 * step.
 */
#include "update/verify/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "update/verify/base64.h"
#include "update/verify/texts.h"

namespace zembu::update::minisign {
namespace {

constexpr char kLineEnd = '\n';
constexpr char kCarriageReturn = '\r';

// libsodium gets bare pointers to arrays of these sizes, so a size that differs from its own must
// stop the build.
static_assert(kHashSize == crypto_generichash_BYTES_MAX);
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);

Error invalid_encoding() {
  return Error{std::string(texts::kMinisignInvalidEncoding)};
}
Error verification_failed() {
  return Error{std::string(texts::kMinisignVerificationFailed)};
}

// Exactly `count` lines separated by "\n", with an optional final "\n"; nothing else.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  if (text.find(kCarriageReturn) != std::string_view::npos) return std::nullopt;
  // Drops one line end only: "a\nb\n\n" still has a third, empty line and fails for a count of 2.
  if (!text.empty() && text.back() == kLineEnd) text.remove_suffix(1);
  // The lines are views into the caller's text and hold only as long as that text does.
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t end = text.find(kLineEnd);
    lines.push_back(text.substr(0, end));
    // Gives up at the first line too many, so a long text is not collected to its end.
    if (lines.size() > count) return std::nullopt;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

// The decoded bytes of a base64 line, which must be exactly `size` bytes long.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  Result<std::string> bytes = base64::decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

// Copies the next `out.size()` bytes of `bytes` from `offset` on.
template <std::size_t N>
void take(const std::string& bytes, std::size_t& offset, std::array<unsigned char, N>& out) {
  // There is no bounds check here: callers rely on decode_exact() having fixed the length to the
  // sum of the fields they take.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  offset += N;
}

bool sodium_ready() {
  // Safe to call from any thread, any number of times; fails only when the system has no
  // randomness source, which verification does not use but libsodium insists on.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool verify_detached(const std::array<unsigned char, kSignatureSize>& signature,
                     const unsigned char* message, std::size_t length,
                     const std::array<unsigned char, kPublicKeySize>& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.data()) == 0;
}

// BLAKE2b-512 of `data` in one streaming pass, without copying it.
std::array<unsigned char, kHashSize> blake2b_512(std::span<const unsigned char> data) {
  crypto_generichash_state state;
  // The null key of length 0 selects plain, unkeyed hashing.
  crypto_generichash_init(&state, nullptr, 0, kHashSize);
  crypto_generichash_update(&state, data.data(), data.size());
  std::array<unsigned char, kHashSize> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = split_lines(text, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrustedCommentPrefix)) return invalid_encoding();
  // 2 + 8 + 32 = 42 bytes, cut up below in exactly this order.
  auto bytes = decode_exact((*lines)[1], kAlgorithmSize + kKeyIdSize + kPublicKeySize);
  if (!bytes) return invalid_encoding();
  PublicKey key;
  std::size_t offset = 0;
  take(*bytes, offset, key.algorithm);
  take(*bytes, offset, key.key_id);
  take(*bytes, offset, key.key);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrustedCommentPrefix) ||
      !(*lines)[2].starts_with(kTrustedCommentPrefix)) {
    return invalid_encoding();
  }
  // 2 + 8 + 64 = 74 bytes here, and 64 for the global signature, which carries no algorithm or key
  // id of its own.
  auto bytes = decode_exact((*lines)[1], kAlgorithmSize + kKeyIdSize + kSignatureSize);
  auto global = decode_exact((*lines)[3], kSignatureSize);
  if (!bytes || !global) return invalid_encoding();
  Signature signature;
  std::size_t offset = 0;
  take(*bytes, offset, signature.algorithm);
  take(*bytes, offset, signature.key_id);
  take(*bytes, offset, signature.signature);
  offset = 0;
  take(*global, offset, signature.global_signature);
  // Copied, so the Signature does not depend on `text`. The prefix is cut off because the global
  // signature does not cover it.
  signature.trusted_comment = std::string((*lines)[2].substr(kTrustedCommentPrefix.size()));
  return signature;
}

namespace {

// Step 1 and 2 of the checks: the algorithms and the key ids.
Result<void> check_key(const PublicKey& key, const Signature& signature) {
  if (key.algorithm != kAlgorithmLegacy) {
    return Error{std::string(texts::kMinisignUnexpectedAlgorithm)};
  }
  if (signature.algorithm != kAlgorithmPrehashed && signature.algorithm != kAlgorithmLegacy) {
    return Error{std::string(texts::kMinisignUnsupportedAlgorithm)};
  }
  if (key.key_id != signature.key_id) return Error{std::string(texts::kMinisignKeyIdMismatch)};
  // Both verification paths pass through here before their first libsodium call, so this is where
  // the library gets initialised; if that fails, nothing verifies.
  if (!sodium_ready()) return verification_failed();
  return {};
}

// Step 4: the global signature over the signature bytes and the trusted comment.
Result<std::string> check_global(const PublicKey& key, const Signature& signature) {
  // The order matters: the 64 signature bytes, then the comment without prefix or line end.
  // Covering both ties the comment to this one signature, so a comment taken from another
  // signature does not verify.
  std::string signed_part(signature.signature.begin(), signature.signature.end());
  signed_part += signature.trusted_comment;
  if (!verify_detached(signature.global_signature,
                       reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size(), key.key)) {
    return verification_failed();
  }
  return signature.trusted_comment;
}

}  // namespace

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::span<const unsigned char> data) {
  if (Result<void> matches = check_key(key, signature); !matches) return matches.error();
  // check_key() has let through just the two known algorithms, so the other branch is the legacy
  // one.
  if (signature.algorithm == kAlgorithmPrehashed) {
    std::array<unsigned char, kHashSize> hash = blake2b_512(data);
    if (!verify_detached(signature.signature, hash.data(), hash.size(), key.key)) {
      return verification_failed();
    }
  } else if (!verify_detached(signature.signature, data.data(), data.size(), key.key)) {
    return verification_failed();
  }
  // Reached only after the data signature has verified, so the comment returned belongs to this
  // data.
  return check_global(key, signature);
}

Result<std::string> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (Result<void> matches = check_key(key, signature); !matches) return matches.error();
  return check_global(key, signature);
}

}  // namespace zembu::update::minisign
