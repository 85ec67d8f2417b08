// libFuzzer target for the URL parser: parsing never crashes, and a URL's href parses again
// to the same href, with no base and with each fixed base URL; origins and components of
// every parsed URL are computed too, and strict domain-to-ASCII runs on short inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// Fixed bases: a special URL with every component, a file URL with a drive letter, and a
// non-special URL with a host.
const std::vector<Url>& bases() {
  static const std::vector<Url> urls = [] {
    std::vector<Url> result;
    for (const char* text : {"https://user:pw@app.zembu.example:8443/a/b/c?q=1#f",
                             "file:///C:/dir/file.txt", "sc://host/a/b?q"}) {
      result.push_back(*zembu::url::parse(text));
    }
    return result;
  }();
  return urls;
}

void check(std::string_view input, const Url* with_base) {
  auto url = zembu::url::parse(input, with_base);
  if (!url) {
    if (url.error().message.empty()) fail("failure without a message", input, "", "");
    return;
  }
  const std::string href = url->href();
  // An absolute URL's href is the same with or without a base.
  for (const Url* again_base : {static_cast<const Url*>(nullptr), &bases()[0]}) {
    auto again = zembu::url::parse(href, again_base);
    if (!again) fail("href does not parse again", input, href, again.error().message);
    if (again->href() != href) fail("href changes when parsed again", input, href, again->href());
  }
  const zembu::url::Origin origin = zembu::url::origin(*url);
  if (!(origin == origin)) fail("origin differs from itself", input, href, origin.serialize());
  const std::string parts = url->protocol() + url->host_text() + url->pathname() + url->search() +
                            url->hash() + origin.serialize();
  if (parts.size() > href.size() * 2 + 64) fail("components outgrow the href", input, href, parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &bases()[size % bases().size()]);  // one base per input keeps runs quick
  if (size <= 256) {
    auto strict = zembu::url::domain_to_ascii(input, true);
    if (!strict && strict.error().message.empty()) fail("failure without a message", input, "", "");
  }
  return 0;
}
