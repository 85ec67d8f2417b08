// The bundle record and the checks that decide what an update may replace and what it may
// put in its place.
//
// `cmake --install` writes the record, `zembu-bundle.json`, at the bundle's root:
//
//   {"identifier": "app.zembu.desktop", "version": "0.1.4",
//    "paths": ["install-desktop-entry", "share", "share/applications", ..., "zembu",
//              "zembu-swap"]}
//
// `paths` lists every folder, file and link below the root, relative to it with "/" as the
// separator, sorted by byte value; the record does not list itself. The release tool packs
// the record with the bundle, so an update package carries the record of the version it
// installs.
//
// The Debian package's build adds "packageManager": "dpkg" to the record of the bundle it
// installs under /opt; no other build writes the field.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zembu::update {

inline constexpr std::string_view kBundleRecord = "zembu-bundle.json";
// The program and the swap helper, at the bundle's root.
inline constexpr std::string_view kBundleProgram = "zembu";
inline constexpr std::string_view kBundleSwapHelper = "zembu-swap";

struct BundleRecord {
  std::string identifier;
  std::string version;
  std::vector<std::string> paths;
  std::string package_manager;  // "dpkg" for the bundle of a Debian package, else empty
};

// The package manager that installs a bundle it owns, and the package.
inline constexpr std::string_view kPackageManagerDpkg = "dpkg";
inline constexpr std::string_view kDebianPackage = "zembu";
// dpkg's record of the files each installed package holds, one path a line.
inline constexpr std::string_view kDpkgInfo = "/var/lib/dpkg/info";

// Who keeps a bundle up to date: the app's own updater, or the package manager.
enum class BundleOwner { App, PackageManager };

// The package manager owns the bundle `bundle` when its record says the Debian package
// installed it (a copy of that bundle stays the package's version, never replaced by a
// release it was not built for), or when dpkg's list of the package's files in `dpkg_info`
// (zembu.list, or zembu:ARCH.list) names the bundle's program: the app then never replaces
// what dpkg installed. Both are root's files for a package's bundle, so a user can turn
// neither an administrator's package into a self-updating bundle nor the other way round.
// A bundle unpacked by hand (no field, not in dpkg's lists) belongs to the app, wherever it
// is and whatever else is installed. An unreadable record leaves the bundle to the app,
// whose update then fails on the record as before.
BundleOwner bundle_owner(const std::filesystem::path& bundle,
                         const std::filesystem::path& dpkg_info = kDpkgInfo);

// Reads and checks the record in the folder `bundle_fd` (not following a link at the
// record's name).
Result<BundleRecord> read_bundle_record(int bundle_fd);

// The folder `bundle_fd` may be replaced by an update: its record names `identifier` and
// the folder holds nothing that the record does not list. Fails with one line saying why.
Result<BundleRecord> check_installed_bundle(int bundle_fd, std::string_view identifier);

// A freshly extracted bundle in `staging_fd` may replace the installed one: its record names
// `identifier` and `version`, `zembu` is a regular executable ELF file for this machine, and
// `zembu-swap` is present. Fails with one line saying what is wrong.
Result<BundleRecord> check_new_bundle(int staging_fd, std::string_view identifier,
                                      std::string_view version);

}  // namespace zembu::update
