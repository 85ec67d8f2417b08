// zembu-release: the tool for the people who publish Zembu releases.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"

namespace {

// Looks up the first argument in a table and exits with what the matching function returns; a
// missing or unknown name prints the usage lines to stderr.
struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string_view>);
  std::string_view usage;
};

constexpr Command kCommands[] = {
    {"check", zembu::release::check, "check [--config FILE] [--current-version V] [--cafile FILE]"},
    {"pack", zembu::release::pack, zembu::release::kPackUsage},
    {"sign", zembu::release::sign, zembu::release::kSignUsage},
    {"manifest", zembu::release::manifest, zembu::release::kManifestUsage},
    {"publish", zembu::release::publish, zembu::release::kPublishUsage},
    {"deb", zembu::release::deb, zembu::release::kDebUsage},
};

int usage() {
  std::fputs("usage:\n", stderr);
  for (const Command& command : kCommands) {
    // A string_view need not end in a null, so its length is passed as the precision, an int.
    std::fprintf(stderr, "  zembu-release %.*s\n", static_cast<int>(command.usage.size()),
                 command.usage.data());
  }
  return zembu::release::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // Needs argc of at least 2, or the range would start past its end; `zembu-release check` alone
  // gives an empty list.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (command.name == argv[1]) return command.run(args);
  }
  return usage();
}
