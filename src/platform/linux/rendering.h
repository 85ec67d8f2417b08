// How pages and the window are drawn. With a GPU, GTK and WebKit composite on it. Without
// one (a virtual machine, a remote or virtual X server) GL would run on the CPU through
// Mesa's software renderer, which costs about 170 MiB and 0.7 s at start for nothing:
// there the window draws with cairo and WebKit does not composite.
#pragma once

#include <filesystem>

namespace zembu::platform::linux_gtk {

// Where the kernel puts the GPUs' render nodes (renderD128, ...).
inline const std::filesystem::path kRenderNodes = "/dev/dri";

// Whether `folder` holds a render node: a GPU that GL can run on.
bool has_gpu(const std::filesystem::path& folder = kRenderNodes);

// Picks GTK's renderer for this machine. Call before GTK is initialised, while the process
// has one thread; a renderer the user chose (GSK_RENDERER) is kept.
void choose_renderer();

}  // namespace zembu::platform::linux_gtk
