// Serialization of URLs and hosts, and the components of the DOM's URL class.
#include "url/url.h"

namespace zembu::url {
namespace {

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(std::to_string((address >> shift) & 0xFF));
    if (shift > 0) out.push_back('.');
  }
}

// The first longest run of two or more zero pieces is written as "::".
void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& pieces) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Starting best at 1 means that a single zero piece is not compressed, and -1 matches no index
  // when there is no longer run.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (i == compress) {
      // The piece before has already written its own ':', so one more completes the "::"; at index
      // 0 there is none before it. 2001:db8:0:0:0:0:0:1 becomes "2001:db8::1", and eight zero
      // pieces become "::".
      out.append(i == 0 ? "::" : ":");
      ignore_zero = true;
      continue;
    }
    const unsigned value = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xF;
      // Skips leading zeros but writes the last digit in any case, so 0x0db8 gives "db8" and 0
      // gives "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

void append_host(std::string& out, const Host& host) {
  switch (host.kind) {
    case HostKind::Domain:
    case HostKind::Opaque:
      out.append(host.text);
      break;
    case HostKind::Ipv4:
      append_ipv4(out, host.ipv4);
      break;
    case HostKind::Ipv6:
      out.push_back('[');
      append_ipv6(out, host.ipv6);
      out.push_back(']');
      break;
    case HostKind::Empty:
      break;
  }
}

void append_path(std::string& out, const Url& url) {
  // Opaque text gets no leading slash. Otherwise each segment brings its own, so {"a", ""} reads
  // "/a/" and an empty path reads "".
  if (url.opaque_path) {
    if (!url.path.empty()) out.append(url.path[0]);
    return;
  }
  for (const std::string& segment : url.path) {
    out.push_back('/');
    out.append(segment);
  }
}

}  // namespace

std::string Host::serialize() const {
  std::string out;
  append_host(out, *this);
  return out;
}

// "file" is special but has no default port, so it gets none, like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string Url::href() const {
  std::string out;
  // Used only to reserve space; the text stays correct if the estimate is off, at the cost of a
  // reallocation.
  std::size_t size = scheme.size() + 3 + username.size() + password.size() + 2 +
                     (host ? host->text.size() + 40 : 0) + 6 + (query ? query->size() + 1 : 0) +
                     (fragment ? fragment->size() + 1 : 0);
  for (const std::string& segment : path) size += segment.size() + 1;
  out.reserve(size);
  out.append(scheme);
  out.push_back(':');
  if (host) {
    out.append("//");
    // A password alone is enough for the '@': with no user name it reads ":p@".
    if (!username.empty() || !password.empty()) {
      out.append(username);
      if (!password.empty()) {
        out.push_back(':');
        out.append(password);
      }
      out.push_back('@');
    }
    append_host(out, *host);
    if (port) {
      out.push_back(':');
      out.append(std::to_string(*port));
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out.append("/.");  // keeps "//" at the start of the path from reading as a host
  }
  append_path(out, *this);
  if (query) {
    out.push_back('?');
    out.append(*query);
  }
  if (fragment) {
    out.push_back('#');
    out.append(*fragment);
  }
  return out;
}

std::string Url::protocol() const {
  return scheme + ":";
}

std::string Url::host_text() const {
  if (!host) return "";
  std::string out = host->serialize();
  if (port) {
    out.push_back(':');
    out.append(std::to_string(*port));
  }
  return out;
}

std::string Url::hostname() const {
  return host ? host->serialize() : std::string();
}

std::string Url::port_text() const {
  return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  return query && !query->empty() ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return fragment && !fragment->empty() ? "#" + *fragment : std::string();
}

}  // namespace zembu::url
