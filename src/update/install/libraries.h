// Whether the programs of a freshly extracted bundle can start on this computer: every shared
// library they need must resolve here, as the dynamic loader itself resolves it. A release
// built on a newer system would otherwise install, and the relaunched app would die with
// "error while loading shared libraries", leaving the user without an app.
//
// No code of the new bundle runs during the check. Each program's headers and dynamic section
// are read first (libelf): an audit library (DT_AUDIT, DT_DEPAUDIT), whose code the loader
// would run, and a program interpreter other than this system's are refused. Only then does
// the system's loader resolve the program's libraries in its list mode, which maps them and
// runs none of their code, in a child process with no new privileges, an empty environment,
// no descriptor but the bundle folder's, resource limits and a time limit. When the check runs
// as root, that child runs as an id of its own, which no account, group or other process has:
// no other process may signal it, trace it or open its descriptors through /proc, and only
// that id may search the bundle folder meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zembu::update {

// How long the whole check of a bundle may take.
inline constexpr std::chrono::seconds kLibraryCheckLimit{10};

// Checks each program in the folder `bundle_fd` (the record's `paths`, relative to it): every
// ELF file of this machine's class must name no audit library, and each executable one that
// names a program interpreter must name this system's, and the loader must resolve every
// library it needs. Ends within `limit` (a loader that does not answer in time is killed), or
// soon after `cancelled` is set. Fails with one line that names the program and the reason.
Result<void> check_libraries(int bundle_fd, std::span<const std::string> paths,
                             std::chrono::milliseconds limit = kLibraryCheckLimit,
                             const std::atomic<bool>* cancelled = nullptr);

// The ids the loader may run as when the check runs as root, from the first on: they lie
// where no account, container or service manager hands ids out.
inline constexpr unsigned kCheckIdFirst = 0x7f000000;
inline constexpr unsigned kCheckIdCount = 1024;

// Where the ids that accounts may give their own containers are listed.
struct SubordinateIds {
  std::string uids = "/etc/subuid";
  std::string gids = "/etc/subgid";
};

// The id the loader runs as, its user and group alike: the first from kCheckIdFirst that no
// account or group of the system's databases, no range of `subordinate` and no running
// process has (as its real, effective, saved or file-system id, or as a supplementary group).
// None when every one is taken.
std::optional<unsigned> check_identity(const SubordinateIds& subordinate = {});

// What the loader's output in list mode says is missing, if anything: the library of
// "...: error while loading shared libraries: NAME: ..." or of "NAME => not found", or
// "NAME version V" for "NAME: version `V' not found (required by ...)".
std::optional<std::string> missing_library(std::string_view loader_output);

}  // namespace zembu::update
