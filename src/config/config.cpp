#include "config/config.h"

#include "base/format.h"

namespace zembu::config {
namespace {

// The answer to every command a page sends.
constexpr std::string_view kCommandRefused = "Command {} not allowed by ACL";

}  // namespace

std::string refusal(std::string_view command) {
  return fill(kCommandRefused, {command});
}

}  // namespace zembu::config
