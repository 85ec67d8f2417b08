// Installing a verified update package over the app bundle (the folder that holds the
// executable): extracted beside it on the same file system, then put in its place by one
// exchange, two moves, or with administrator rights; the previous app is kept where the
// user can find it when a replacement fails half-way.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "update/install/fs.h"

namespace zembu::update {

// The swap helper's file name, beside the executable in the bundle.
inline constexpr const char* kSwapHelper = "zembu-swap";

struct InstallContext {
  std::filesystem::path bundle;               // the app bundle path
  std::string identifier;                     // the app's identifier, named by bundle records
  std::string version;                        // the running version
  std::string update_version;                 // the version the update announced
  std::filesystem::path tmp_dir;              // TMPDIR, else GLib's temporary folder
  std::optional<std::filesystem::path> home;  // the user's home folder, when known
  std::string pkexec = "/usr/bin/pkexec";     // a build setting
  std::filesystem::path swap_helper;          // zembu-swap beside the running executable
  std::string signature;     // the package's base64 signature, which the helper verifies again
  std::string package_name;  // the package's file name, as its address names it
  // Runs `job` on the main thread and waits for its result. Empty, or returning an error,
  // counts as a failed privileged step. The job only starts pkexec; the dialog and the
  // helper are waited for on the calling thread, so the main loop runs on meanwhile.
  std::function<Result<void>(const std::function<Result<void>()>& job)> on_main_thread;
  // Set when the app is ending: the library check of the new bundle stops at once.
  const std::atomic<bool>* cancelled = nullptr;
};

// The text of the "file:" field of the signature's trusted comment (its tab-separated fields),
// or nothing when it has none. Read from a signature that verify_package() has accepted.
Result<std::optional<std::string>> signed_file(std::string_view signature_base64);

// Installs `package` (a gzip tar of the bundle under one top-level folder) over the bundle.
// Runs on the calling thread; only the administrator-rights step goes to the main thread.
// Only a folder that is a whole bundle of ours (check_installed_bundle) is replaced, and only
// by a whole bundle of `update_version` for this computer (check_new_bundle), which is on
// the disk before the exchange; the bundle's folder is flushed after it.
// When the user cannot write the bundle's folder, the package is first checked in a scratch
// folder of the temporary folder (its signature names `package_name`, and it is a whole
// bundle for this computer), so that no administrator is asked for a package the helper would
// refuse; then the bundle's swap helper, run as root, is handed the package and does the whole
// installation itself.
Result<void> install(const InstallContext& context, std::span<const unsigned char> package);
// The same with the file-system calls of `fs` (tests make steps fail through it).
Result<void> install(const InstallContext& context, std::span<const unsigned char> package,
                     const FileSystem& fs);

// Removes leftovers of ours (staging/backup folders with our prefixes + 6 random
// [A-Za-z0-9], directories we own, not symlinks) older than `age` from the given work
// locations; never touches anything else. A backup folder that still holds a previous app
// is kept (it may be that app's only copy), unless the bundle it names is in place and a
// whole bundle of `identifier` (given).
void remove_leftovers(std::span<const std::filesystem::path> locations,
                      std::chrono::seconds age = std::chrono::hours(24),
                      std::string_view identifier = {});

// Where the installer may work, in order: the temporary folder, then the bundle's parent.
std::vector<std::filesystem::path> work_candidates(const InstallContext& context);

}  // namespace zembu::update
