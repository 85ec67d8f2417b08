// The download registry: ids, downloads in progress by URL, saved files by id.
#include "downloads/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zembu::download {
namespace {

using Path = std::optional<std::string>;

// A helper that returns a value cannot use ASSERT, so a bad URL is recorded as a failure and an
// empty Url lets the test carry on.
url::Url parsed(std::string_view text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : url::Url{};
}

// Keeps "no path" apart from an empty path, since the registry is expected to treat a missing path
// as a case of its own.
std::optional<std::filesystem::path> as_path(const Path& path) {
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

// One call on the registry and what it must give.
struct Step {
  enum Op { Start, End, Saved } op;
  // A view, so the text must outlive the table; the steps below use only literals and the
  // constants kA and kB.
  std::string_view url;  // Start, End
  Path path;             // Start: the destination; End: the path passed in
  bool success = false;  // End
  Id id = 0;             // Start, End: the id expected; Saved: the id looked up
  Path expected;         // End: the record's path; Saved: the result
  bool saved = false;    // End: the record's flag
};

// These three builders fill just the fields their operation reads. The id is an expected result
// for start and end, but the input for lookup.
Step start(std::string_view url, std::string destination, Id id) {
  return {Step::Start, url, destination, false, id, {}, false};
}
Step end(std::string_view url, Path path, bool success, Id id, Path expected, bool saved) {
  return {Step::End, url, std::move(path), success, id, std::move(expected), saved};
}
Step lookup(Id id, Path expected) {
  return {Step::Saved, {}, {}, false, id, std::move(expected)};
}

struct Sequence {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  std::vector<Step> steps;
};

constexpr std::string_view kA = "https://app.zembu.example/files/a.pdf";
constexpr std::string_view kB = "https://app.zembu.example/files/b.pdf";

// Ids are shared by starts and by ends that match no start: after one start, ending an unknown URL
// takes id 2 and the next start gets 3. A success flag alone does not make a file saved; with no
// path passed in and no destination known, the record says false. An ended download is forgotten
// by URL, so ending it twice gives the second end a new id.
const Sequence kSequences[] = {
    {"ids_count_from_one",
     {start(kA, "/d/a.pdf", 1), start(kB, "/d/b.pdf", 2), lookup(1, {}), lookup(2, {})}},
    {"saved_download_keeps_its_destination",
     {start(kA, "/d/a.pdf", 1), end(kA, {}, true, 1, "/d/a.pdf", true), lookup(1, "/d/a.pdf"),
      lookup(1, "/d/a.pdf")}},
    {"path_passed_to_end_wins_over_destination",
     {start(kA, "/d/a.pdf", 1), end(kA, "/e/a.pdf", true, 1, "/e/a.pdf", true),
      lookup(1, "/e/a.pdf")}},
    {"failed_download_is_not_kept",
     {start(kA, "/d/a.pdf", 1), end(kA, {}, false, 1, "/d/a.pdf", false), lookup(1, {})}},
    {"end_of_unknown_url_without_path_takes_next_id",
     {start(kA, "/d/a.pdf", 1), end(kB, {}, true, 2, {}, false), lookup(2, {}),
      start(kB, "/d/b.pdf", 3)}},
    {"end_of_unknown_url_with_path_is_saved",
     {end(kB, "/e/b.pdf", true, 1, "/e/b.pdf", true), lookup(1, "/e/b.pdf")}},
    {"end_of_unknown_url_that_failed_is_not_kept",
     {end(kB, "/e/b.pdf", false, 1, "/e/b.pdf", false), lookup(1, {})}},
    // Two downloads of one URL at once: each ends under its own id, matched by the path it
    // was written to, or (without a path) the latest first.
    {"two_at_once_without_paths_end_latest_first",
     {start(kA, "/d/a.pdf", 1), start(kA, "/d/a (1).pdf", 2),
      end(kA, {}, true, 2, "/d/a (1).pdf", true), end(kA, {}, true, 1, "/d/a.pdf", true),
      lookup(1, "/d/a.pdf"), lookup(2, "/d/a (1).pdf"), lookup(3, {})}},
    {"two_at_once_end_by_their_paths",
     {start(kA, "/d/a.pdf", 1), start(kA, "/d/a (1).pdf", 2),
      end(kA, "/d/a.pdf", true, 1, "/d/a.pdf", true),
      end(kA, "/d/a (1).pdf", false, 2, "/d/a (1).pdf", false), lookup(1, "/d/a.pdf"),
      lookup(2, {})}},
    {"ended_download_ends_again_as_unknown",
     {start(kA, "/d/a.pdf", 1), end(kA, {}, false, 1, "/d/a.pdf", false),
      end(kA, {}, true, 2, {}, false)}},
    {"url_is_keyed_by_its_serialization",
     {start("HTTPS://APP.zembu.example:443/files/%61.pdf", "/d/a.pdf", 1),
      end("https://app.zembu.example/files/%61.pdf", {}, true, 1, "/d/a.pdf", true)}},
    {"no_id_zero_and_no_unknown_ids",
     {lookup(0, {}), start(kA, "/d/a.pdf", 1), end(kA, {}, true, 1, "/d/a.pdf", true),
      lookup(0, {}), lookup(2, {}), lookup(UINT64_MAX, {})}},
    {"saved_files_stay_for_the_run",
     {start(kA, "/d/a.pdf", 1), end(kA, {}, true, 1, "/d/a.pdf", true), start(kB, "/d/b.pdf", 2),
      end(kB, {}, true, 2, "/d/b.pdf", true), start(kA, "/d/a (1).pdf", 3),
      end(kA, {}, true, 3, "/d/a (1).pdf", true), lookup(1, "/d/a.pdf"), lookup(2, "/d/b.pdf"),
      lookup(3, "/d/a (1).pdf")}},
};

class Sequences : public testing::TestWithParam<Sequence> {};

TEST_P(Sequences, GiveTheRecordsInOrder) {
  // Each sequence gets a fresh registry, so its ids begin at 1 whatever ran before. The steps
  // share it and must run in the listed order.
  Downloads downloads;
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Adds the step's index to any failure, since many steps pass through the same few checks.
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.op) {
      case Step::Start:
        // The dereference relies on the start builder, which always sets a destination.
        EXPECT_EQ(downloads.start(parsed(step.url), *step.path), step.id);
        break;
      // The braces give the local record its own scope; without them the jump to the next case
      // label would cross its initialization and not compile.
      case Step::End: {
        const End ended = downloads.end(parsed(step.url), as_path(step.path), step.success);
        EXPECT_EQ(ended.id, step.id);
        EXPECT_EQ(ended.path, as_path(step.expected));
        EXPECT_EQ(ended.saved, step.saved);
        break;
      }
      case Step::Saved:
        EXPECT_EQ(downloads.saved(step.id), as_path(step.expected));
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, Sequences, testing::ValuesIn(kSequences),
                         [](const auto& info) { return info.param.name; });

// Several threads start, end and look up downloads at once: every id is issued once, and each
// thread finds its own files under the ids it was given.
TEST(Registry, ThreadsGetDistinctIdsAndTheirOwnFiles) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  Downloads downloads;
  // Sized before the threads begin. Each thread touches only the element at its own index, so the
  // results need no lock and the registry is the only object they contend for.
  std::vector<std::vector<Id>> issued(kThreads);
  std::vector<int> mismatches(kThreads, 0);
  {
    // A jthread joins when destroyed, so leaving this block waits for all of them before the
    // results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while threads run; the rest is
      // shared by reference.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // Unique to the thread and round, such as "3-17", so ending this URL can match only the
          // start just above it.
          const std::string name = std::to_string(t) + "-" + std::to_string(i);
          const auto url = url::parse("https://app.zembu.example/" + name);
          // A skipped round issues no id, so the count check after the threads would fail.
          if (!url) continue;
          const Id id = downloads.start(*url, "/d/" + name);
          issued[t].push_back(id);
          const End ended = downloads.end(*url, std::nullopt, true);
          const auto file = downloads.saved(id);
          // The first test catches an end matched to another download, the others a file that is
          // missing or belongs to someone else.
          if (ended.id != id || !file || *file != "/d/" + name) ++mismatches[t];
        }
      });
    }
  }
  std::set<Id> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    all.insert(issued[t].begin(), issued[t].end());
  }
  // The set drops duplicates, so a size of 8 * 500 = 4000 means all ids differ. With 1 as the
  // smallest and 4000 as the largest, there are also no gaps.
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), Id{kThreads * kEach});
}

}  // namespace
}  // namespace zembu::download
