// What the library check reads of a program of a new bundle, with libelf, before anything of
// the bundle is handed to the loader: its program interpreter and whether its dynamic section
// names an audit library (DT_AUDIT, DT_DEPAUDIT), whose code the loader would run. The bytes
// are signed but untrusted, and read as root: nothing here trusts an offset or a size.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zembu::update {

struct ElfFacts {
  // The program interpreters its program headers name (PT_INTERP), in order.
  std::vector<std::string> interpreters;
  // The first audit entry of its dynamic section, "DT_AUDIT" or "DT_DEPAUDIT", if any.
  std::optional<std::string> audit;
};

// The facts of the ELF file `fd` (read with pread, never mapped), or nothing when it is not
// an ELF file of this machine's class. Fails with the reason when it is one but its headers
// or its dynamic section cannot be read whole.
Result<std::optional<ElfFacts>> read_elf_file(int fd);

// The same for bytes in memory.
Result<std::optional<ElfFacts>> read_elf_bytes(std::span<const unsigned char> bytes);

}  // namespace zembu::update
