// The GPU check that picks how the window and pages are drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "platform/linux/rendering.h"

namespace zembu::platform::linux_gtk {
namespace {

namespace fs = std::filesystem;

class RenderNodes : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zembu-dri-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void touch(std::initializer_list<const char*> names) {
    for (const char* name : names) std::ofstream(folder_ / name).put('\n');
  }
  fs::path folder_;
};

TEST_F(RenderNodes, ARenderNodeIsAGpu) {
  touch({"card0", "renderD128"});
  EXPECT_TRUE(has_gpu(folder_));
}

TEST_F(RenderNodes, CardsAloneOrNothingAreNoGpu) {
  EXPECT_FALSE(has_gpu(folder_));
  touch({"card0", "by-path"});
  EXPECT_FALSE(has_gpu(folder_));
  EXPECT_FALSE(has_gpu(folder_ / "missing"));
}

}  // namespace
}  // namespace zembu::platform::linux_gtk
