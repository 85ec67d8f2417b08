// Obtaining the updater and the endpoint address of a check; the check itself runs against
// real servers in tests/update.
#include <gtest/gtest.h>

#include "update/check/updater.h"

namespace zembu::update {
namespace {

// Covers the steps before an update check: filling in an endpoint's address, naming the platform,
// finding the installed bundle, and joining them into an Updater. Configurations are built
// directly here, without reading JSON, so obtain can be given combinations of settings and paths
// that succeed or fail. Endpoints passed to this helper must parse, because the result is
// dereferenced unchecked.
UpdaterConfig config_with(std::vector<std::string> endpoints) {
  UpdaterConfig config;
  config.pubkey = "k";
  for (const std::string& endpoint : endpoints) config.endpoints.push_back(*url::parse(endpoint));
  return config;
}

TEST(Updater, EndpointPlaceholdersPlainAndEncoded) {
  const Target linux_x86{"linux", "x86_64", "app"};
  struct Case {
    const char* endpoint;
    const char* current;
    const char* address;
  };
  // Parsing percent-encodes braces in a path but leaves them in a query, so placeholders must be
  // found in both forms. Values are encoded as they go in: the plus of 0.1.4+2 becomes %2B, at
  // each place the placeholder occurs.
  const Case kCases[] = {
      {"https://u.example/latest.json", "0.1.4", "https://u.example/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}.json", "0.1.4",
       "https://u.example/linux/x86_64/0.1.4/app.json"},
      {"https://u.example/check?v={{current_version}}&t={{target}}-{{arch}}&b={{bundle_type}}",
       "1.2.3-rc.1+build.5", "https://u.example/check?v=1.2.3-rc.1%2Bbuild.5&t=linux-x86_64&b=app"},
      {"https://u.example/{{current_version}}/x?again={{current_version}}", "0.1.4+2",
       "https://u.example/0.1.4%2B2/x?again=0.1.4%2B2"},
  };
  for (const Case& c : kCases) {
    Result<url::Url> address =
        endpoint_url(*url::parse(c.endpoint), *parse_version(c.current), linux_x86);
    ASSERT_TRUE(address.ok()) << c.endpoint;
    EXPECT_EQ(address->href(), c.address) << c.endpoint;
  }
}

// The order is part of the result: the key with the bundle type comes before the general one.
TEST(Updater, PlatformKeys) {
  EXPECT_EQ(platform_keys(Target{"linux", "x86_64", "app"}),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(Updater, BundlePath) {
  // The bundle is the executable's folder, or the folder above Contents/MacOS when the executable
  // sits directly in it. A bare name has no folder, and a relative Contents/MacOS/zembu has
  // nothing above it, so both give no value.
  const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
      {"/home/u/.local/opt/zembu/zembu", "/home/u/.local/opt/zembu"},
      {"/Applications/Zembu.app/Contents/MacOS/zembu", "/Applications/Zembu.app"},
      {"/zembu", "/"},
      {"zembu", std::nullopt},
      // "Contents/MacOS" only as two whole folder names holding the executable.
      {"/home/u/Backups/Contents/MacOS Apps/zembu/zembu",
       "/home/u/Backups/Contents/MacOS Apps/zembu"},
      {"/home/u/MyContents/MacOS/zembu", "/home/u/MyContents/MacOS"},
      {"/opt/Zembu.app/Contents/MacOS/bin/zembu", "/opt/Zembu.app/Contents/MacOS/bin"},
      {"/Contents/MacOS/zembu", "/"},
      {"Contents/MacOS/zembu", std::nullopt},
  };
  for (const auto& [executable, bundle] : cases) {
    EXPECT_EQ(bundle_path(executable), bundle) << executable;
  }
}

TEST(Updater, ObtainFailures) {
  Result<Updater> none = obtain(config_with({}), "0.1.4", "/opt/zembu/zembu");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "Updater does not have any endpoints set.");

  // An endpoint is present here, so the failure comes from the executable path, which names no
  // folder.
  Result<Updater> no_bundle = obtain(config_with({"https://u.example/"}), "0.1.4", "zembu");
  ASSERT_FALSE(no_bundle.ok());
  EXPECT_EQ(no_bundle.error().message, "Failed to determine updater package extract path.");

  // Only one of the two certificate settings is turned on, which shows that they are carried over
  // separately.
  UpdaterConfig relaxed = config_with({"https://u.example/"});
  relaxed.dangerous_accept_invalid_certs = true;
  Result<Updater> ok = obtain(relaxed, "0.1.4", "/opt/zembu/zembu");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(ok->bundle, "/opt/zembu");
  EXPECT_EQ(to_string(ok->current), "0.1.4");
  EXPECT_TRUE(ok->settings.accept_invalid_certs);
  EXPECT_FALSE(ok->settings.accept_invalid_hostnames);
}

TEST(Updater, CurrentExecutableIsThisTest) {
  Result<std::filesystem::path> path = current_executable();
  ASSERT_TRUE(path.ok());
  // The name of the test's own binary, so renaming the test program means changing this too.
  EXPECT_EQ(path->filename(), "updater_test");
}

}  // namespace
}  // namespace zembu::update
