// The id of a download, which the page's reveal addresses name.
#pragma once

#include <cstdint>

namespace zembu::download {

using Id = std::uint64_t;

}  // namespace zembu::download
