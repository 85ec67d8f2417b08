// Getting an extracted bundle onto the disk before it replaces the installed one, so that
// a power cut right after an update leaves a whole bundle, old or new, never an empty or
// truncated program.
#pragma once

#include "base/result.h"

namespace zembu::update {

// Every file and folder below the folder `dir_fd`, and the folder itself, reach the disk:
// the whole file system that holds it is flushed (syncfs), which is much cheaper than
// flushing a bundle's thousands of files one by one.
Result<void> flush_tree(int dir_fd);

// The two ways of getting a tree to the disk: each file and folder in turn, or the whole
// file system that holds it (which also writes whatever else is waiting there).
// With each entry, links reach the disk with the folder that holds them, and entries the
// owner cannot open by flushing the file system. bench/install_bench.cpp compares the two.
enum class FlushWay { each_entry, file_system };
Result<void> flush_tree(int dir_fd, FlushWay way);

// The folder `dir_fd`'s entries reach the disk (after a rename or an exchange in it).
Result<void> flush_folder(int dir_fd);

}  // namespace zembu::update
