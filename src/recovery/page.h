// The pages the window shows in place of the web application, as HTML documents of their
// own: they load nothing (inline style, no script, a policy that forbids both) and every
// text in them is escaped. Their Retry button is a plain link to the address to load again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zembu::recovery {

// `text` with the characters that HTML gives a meaning (& < > " ') as character references,
// safe in element content and in quoted attribute values.
std::string escape_html(std::string_view text);

// The address a Retry link leads to: `uri` without its fragment, so that following it
// loads the document again instead of scrolling the page shown; none for an address that
// is not http or https.
std::optional<std::string> retry_address(std::string_view uri);

// The web origin cannot be reached: the app's name, the host it tried, the reason in
// words, and a Retry link to `uri` (the failed address).
std::string offline_page(std::string_view app, std::string_view host, std::string_view reason,
                         std::string_view uri);

// Why a certificate was not accepted, as flags (the values of GIO's GTlsCertificateFlags),
// and its validity dates in words ("18 December 2026"), empty when unknown.
enum CertificateFlag : unsigned {
  kUnknownAuthority = 1u << 0,
  kOtherName = 1u << 1,
  kNotYetValid = 1u << 2,
  kExpired = 1u << 3,
  kRevoked = 1u << 4,
  kInsecure = 1u << 5,
  kGenericError = 1u << 6,
};
struct Certificate {
  unsigned flags = 0;
  std::string valid_from;
  std::string valid_until;
};

// The sentences that say what is wrong with `certificate`, in the order of the flags; one
// general sentence when no flag is known.
std::vector<std::string> certificate_problems(const Certificate& certificate);

// The web origin's certificate is not accepted: the app's name, the host, what is wrong
// with the certificate, what the user can do, and a Retry link to `uri`. There is no way
// past the certificate: the window holds the user's session.
std::string certificate_page(std::string_view app, std::string_view host,
                             const Certificate& certificate, std::string_view uri);

// The page's web process ended again soon after it was loaded: it is loaded again after
// `wait`, or by the Retry link to `uri`.
std::string crashed_page(std::string_view app, std::chrono::milliseconds wait,
                         std::string_view uri);

}  // namespace zembu::recovery
