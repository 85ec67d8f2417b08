// The hand-off limit: a token bucket (8 at once, then 2 a second) and no repeat of an
// address within 2 seconds, against an injected clock.
#include "handoff/handoff_limit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace zembu {
namespace {

using namespace std::chrono_literals;
using Verdict = HandoffLimit::Verdict;
constexpr Verdict kGo = Verdict::Go;
constexpr Verdict kRepeated = Verdict::Repeated;
constexpr Verdict kLimited = Verdict::Limited;

// One hand-off asked for `at` (time since the limit was made) and what it gets.
struct Ask {
  std::chrono::milliseconds at;
  std::string address;
  Verdict verdict;
};

struct Case {
  const char* name;
  std::vector<Ask> asks;
};

std::vector<Ask> burst(int count, std::chrono::milliseconds at, int first_limited) {
  std::vector<Ask> asks;
  for (int i = 0; i < count; ++i) {
    asks.push_back(
        {at, "https://e.example/" + std::to_string(i), i < first_limited ? kGo : kLimited});
  }
  return asks;
}

std::vector<Ask> joined(std::vector<Ask> a, const std::vector<Ask>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Case kCases[] = {
    {"a burst of 8 goes, the 9th is refused", burst(9, 0ms, 8)},
    {"after a burst, one token every half second",
     joined(burst(8, 0ms, 8), {{499ms, "a", kLimited},
                               {500ms, "b", kGo},
                               {700ms, "c", kLimited},
                               {1000ms, "d", kGo},
                               {1000ms, "e", kLimited}})},
    {"the bucket refills to 8 and no further", joined(burst(8, 0ms, 8), burst(9, 60s, 8))},
    {"a refill of 4 seconds gives the whole burst back",
     joined(burst(8, 0ms, 8), burst(9, 4000ms, 8))},
    {"an address handed off less than 2 s ago is dropped, then goes again",
     {{0ms, "x", kGo}, {10ms, "x", kRepeated}, {1999ms, "x", kRepeated}, {2000ms, "x", kGo}}},
    {"a repeat takes no token",
     joined({{0ms, "x", kGo}, {0ms, "x", kRepeated}, {0ms, "x", kRepeated}}, burst(8, 0ms, 7))},
    {"a refused address is not remembered as handed off",
     joined(burst(9, 0ms, 8), {{500ms, "https://e.example/8", kGo}})},
    {"the address is compared whole",
     {{0ms, "https://e.example/a", kGo},
      {0ms, "https://e.example/A", kGo},
      {0ms, "https://e.example/a#x", kGo}}},
};

class HandoffLimitCase : public testing::TestWithParam<Case> {};

TEST_P(HandoffLimitCase, Admits) {
  const auto start = HandoffLimit::Clock::time_point() + 1h;
  auto now = start;
  HandoffLimit limit([&now] { return now; });
  int index = 0;
  for (const Ask& ask : GetParam().asks) {
    now = start + ask.at;
    EXPECT_EQ(limit.admit(ask.address), ask.verdict)
        << "ask " << index << " (" << ask.address << " at " << ask.at.count() << " ms)";
    ++index;
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, HandoffLimitCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// 1,000 distinct addresses asked for over one second let about ten through (8 at once and 2
// more as the bucket refills), each once.
TEST(HandoffLimit, AThousandInOneSecondLetAboutTenThrough) {
  const auto start = HandoffLimit::Clock::time_point() + 1h;
  auto now = start;
  HandoffLimit limit([&now] { return now; });
  int gone = 0;
  for (int i = 0; i < 1000; ++i) {
    now = start + std::chrono::microseconds(i * 1000);
    if (limit.admit("https://e.example/" + std::to_string(i)) == kGo) ++gone;
  }
  EXPECT_EQ(gone, 9);  // 8, and one more at 0.5 s (the next token is due at 1.0 s)
}

}  // namespace
}  // namespace zembu
