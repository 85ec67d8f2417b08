/*
 * Builds the refusal text for a command by filling its name into a fixed format.
 */
#include "lib/config.h"

#include "base/format.h"
#include "lib/texts.h"

namespace zembu::config {

std::string refusal(std::string_view command) {
  return fill(texts::kCommandRefused, {command});
}

}  // namespace zembu::config
