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
#pragma once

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
};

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
