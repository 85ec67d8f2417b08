// What the swap helper does as root: installs a signed update package over the bundle it
// belongs to, trusting nothing that another user could have touched. The package comes as
// bytes the helper holds in its own memory; the key and the identifier are built into the
// helper; every folder it works in is root's, made beside the bundle and reached through
// descriptors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/install/trusted.h"

namespace zembu::update {

// The largest package the helper reads, as the download allows.
inline constexpr std::size_t kMaxPackageSize = std::size_t{1} << 30;

// Where the helpers of all bundles keep their locks: a folder only root can open.
inline constexpr std::string_view kLockFolder = "/run/zembu-update";

// What the helper trusts: built into it from the application configuration.
struct BuiltIn {
  std::span<const std::string_view> pubkeys;  // base64 of the trusted minisign public keys
  std::string_view identifier;                // the bundles it may replace and install
  // How long an update waits for another one of the same folder (a build setting).
  std::chrono::milliseconds lock_wait{std::chrono::seconds(60)};
  std::filesystem::path lock_folder{kLockFolder};
};

// What the unprivileged side announces: the release's version and the base64 signature.
struct Announced {
  std::string version;
  std::string signature;
};

struct Administered {
  bool swapped = false;
  std::optional<std::filesystem::path> left_at;  // where the previous app had to be saved
  std::string reason;                            // why it failed
};

// Installs `package` over the bundle `bundle.folder` (in `bundle.parent`), in this order:
// takes the lock of the parent folder (a root-only file in `built_in.lock_folder` named after
// the folder's device and inode, waited for at most `built_in.lock_wait`); opens the bundle
// again by its name in the parent, without following a link, and refuses unless it is still
// the folder that was checked; verifies the signature with the built-in key, requiring the signed
// version to be the announced one; checks that the installed folder is a whole bundle of ours and
// that the signed version is newer than its record's; extracts into a new root-only folder beside
// it; gives the new tree the installed bundle's owner and group and takes every group and
// other write bit, and the new folder the installed one's mode less those bits; checks the
// new bundle, also that every library its programs need resolves here; flushes it; exchanges it
// with the installed one (or moves the installed one into a new root-only backup folder and the new
// one into its place, never over an existing entry); flushes the parent; removes the previous tree.
// After a failed replacement the previous app is kept beside the bundle or in the backup
// folder (`left_at`). One update at a time per parent folder; before its own work, an update
// removes the work folders of this bundle that an earlier helper, killed mid-update, left in
// the parent (each work folder's name holds the name of the bundle it belongs to).
Administered administer(const TrustedPath& bundle, std::span<const unsigned char> package,
                        const Announced& announced, const BuiltIn& built_in);

// The helper's report on standard output: "swapped"; or "failed", then the path where the
// previous app was left on a second line when it had to be moved.
std::string report(const Administered& outcome);

// The helper's work folders of the bundle `bundle_name`: `prefix`, the bundle's name, a dot and
// six random letters and digits.
std::string helper_work_prefix(std::string_view prefix, std::string_view bundle_name);
bool is_helper_work_folder(std::string_view name, std::string_view bundle_name);

// Renames `from` (in the folder `from_dir`) to `to` (in `to_dir`) unless something, a
// link included, is at `to`: 0 or the errno (EEXIST when taken).
int move_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Gives every entry below the folder `dir_fd`, and the folder, the owner `uid` and group
// `gid` (links themselves, never their targets), and takes every group and other write bit.
Result<void> own_tree(int dir_fd, uid_t uid, gid_t gid);

// Removes the entry `name` of the folder `parent` and all it holds, through descriptors,
// never following a link. Failures are ignored.
void remove_tree_at(int parent, const std::string& name);

}  // namespace zembu::update
