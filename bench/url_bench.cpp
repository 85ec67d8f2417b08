// URL parsing and origin throughput: the conformance inputs and the URLs a web application
// typically navigates to. Prints URLs per second (items) and input bytes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/origin.h"
#include "url/url.h"

namespace {

using zembu::url::Url;

// One conformance case. The base is empty when the case has none or when its base does not parse;
// the text is then parsed on its own.
struct Input {
  std::string text;
  std::optional<Url> base;
};

// Loads the cases before any timing starts. Bases are parsed here once, so the timed loop pays
// only for resolving each input against a ready base.
std::vector<Input> conformance_inputs() {
  // The source folder is fixed at compile time, so the benchmark finds the data from any working
  // directory.
  std::ifstream file(std::string(ZEMBU_SOURCE_DIR) + "/tests/data/wpt/urltestdata.json");
  std::vector<Input> inputs;
  for (const auto& c : nlohmann::json::parse(file)) {
    // The file's array mixes the case objects with plain strings that serve as comments; those are
    // skipped.
    if (!c.is_object()) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    if (c["base"].is_string()) {
      auto base = zembu::url::parse(c["base"].get<std::string>());
      if (base) input.base = std::move(base.value());
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// The list is built on the first call and shared by the benchmarks after that. Every entry must
// parse, since several callers dereference the result without testing it, and changing the list
// changes what their figures mean.
const std::vector<std::string>& app_urls() {
  static const std::vector<std::string> urls = {
      "https://app.zembu.example/",
      "https://app.zembu.example/projects/4821/boards/17?view=kanban&filter=assignee%3Ame",
      "https://app.zembu.example/projects/4821/files/report-2026-q3.pdf?download=1",
      "https://app.zembu.example/settings/profile#notifications",
      "https://app.zembu.example/search?q=quarterly+report&page=2&sort=-updated_at",
      "https://app.zembu.example/inbox/thread/9f3c2a1b-77de-4e0a-8d1c-5b6a7e8f9012",
      "https://api.zembu.example/v2/projects/4821/tasks?limit=50&cursor=eyJpZCI6MTIzNH0%3D",
      "https://api.zembu.example/v2/users/me",
      "https://api.zembu.example/v2/uploads/sign?name=photo%20(1).jpg&type=image%2Fjpeg",
      "https://cdn.zembu.example/assets/app.3f9a1c7e.js",
      "https://cdn.zembu.example/assets/fonts/inter-var-latin.woff2?v=3.19",
      "https://cdn.zembu.example/img/avatars/128/4821.png",
      "blob:https://app.zembu.example/6f1e2b7c-0d2a-4c1e-9a51-3b7f0e5d9c11",
      "mailto:support@zembu.example?subject=Help%20with%20export",
      "zembu-reveal:42",
      "https://accounts.zembu.example/oauth/authorize?client_id=desktop&redirect_uri="
      "https%3A%2F%2Fapp.zembu.example%2Fcallback&response_type=code&state=xyz",
      "https://www.example.com/docs/getting-started",
      "http://localhost:8080/dev/hot-reload",
      "http://127.0.0.1:47311/health",
      "https://münchen.example/karte",
      "about:blank",
      "data:text/plain;charset=utf-8,Hello%20world",
      "file:///home/user/Downloads/report.pdf",
  };
  return urls;
}

// Inputs that the parser refuses are timed as well: the result is not tested, so the figure mixes
// successes and failures.
void BM_ParseConformanceInputs(benchmark::State& state) {
  const std::vector<Input> inputs = conformance_inputs();
  std::int64_t bytes = 0;
  // Counts the input texts only, not the bases, so the byte rate leaves the base's length out.
  for (const auto& input : inputs) bytes += static_cast<std::int64_t>(input.text.size());
  for (auto _ : state) {
    for (const auto& input : inputs) {
      // Passes a pointer into the stored optional, without copying the base, or null when there is
      // none.
      auto url = zembu::url::parse(input.text, input.base ? &*input.base : nullptr);
      // Makes the compiler treat the result as used, so that the parse is not optimised away.
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseConformanceInputs);

void BM_ParseAppUrls(benchmark::State& state) {
  const auto& urls = app_urls();
  std::int64_t bytes = 0;
  for (const auto& url : urls) bytes += static_cast<std::int64_t>(url.size());
  for (auto _ : state) {
    for (const auto& text : urls) {
      auto url = zembu::url::parse(text);
      benchmark::DoNotOptimize(url);
    }
  }
  // One iteration goes through the whole list, so the items are iterations times its length: 1000
  // iterations over 23 URLs count as 23000.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseAppUrls);

// The same loop as BM_ParseAppUrls with serialization added, so the difference between the two is
// roughly the cost of href().
void BM_ParseAndHref(benchmark::State& state) {
  const auto& urls = app_urls();
  std::int64_t bytes = 0;
  for (const auto& url : urls) bytes += static_cast<std::int64_t>(url.size());
  for (auto _ : state) {
    for (const auto& text : urls) {
      std::string href = zembu::url::parse(text)->href();
      benchmark::DoNotOptimize(href);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseAndHref);

// The navigation check: the origin of a parsed URL compared with the web origin.
void BM_OriginEquality(benchmark::State& state) {
  const zembu::url::Origin web =
      zembu::url::origin(*zembu::url::parse("https://app.zembu.example/"));
  // Parsed ahead of the loop, so that only computing the origin and comparing it are timed.
  std::vector<Url> urls;
  for (const auto& text : app_urls()) urls.push_back(*zembu::url::parse(text));
  std::int64_t same = 0;
  for (auto _ : state) {
    // Each comparison adds 0 or 1; the sum, kept alive after the loop, gives the comparisons a
    // result that is used.
    for (const auto& url : urls) same += zembu::url::origin(url) == web;
  }
  benchmark::DoNotOptimize(same);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
}
BENCHMARK(BM_OriginEquality);

// Parse, origin and equality together: what a navigation decision costs.
void BM_ParseOriginEquality(benchmark::State& state) {
  // The web origin is computed once outside the loop, so each item costs one parse, one origin and
  // one comparison.
  const zembu::url::Origin web =
      zembu::url::origin(*zembu::url::parse("https://app.zembu.example/"));
  const auto& urls = app_urls();
  std::int64_t bytes = 0;
  for (const auto& url : urls) bytes += static_cast<std::int64_t>(url.size());
  std::int64_t same = 0;
  for (auto _ : state) {
    for (const auto& text : urls) same += zembu::url::origin(*zembu::url::parse(text)) == web;
  }
  benchmark::DoNotOptimize(same);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseOriginEquality);

// A page's export as a data: URL of `state.range(0)` MiB (base64, as pages make them), parsed
// and serialized as a download of it is: the time should grow in step with the size.
void BM_ParseDataUrl(benchmark::State& state) {
  // The total length of the URL, prefix included: for 2 it is 2097152 bytes.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  std::string text = "data:application/octet-stream;base64,";
  // Growing the string keeps the 37-character prefix and fills the rest with a valid base64
  // letter, 2097115 of them at 2 MiB.
  text.resize(size, 'Q');
  for (auto _ : state) {
    // Parse and serialization are timed together, and the parsed URL is freed within each
    // iteration too.
    std::string href = zembu::url::parse(text)->href();
    benchmark::DoNotOptimize(href);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// The sizes span a factor of 128, so with linear cost 256 MiB takes about 128 times as long as 2
// MiB and the byte rate stays about level; a falling rate points to work that grows faster than
// the input.
BENCHMARK(BM_ParseDataUrl)->Arg(2)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
