// Getting an extracted bundle onto the disk before it replaces the installed one, so that
// a power cut right after an update leaves a whole bundle, old or new, never an empty or
// truncated program.
#pragma once

#include "base/result.h"

namespace zembu::update {

// Every file and folder below the folder `dir_fd`, and the folder itself, reach the disk.
Result<void> flush_tree(int dir_fd);

// The folder `dir_fd`'s entries reach the disk (after a rename or an exchange in it).
Result<void> flush_folder(int dir_fd);

}  // namespace zembu::update
