// Origins of URLs and their equality.
//
// http, https, ws, wss and ftp URLs have a tuple origin (scheme, host, port), the port
// being the URL's or the scheme's default. A blob URL has the origin of the URL its path
// parses to, whatever that URL's scheme, and an opaque origin when the path does not
// parse. Every other URL has a fresh opaque origin, equal only to itself.
#pragma once

#include <cstdint>
#include <string>

#include "url/url.h"

namespace zembu::url {

struct Origin {
  bool opaque = true;
  std::uint64_t opaque_id = 0;  // opaque: unique in the process
  std::string scheme;           // tuple: the scheme
  Host host;                    // tuple: the host
  std::uint16_t port = 0;       // tuple: the port, defaults filled in

  std::string serialize() const;  // "https://example.com", "null" when opaque
  friend bool operator==(const Origin& a, const Origin& b);
};

Origin origin(const Url& url);

}  // namespace zembu::url
