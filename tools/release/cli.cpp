/*
 * Sorts a subcommand's arguments into positionals and options, checks them against the options
 * that the subcommand declares, and prints the error lines it ends with. The Args it returns holds
 * views into the caller's argument text, so that text must outlive it.
 */
#include "cli.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "commands.h"

namespace zembu::release {
namespace {

constexpr std::string_view kErrorLine = "error: {}";
constexpr std::string_view kUsageLine = "usage: zembu-release {}";
constexpr std::string_view kOptionPrefix = "--";

}  // namespace

std::optional<std::string_view> Args::find(std::string_view name) const {
  for (const auto& [key, value] : options) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string_view Args::get(std::string_view name) const {
  // An absent option and a flag both give an empty view here; find tells them apart.
  return find(name).value_or(std::string_view{});
}

Result<Args> parse_args(std::span<const std::string_view> args, std::size_t positionals,
                        std::initializer_list<Option> known) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "--" counts as a positional, and so does anything with a single dash, such as "-x".
    if (!arg.starts_with(kOptionPrefix) || arg == kOptionPrefix) {
      out.positional.push_back(arg);
      continue;
    }
    std::string_view name = arg.substr(kOptionPrefix.size());
    const Option* option =
        std::find_if(known.begin(), known.end(), [&](const Option& o) { return o.name == name; });
    if (option == known.end()) return Error{"unknown option " + std::string(arg)};
    if (out.find(name)) return Error{"option " + std::string(arg) + " given twice"};
    if (option->flag) {
      out.options.emplace_back(name, std::string_view{});
      continue;
    }
    if (i + 1 == args.size()) return Error{"option " + std::string(arg) + " needs a value"};
    // The next argument is taken as the value whatever it looks like: in "--notes --force", the
    // notes are "--force".
    out.options.emplace_back(name, args[++i]);
  }
  // Options may come in any order, so a missing one is known only after the whole list has been
  // read.
  for (const Option& option : known) {
    if (option.required && !out.find(option.name)) {
      return Error{"missing option --" + std::string(option.name)};
    }
  }
  if (out.positional.size() != positionals) {
    return Error{fill("expected {} argument(s), got {}",
                      {std::to_string(positionals), std::to_string(out.positional.size())})};
  }
  return out;
}

int failed(std::string_view text) {
  report(kErrorLine, {text});
  return kFailed;
}

int bad_usage(std::string_view text, std::string_view usage) {
  report(kErrorLine, {text});
  report(kUsageLine, {usage});
  return kUsage;
}

}  // namespace zembu::release
