// The environment of the programs the app starts: WebKit's processes get the allocator's
// settings, every other program the environment the app was started with.
#include <gtest/gtest.h>

#include "platform/linux/child_environment.h"

namespace zembu::platform::linux_desktop {
namespace {

TEST(ChildEnvironment, TheUsersOwnTunablesAreKept) {
  EXPECT_EQ(webkit_tunables(nullptr), std::string(kWebKitTunables));
  EXPECT_EQ(webkit_tunables("glibc.malloc.arena_max=2"), std::nullopt);
  EXPECT_EQ(webkit_tunables(""), std::nullopt);
}

TEST(ChildEnvironment, OtherProgramsGetNoneOfWhatWasAdded) {
  struct Case {
    std::vector<std::string> environment, added, kept;
  };
  const std::vector<Case> cases = {
      {{"HOME=/home/a", "GLIBC_TUNABLES=x=1", "PATH=/bin"},
       {"GLIBC_TUNABLES"},
       {"HOME=/home/a", "PATH=/bin"}},
      // Only the whole name: a longer name, or one as a value, stays.
      {{"GLIBC_TUNABLES_OLD=1", "NOTE=GLIBC_TUNABLES=1"},
       {"GLIBC_TUNABLES"},
       {"GLIBC_TUNABLES_OLD=1", "NOTE=GLIBC_TUNABLES=1"}},
      {{"A=1", "B"}, {}, {"A=1", "B"}},
      {{"B", "A=1"}, {"B"}, {"A=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(without(c.environment, c.added), c.kept);
}

}  // namespace
}  // namespace zembu::platform::linux_desktop
