/*
 * Holds one process-wide identity, without a lock: its fields are empty until set_identity
 * replaces them.
 */
#include "platform/linux/identity.h"

#include <utility>

namespace zembu::platform::linux_desktop {
namespace {

Identity g_identity;

}  // namespace

const Identity& identity() {
  return g_identity;
}

void set_identity(Identity identity) {
  g_identity = std::move(identity);
}

}  // namespace zembu::platform::linux_desktop
