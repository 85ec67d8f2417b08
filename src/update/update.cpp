#include "update/update.h"

namespace zembu::update {

// The check and the installation come with the updater; until then there is nothing to do.
void start(UpdaterConfig) {}

}  // namespace zembu::update
