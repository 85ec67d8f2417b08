// Domain to ASCII: UTS #46 through ICU, with the URL Standard's options and checks.
#include <unicode/uidna.h>

#include <memory>

#include "url/errors.h"
#include "url/host.h"
#include "url/percent.h"
#include "url/url.h"

namespace zembu::url {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// Opened once per process; a UIDNA is immutable and safe to share between threads.
const UIDNA* idna(bool be_strict) {
  static const auto open = [](bool strict) {
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (strict) options |= UIDNA_USE_STD3_RULES;
    UErrorCode status = U_ZERO_ERROR;
    IdnaPtr result(uidna_openUTS46(options, &status));
    return U_FAILURE(status) ? nullptr : std::move(result);
  };
  static const IdnaPtr lenient = open(false);
  static const IdnaPtr strict = open(true);
  return be_strict ? strict.get() : lenient.get();
}

// ICU always checks hyphens and DNS lengths; the URL parser wants CheckHyphens false and
// VerifyDnsLength only when strict.
std::uint32_t relevant_errors(std::uint32_t errors, bool be_strict) {
  errors &= ~std::uint32_t{UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                           UIDNA_ERROR_HYPHEN_3_4};
  if (!be_strict) {
    errors &= ~std::uint32_t{UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG};
  }
  return errors;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Result<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* converter = idna(be_strict);
  if (converter == nullptr) return Error{errors::kDomain};
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || relevant_errors(info.errors, be_strict) != 0) {
      return Error{errors::kDomain};
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return Error{errors::kDomain};
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && is_ascii(domain)) {
    // ASCII input needs no mapping beyond lower-casing, and its labels are kept as written;
    // one pass lower-cases and looks for forbidden code points.
    result.resize(domain.size());
    for (std::size_t i = 0; i < domain.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(domain[i]);
      if (kForbiddenDomain.contains(c)) return Error{errors::kDomainCodePoint};
      result[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  } else {
    auto converted = icu_to_ascii(domain, be_strict);
    if (!converted) return converted;
    result = std::move(converted.value());
    for (char c : result) {
      if (kForbiddenDomain.contains(static_cast<unsigned char>(c))) {
        return Error{errors::kDomainCodePoint};
      }
    }
  }
  if (result.empty()) return Error{errors::kDomainEmpty};
  return result;
}

}  // namespace zembu::url
