// The navigation decision of the main window, as the navigation handler makes it: the
// origin of the URL computed and compared with the web origin, reveal ids read, the
// scheme rule for hand-off applied. Prints decisions per second ("items_per_second") for a
// realistic mix and for each kind of address, on URLs parsed beforehand and parsed each time.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "navigation/policy.h"
#include "url/origin.h"
#include "url/url.h"

namespace {

using namespace zembu;

constexpr std::string_view kWebOrigin = "https://app.zembu.example/";

// Most navigations stay on the origin; the rest go elsewhere, are blob URLs of the page or
// ask for a saved download.
constexpr std::string_view kSame[] = {
    "https://app.zembu.example/",
    "https://app.zembu.example/inbox",
    "https://app.zembu.example/inbox/thread/8f3a2c?tab=files#message-42",
    "https://app.zembu.example/settings/profile",
    "https://app.zembu.example:443/search?q=quarterly%20report&sort=date",
    "https://APP.zembu.example/Projects/Zembu/Board",
};
constexpr std::string_view kOther[] = {
    "https://www.example.com/article?id=7",      "http://app.zembu.example/",
    "https://docs.zembu.example/help/downloads", "mailto:support@zembu.example?subject=Hello",
    "https://app.zembu.example:8443/",           "file:///etc/passwd",
};
constexpr std::string_view kBlob[] = {
    "blob:https://app.zembu.example/0b1c6a4e-2d6f-4c1e-9a53-6f7c8e2b9d10",
    "blob:https://other.example/0b1c6a4e-2d6f-4c1e-9a53-6f7c8e2b9d10",
};
constexpr std::string_view kReveal[] = {
    "zembu-reveal:42",
    "zembu-reveal:7",
    "zembu-reveal:x",
};

enum Kind { kMix, kSameOrigin, kOtherOrigin, kBlobUrl, kRevealUrl };

std::vector<std::string_view> addresses(Kind kind) {
  std::vector<std::string_view> out;
  auto add = [&](const auto& list, int times) {
    for (int i = 0; i < times; ++i) {
      for (std::string_view text : list) out.push_back(text);
    }
  };
  switch (kind) {
    case kMix:  // 60 % same origin, 20 % other, 10 % blob, 10 % reveal
      add(kSame, 10);
      add(kOther, 3);
      add(kBlob, 5);
      add(kReveal, 3);
      break;
    case kSameOrigin:
      add(kSame, 1);
      break;
    case kOtherOrigin:
      add(kOther, 1);
      break;
    case kBlobUrl:
      add(kBlob, 1);
      break;
    case kRevealUrl:
      add(kReveal, 1);
      break;
  }
  return out;
}

const char* label(Kind kind) {
  constexpr const char* kLabels[] = {"mix", "same origin", "other origin", "blob", "reveal"};
  return kLabels[kind];
}

url::Origin web_origin() {
  return url::origin(url::parse(kWebOrigin).value());
}

void Decide(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const url::Origin web = web_origin();
  std::vector<url::Url> urls;
  for (std::string_view text : addresses(kind)) urls.push_back(url::parse(text).value());
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(policy::navigation(web, urls[next]));
    if (++next == urls.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(label(kind));
}

void ParseAndDecide(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const url::Origin web = web_origin();
  const std::vector<std::string_view> texts = addresses(kind);
  std::size_t next = 0;
  for (auto _ : state) {
    auto url = url::parse(texts[next]);
    if (url) benchmark::DoNotOptimize(policy::navigation(web, *url));
    if (++next == texts.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(label(kind));
}

BENCHMARK(Decide)->DenseRange(kMix, kRevealUrl);
BENCHMARK(ParseAndDecide)->DenseRange(kMix, kRevealUrl);

}  // namespace

BENCHMARK_MAIN();
