/*
 * Reads what a release needs to know of the app, from a JSON file when one is given, otherwise
 * from the configuration that config::build() returns. Both paths fill the same text fields and
 * leave the updater block as JSON text, which update::read_config then turns into app.config, so
 * one set of checks serves both. The first problem ends the reading and comes back as an Error.
 */
#include "app.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"

namespace zembu::release {
namespace {

// A text member of the configuration file.
Result<std::string> text_of(const nlohmann::json& file, const char* name, const std::string& path) {
  auto value = file.find(name);
  if (value == file.end() || !value->is_string()) {
    return Error{path + ": no \"" + std::string(name) + "\""};
  }
  return value->get<std::string>();
}

}  // namespace

Result<App> read_app(std::optional<std::string_view> file) {
  App app;
  if (file) {
    std::string path(*file);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return Error{"cannot read " + path};
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Error{path + " is not a JSON object"};
    Result<std::string> identifier = text_of(json, "identifier", path);
    if (!identifier) return identifier.error();
    Result<std::string> version = text_of(json, "version", path);
    if (!version) return version.error();
    app.identifier = std::move(*identifier);
    if (auto name = json.find("name"); name != json.end() && name->is_string()) {
      app.name = name->get<std::string>();
    }
    app.version = std::move(*version);
    auto updater = json.find("updater");
    // A file without an updater block counts as one with an empty block, so read_config alone
    // decides whether that will do.
    app.updater = updater == json.end() ? std::string("{}") : updater->dump();
  } else {
    config::Config built = config::build();
    app.identifier = built.identifier;
    app.name = built.name;
    app.version = built.version;
    app.updater = built.updater;
  }
  Result<update::UpdaterConfig> config = update::read_config(app.updater);
  if (!config) return Error{"the app's updater block: " + config.error().message};
  app.config = std::move(*config);
  return app;
}

}  // namespace zembu::release
