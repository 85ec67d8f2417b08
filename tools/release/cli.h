// The command line of a subcommand: positional arguments and "--name value" options, and
// the two ways a subcommand ends badly (its one "error: TEXT" line, or bad usage).
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zembu::release {

struct Option {
  std::string_view name;  // without the leading "--"
  bool required = false;
  bool flag = false;  // takes no value
};

struct Args {
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string_view, std::string_view>> options;

  // The value of an option, or none when it was not given ("" for a flag that was).
  std::optional<std::string_view> find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name).has_value(); }
  // The value of a required option (parse_args made sure it is there).
  std::string_view get(std::string_view name) const;
};

// Reads `args`: exactly `positionals` positional arguments and the `known` options, each at
// most once and followed by its value unless it is a flag. The error says what is wrong.
Result<Args> parse_args(std::span<const std::string_view> args, std::size_t positionals,
                        std::initializer_list<Option> known);

// Writes "error: TEXT" and returns the failed status.
int failed(std::string_view text);
// Writes "error: TEXT" and the subcommand's usage line, and returns the bad-usage status.
int bad_usage(std::string_view text, std::string_view usage);

}  // namespace zembu::release
