// URLs as the WHATWG URL Standard defines them: parsing (with an optional base), the
// serialization and the components that the DOM's URL class exposes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zembu::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::Empty;
  std::string text;                     // Domain and Opaque: the serialized host
  std::uint32_t ipv4 = 0;               // Ipv4: the address, most significant byte first
  std::array<std::uint16_t, 8> ipv6{};  // Ipv6: the eight pieces

  std::string serialize() const;  // IPv6 in brackets, as in a URL
  friend bool operator==(const Host&, const Host&) = default;
};

struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;           // true: path holds exactly one opaque segment
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string href() const;  // the serialization

  // The components as the URL class of the DOM returns them.
  std::string protocol() const;   // "https:"
  std::string host_text() const;  // hostname with ":port" when there is a port
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?..."
  std::string hash() const;    // "" or "#..."
};

// Parses input against an optional base. The error message names the validation failure
// that stopped the parse, e.g. "invalid URL: relative URL without a base".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser's domain-to-ASCII step (UTS #46 through ICU with the Standard's options).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace zembu::url
