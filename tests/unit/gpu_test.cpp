// The GPU check that picks how the window and pages are drawn.
#include <gtest/gtest.h>

#include "platform/linux/gpu.h"
#include "render_nodes.h"

namespace zembu::platform::linux_desktop {
namespace {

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
}  // namespace zembu::platform::linux_desktop
