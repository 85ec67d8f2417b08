// Every fixed text of the updater, defined once. "{}" stands for a value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

// The one line the update task writes when an update fails.
inline constexpr std::string_view kCouldNotUpdate = "Could not update Zembu: {}";

// The updater block of the configuration, checked when the updater service is registered.
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidType = "invalid type for `{}`: expected {}";

}  // namespace zembu::update::texts
