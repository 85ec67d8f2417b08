// The subcommands of zembu-release, one file each. Each takes the arguments after its own
// name and returns the process's exit status: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <span>
#include <string_view>

namespace zembu::release {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

int check(std::span<const std::string_view> args);

}  // namespace zembu::release
