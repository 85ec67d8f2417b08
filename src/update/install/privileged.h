// The replacement with administrator rights, from the unprivileged side: pkexec runs the
// bundle's own swap helper as root, which checks and installs the package itself. Nothing
// the user could change is trusted there: the helper is run only when root alone can change
// it and every folder above it, and it is handed the package bytes, not a folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace zembu::update {

struct PrivilegedRun {
  std::string pkexec;            // the pkexec program (a build setting)
  std::filesystem::path helper;  // the bundle's zembu-swap
  std::string version;           // the announced version
  std::string signature;         // the base64 signature of the package
};

// A started `pkexec HELPER install VERSION SIGNATURE`: its process, its standard output and
// its standard error (where the helper says why it refused).
struct Started {
  pid_t pid = -1;
  UniqueFd output;
  UniqueFd errors;
};

// Starts `pkexec HELPER install VERSION SIGNATURE` (no shell) with the package on its standard
// input (a sealed in-memory copy); returns at once, while the
// system's dialog is still to come. Fails with "Failed to move the new app into place".
Result<Started> start_privileged(const PrivilegedRun& run, std::span<const unsigned char> package);

// Reads the started helper's output and waits for it to end. Succeeds only on "swapped" and
// status 0. Fails with "failed to install the update and to restore the previous app, which
// was left at {}" when the helper reports where it left the previous app, with the helper's
// own reason when its standard error gives one ("zembu-swap: REASON"), and otherwise with
// "Failed to move the new app into place".
Result<void> finish_privileged(Started& started);

// Both, one after the other.
Result<void> run_privileged(const PrivilegedRun& run, std::span<const unsigned char> package);

// What the helper's output and standard error mean (see finish_privileged).
Result<void> read_report(std::string_view output, bool exited_zero, std::string_view errors = {});

}  // namespace zembu::update
