// Whether the machine has a GPU that GL can run on: the toolkit backends draw without GL
// where it has none (GL would run on the CPU through Mesa's software renderer).
#pragma once

#include <filesystem>

namespace zembu::platform::linux_desktop {

// Where the kernel puts the GPUs' render nodes (renderD128, ...).
inline const std::filesystem::path kRenderNodes = "/dev/dri";

// Whether `folder` holds a render node.
bool has_gpu(const std::filesystem::path& folder = kRenderNodes);

}  // namespace zembu::platform::linux_desktop
