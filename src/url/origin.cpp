#include "url/origin.h"

#include <atomic>

namespace zembu::url {
namespace {

std::uint64_t fresh_opaque_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool tuple_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

Origin opaque() {
  Origin result;
  result.opaque_id = fresh_opaque_id();
  return result;
}

Origin tuple(const Url& url) {
  Origin result;
  result.opaque = false;
  result.scheme = url.scheme;
  result.host = url.host.value_or(Host{});
  result.port = url.port ? *url.port : default_port(url.scheme).value_or(0);
  return result;
}

}  // namespace

Origin origin(const Url& url) {
  if (tuple_scheme(url.scheme)) return tuple(url);
  if (url.scheme != "blob") return opaque();
  // A blob URL takes the origin of the URL its path holds, nested blob URLs included;
  // a loop rather than recursion keeps the stack flat for any nesting.
  std::optional<Url> inner;
  const Url* current = &url;
  while (current->scheme == "blob") {
    auto parsed = parse(current->pathname());
    if (!parsed) return opaque();
    inner = std::move(parsed.value());
    current = &*inner;
  }
  return tuple_scheme(current->scheme) ? tuple(*current) : opaque();
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return a.opaque && b.opaque && a.opaque_id == b.opaque_id;
  if (a.scheme != b.scheme || a.port != b.port || a.host.kind != b.host.kind) return false;
  switch (a.host.kind) {
    case HostKind::Ipv4:
      return a.host.ipv4 == b.host.ipv4;
    case HostKind::Ipv6:
      return a.host.ipv6 == b.host.ipv6;
    default:
      return a.host.text == b.host.text;
  }
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host.serialize();
  if (default_port(scheme) != port) {
    out.push_back(':');
    out.append(std::to_string(port));
  }
  return out;
}

}  // namespace zembu::url
