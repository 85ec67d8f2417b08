// zembu-release check: the app's own check, download and verification, run from the shell
// against a configuration's updater block as if a given version were running.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "commands.h"
#include "config/config.h"
#include "update/check/config.h"
#include "update/check/updater.h"

namespace zembu::release {
namespace {

// What the command line asked for. Without `config` the built-in configuration is used, and
// without `current_version` the version which the chosen configuration names.
struct Options {
  std::optional<std::string> config;
  std::optional<std::string> current_version;
  std::string cafile;
};

// Gives nullopt for an odd number of arguments or an unknown name, which check answers with the
// usage text. No arguments at all is valid, and when an option is repeated its last value wins.
std::optional<Options> options(std::span<const std::string_view> args) {
  Options out;
  // "--name value" pairs.
  if (args.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    std::string value(args[i + 1]);
    if (args[i] == "--config") {
      out.config = value;
    } else if (args[i] == "--current-version") {
      out.current_version = value;
    } else if (args[i] == "--cafile") {
      out.cafile = value;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The version and the updater block (JSON text) of a configuration file.
Result<std::pair<std::string, std::string>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return Error{"cannot read " + path};
  // With exceptions turned off, malformed JSON comes back as a discarded value, so it has to be
  // tested before any member is looked up.
  nlohmann::json file = nlohmann::json::parse(text.str(), nullptr, false);
  if (file.is_discarded() || !file.is_object()) return Error{path + " is not a JSON object"};
  auto version = file.find("version");
  if (version == file.end() || !version->is_string()) return Error{path + ": no \"version\""};
  auto updater = file.find("updater");
  return std::pair{version->get<std::string>(),
                   updater == file.end() ? std::string("{}") : updater->dump()};
}

// The check, the download and the verification, as the app runs them.
Result<std::optional<std::string>> run(const Options& options) {
  // The result has three outcomes: an error when a step failed, an empty optional when there is no
  // update, and a text when one was found and downloaded.
  std::string version, block;
  if (options.config) {
    Result<std::pair<std::string, std::string>> file = read_file(*options.config);
    if (!file) return file.error();
    std::tie(version, block) = std::move(*file);
  } else {
    config::Config built = config::build();
    version = built.version;
    block = built.updater;
  }
  Result<update::UpdaterConfig> config = update::read_config(block);
  if (!config) return config.error();
  Result<std::filesystem::path> executable = update::current_executable();
  if (!executable) return executable.error();
  // A version from the command line wins over the configured one: with 1.2.0 in the file and
  // `--current-version 0.9.0`, the updater is made for 0.9.0.
  Result<update::Updater> updater =
      update::obtain(std::move(*config), options.current_version.value_or(version), *executable);
  if (!updater) return updater.error();
  // This has to be set before the calls below, since the same updater serves both the check and
  // the download. It stays an empty string when --cafile was not given.
  updater->settings.extra_ca_file = options.cafile;

  Result<std::optional<update::Update>> found = update::check(*updater);
  if (!found) return found.error();
  if (!*found) return std::optional<std::string>();
  // This refers into `found`, which therefore has to stay alive and unmoved until the text is
  // built.
  const update::Update& update = **found;
  Result<update::Bytes> package = update::download(*updater, update);
  if (!package) return package.error();
  return std::optional<std::string>("update " + update.version + " from " + update.download_url +
                                    ": " + std::to_string(package->size()) +
                                    " bytes, signature verified");
}

}  // namespace

int check(std::span<const std::string_view> args) {
  std::optional<Options> parsed = options(args);
  if (!parsed) {
    std::fputs("usage: zembu-release check [--config FILE] [--current-version V] [--cafile FILE]\n",
               stderr);
    return kUsage;
  }
  // Errors from here on go to standard output, like the result itself, and only the exit status
  // tells them apart from success; bad usage goes to standard error.
  Result<std::optional<std::string>> outcome = run(*parsed);
  if (!outcome) {
    // The text as the app writes it: one line, control characters escaped.
    std::printf("error: %s\n", one_line(outcome.error().message).c_str());
    return kFailed;
  }
  // Finding no update counts as success: the empty optional prints as "no update" and the status
  // is still kDone.
  std::printf("%s\n", outcome->value_or("no update").c_str());
  return kDone;
}

}  // namespace zembu::release
