// The texts of the pages the window shows in place of the web application: when the web
// origin cannot be reached, and while a page that keeps crashing waits to be loaded again.
// "{}" stands for a value, in order.
#pragma once

#include <string_view>

namespace zembu::recovery::texts {

// The app's name, then the host of the web origin.
inline constexpr std::string_view kOfflineHeading = "{} can't reach {}";
// The app's name.
inline constexpr std::string_view kOfflineRetrying =
    "{} tries again by itself, and as soon as the network changes.";
// The web origin's certificate is not accepted. The app's name, then the host.
inline constexpr std::string_view kCertificateHeading = "{} can't connect to {} safely";
// What is wrong with the certificate, one sentence for each problem; the date where there
// is one.
inline constexpr std::string_view kUnknownAuthority =
    "Its certificate is issued by an authority this computer does not trust.";
inline constexpr std::string_view kOtherName = "Its certificate is issued for another name.";
inline constexpr std::string_view kNotYetValid = "Its certificate is valid only from {}.";
inline constexpr std::string_view kExpired = "Its certificate expired on {}.";
inline constexpr std::string_view kNotYetValidUndated = "Its certificate is not valid yet.";
inline constexpr std::string_view kExpiredUndated = "Its certificate has expired.";
inline constexpr std::string_view kRevoked = "Its certificate has been revoked.";
inline constexpr std::string_view kInsecure = "Its certificate uses an insecure algorithm.";
inline constexpr std::string_view kNotValid = "Its certificate is not valid.";
// What to do: first when a date is the problem, else the other.
inline constexpr std::string_view kCheckTheClock =
    "Check that this computer's date and time are right. If they are, tell your administrator.";
inline constexpr std::string_view kTellTheAdministrator =
    "Tell your administrator: the server needs a certificate this computer can trust. Your "
    "work is not sent to it meanwhile.";
// The app's name.
inline constexpr std::string_view kCertificateRetrying =
    "{} tries again when you choose Retry or Reload, and when the network changes.";
inline constexpr std::string_view kCrashedHeading = "The page stopped working";
// The app's name, then the wait (kOneSecond or kSeconds).
inline constexpr std::string_view kCrashedReloading = "{} loads it again in {}.";
inline constexpr std::string_view kOneSecond = "1 second";
inline constexpr std::string_view kSeconds = "{} seconds";
inline constexpr std::string_view kRetry = "Retry";

}  // namespace zembu::recovery::texts
