// A folder that stands for /dev/dri in the tests of the GPU check and what depends on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace zembu::platform::linux_desktop {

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

}  // namespace zembu::platform::linux_desktop
