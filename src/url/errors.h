// The messages of the URL parser's failures, each defined once.
#pragma once

namespace zembu::url::errors {

// Holds the fixed texts that the host and domain code wraps in an Error; as inline constexpr
// pointers to literals they can be included from several source files and stay valid for the whole
// run.
inline constexpr const char* kNoBase = "invalid URL: relative URL without a base";
inline constexpr const char* kMissingHost = "invalid URL: missing host";
inline constexpr const char* kCredentialsWithoutHost = "invalid URL: credentials without a host";
inline constexpr const char* kPortOutOfRange = "invalid URL: port out of range";
inline constexpr const char* kInvalidPort = "invalid URL: invalid port";
inline constexpr const char* kIpv6 = "invalid IPv6 address";
inline constexpr const char* kIpv6Unclosed = "invalid IPv6 address: missing ']'";
inline constexpr const char* kIpv4 = "invalid IPv4 address";
// Reported for opaque hosts; domains that fail the similar check on their ASCII form report
// kDomainCodePoint.
inline constexpr const char* kHostCodePoint = "invalid host: forbidden code point";
inline constexpr const char* kDomain = "invalid domain: rejected by IDNA";
inline constexpr const char* kDomainEmpty = "invalid domain: empty";
inline constexpr const char* kDomainCodePoint = "invalid domain: forbidden code point";

}  // namespace zembu::url::errors
