// Placeholder until the hand-off lands.
#include "lib/handlers.h"

namespace zembu {

void browse(const url::Url&) {}
void reveal(const std::filesystem::path&) {}

}  // namespace zembu
