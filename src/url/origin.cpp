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

// The text of a nested blob URL with its "blob:" prefixes peeled off. The text comes from
// the path of a parsed blob URL, so it holds no tab, newline, other C0 control, '?' or
// '#': parsing "blob:" followed by such text (not starting with '/') would give exactly
// that text, trimmed of spaces, as the path. Peeling the prefixes in place keeps the work
// linear however deep the nesting.
std::string_view peel_blob_prefixes(std::string_view text) {
  while (true) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() <= 5 || text[5] == '/' || text[4] != ':') return text;
    for (std::size_t i = 0; i < 4; ++i) {
      if ((text[i] | 0x20) != "blob"[i]) return text;
    }
    text.remove_prefix(5);
  }
}

}  // namespace

Origin origin(const Url& url) {
  if (tuple_scheme(url.scheme)) return tuple(url);
  if (url.scheme != "blob") return opaque();
  // A blob URL takes the origin of the URL its path parses to, whatever its scheme; nested
  // blob URLs included.
  std::string path = url.pathname();
  std::string_view text = path;
  while (true) {
    auto inner = parse(text);
    if (!inner) return opaque();
    if (inner->scheme != "blob") return tuple_scheme(inner->scheme) ? tuple(*inner) : opaque();
    path = inner->pathname();
    text = peel_blob_prefixes(path);
  }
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
