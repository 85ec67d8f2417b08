// Unpacks an update package (a gzip tar whose entries lie under one top-level folder) into
// the staging folder.
#pragma once

#include <filesystem>
#include <span>

#include "base/result.h"

namespace zembu::update {

// Extracts `package` into the existing folder `staging`, in archive order, dropping the
// first component of every entry path: folders, regular files (with the permission bits
// the archive records, set-uid, set-gid and sticky bits dropped), symbolic links and hard
// links. Files belong to the calling user. Fails, with the archive reader's or the
// system's text, on an unreadable archive or an entry that cannot be unpacked, and with
// the package texts on an entry outside the top folder, a link leading out of it, or a
// device, FIFO or socket. Nothing outside `staging` is ever created or followed.
Result<void> extract(std::span<const unsigned char> package, const std::filesystem::path& staging);

}  // namespace zembu::update
