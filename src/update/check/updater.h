// The updater: what one check works with, built from the updater block and the running
// application, and the check itself: the endpoints are asked in turn, the release manifest
// is read, and a newer release for this platform becomes an update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/check/config.h"
#include "update/check/http.h"
#include "update/check/manifest.h"
#include "update/verify/version.h"
#include "url/url.h"

namespace zembu::update {

// The platform the packages are made for: "linux", "x86_64", "app".
struct Target {
  std::string os;
  std::string arch;
  std::string bundle_type;
};

// The platform this program was built for.
Target this_target();

struct Updater {
  UpdaterConfig config;
  Version current;
  Target target;
  std::filesystem::path bundle;  // the app bundle path, replaced by an installation
  http::Settings settings;       // of every request of this updater
  // The deadlines of the whole transfer: the manifest's, and the package's, which grows by a
  // second for each `package_bytes_per_second` bytes it announces. The programs keep these;
  // only tests shorten them.
  long manifest_seconds = 60;
  long package_floor_seconds = 300;
  std::uint64_t package_bytes_per_second = 64 * 1024;
};

// Builds the updater for the application `current_version` whose executable is at
// `executable`. Fails with "Updater does not have any endpoints set." when the block lists
// none, and with "Failed to determine updater package extract path." when the executable
// has no folder.
Result<Updater> obtain(UpdaterConfig config, std::string_view current_version,
                       const std::filesystem::path& executable);

// The app bundle path of an executable: its folder, or the bundle two levels up when that
// folder is a folder named "MacOS" in one named "Contents".
std::optional<std::filesystem::path> bundle_path(const std::filesystem::path& executable);

// The path of the running executable.
Result<std::filesystem::path> current_executable();

// The platform keys tried in a manifest's `platforms`, in order: "linux-x86_64-app",
// "linux-x86_64".
std::vector<std::string> platform_keys(const Target& target);

// The endpoint's address for this check: the placeholders {{current_version}}, {{target}},
// {{arch}} and {{bundle_type}}, plain or percent-encoded, replaced, and the result parsed
// again.
Result<url::Url> endpoint_url(const url::Url& endpoint, const Version& current,
                              const Target& target);

// A newer release that the check found.
struct Update {
  std::string version;  // in normal form, without leading v's
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string platform_key;  // the key that matched; empty for the flat shape
  std::string download_url;
  std::string signature;
};

// Asks the endpoints in turn for the release manifest: nothing when one answers 204 (no
// update); fails as the check does when none gives a manifest.
Result<std::optional<Manifest>> fetch_manifest(const Updater& updater);

// Asks the endpoints in turn (fetch_manifest). Nothing when there is no update.
Result<std::optional<Update>> check(const Updater& updater);

// Downloads the update's package and verifies its signature against the updater's public
// key; only verified bytes are returned. `on_chunk` is called for each received piece,
// `on_done` once when the whole body has arrived, before the verification.
Result<Bytes> download(const Updater& updater, const Update& update,
                       const http::ChunkFn& on_chunk = {},
                       const std::function<void()>& on_done = {});

}  // namespace zembu::update
