// The steps of a release, one file each: pack the bundle, sign the package, write the
// manifest. The subcommands run them alone; publish runs all three.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "output_file.h"
#include "update/install/bundle.h"

namespace zembu::release {

#if defined(__x86_64__)
#define ZEMBU_RELEASE_ARCH "x86_64"
#elif defined(__aarch64__)
#define ZEMBU_RELEASE_ARCH "aarch64"
#else
#error "unknown architecture: name it for the platform key"
#endif

// The platform key of the packages this build makes: target, then architecture.
inline constexpr std::string_view kPlatformKey = "linux-" ZEMBU_RELEASE_ARCH;
// The top-level folder of a package; the app drops it when it extracts the package.
inline constexpr std::string_view kPackageTopFolder = "zembu";
inline constexpr std::string_view kSignatureSuffix = ".sig";

// "zembu-0.1.5-linux-x86_64.tar.gz"
std::string package_name(std::string_view version);

// bundle_check.cpp. A bundle folder that every app would install, and that holds nothing
// that must not ship: its record (zembu-bundle.json) names `identifier` and lists all it
// holds, `zembu` is a program for this machine beside `zembu-swap`, the record names
// `version` when one is given, no link leads out of the folder and no file is a minisign
// secret key. Yields the record; fails with one line saying what is wrong.
Result<update::BundleRecord> check_bundle(const std::filesystem::path& bundle,
                                          std::string_view identifier,
                                          std::optional<std::string_view> version);
// Whether `text`, a file's first bytes, is a minisign secret key file: by its untrusted
// comment, or by the layout of its key line (a public key or a signature is none).
bool is_minisign_secret_key(std::string_view text);

// debug_info.cpp. The bytes of .debug_* sections in the ELF file `file` (0 for a stripped
// program or a file that is no ELF file of this machine's byte order).
std::uint64_t debug_info_size(const std::filesystem::path& file);
// Writes a "warning: " line on standard error for each program of the bundle folder that
// carries debug information; `record` is the bundle's, as check_bundle read it.
void warn_about_debug_info(const std::filesystem::path& bundle, const update::BundleRecord& record);

// The identifier of the app that this build releases (from its configuration).
std::string app_identifier();

// pack.cpp. The modification time every entry gets: SOURCE_DATE_EPOCH when set, else 0.
Result<std::int64_t> package_mtime();
// Writes the bundle folder as a reproducible gzip tar: one top-level folder, entries sorted
// by path, owner and group 0 without names, every time `mtime`, folders 0755 and files 0755
// when any execute bit is set, else 0644, whatever the umask the bundle was made with;
// regular files, folders and symbolic links only.
Result<void> write_package(const std::filesystem::path& bundle, const std::filesystem::path& out,
                           std::int64_t mtime, Replace replace);

// sign.cpp. Fails when the secret key file cannot be read.
Result<void> check_secret_key(const std::filesystem::path& secret_key);
// Signs the package with the minisign program into PACKAGE.sig, the trusted comment
// "version:V<TAB>file:NAME".
Result<void> sign_package(const std::filesystem::path& package,
                          const std::filesystem::path& secret_key, std::string_view version);

// manifest.cpp
struct ManifestInput {
  std::string version;
  std::string url;  // the package's absolute URL
  std::filesystem::path signature_file;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339; none: now
};
// Writes the release manifest in the platform shape, with this build's platform key.
Result<void> write_manifest(const ManifestInput& input, const std::filesystem::path& out);

}  // namespace zembu::release
