// libFuzzer target for the URL parser: parsing never crashes, and a URL's href parses again
// to the same href, with no base and with a fixed base URL; origins and components of every
// parsed URL are computed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/origin.h"
#include "url/url.h"

namespace {

using zembu::url::Url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href,
                       const std::string& again) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n  again: %s\n", what,
               static_cast<int>(input.size()), input.data(), href.c_str(), again.c_str());
  std::abort();
}

const Url& base() {
  static const Url url = *zembu::url::parse("https://user:pw@app.zembu.example:8443/a/b/c?q=1#f");
  return url;
}

void check(std::string_view input, const Url* with_base) {
  auto url = zembu::url::parse(input, with_base);
  if (!url) {
    if (url.error().message.empty()) fail("failure without a message", input, "", "");
    return;
  }
  const std::string href = url->href();
  for (const Url* again_base : {static_cast<const Url*>(nullptr), &base()}) {
    auto again = zembu::url::parse(href, again_base);
    if (!again) fail("href does not parse again", input, href, again.error().message);
    if (again->href() != href) fail("href changes when parsed again", input, href, again->href());
  }
  const zembu::url::Origin origin = zembu::url::origin(*url);
  if (!(origin == origin)) fail("origin differs from itself", input, href, origin.serialize());
  const std::string parts = url->protocol() + url->host_text() + url->pathname() +
                            url->search() + url->hash() + origin.serialize();
  if (parts.size() > href.size() * 2 + 64) fail("components outgrow the href", input, href, parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &base());
  return 0;
}
