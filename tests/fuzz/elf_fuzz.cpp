// libFuzzer target for the ELF reader of the library check, which reads a new bundle's
// programs (signed, but untrusted bytes) as root. Reading never crashes, never reads outside
// the input, and what it reports is bounded: interpreter names of at most 4 KiB, and an audit
// entry that is one of the two audit tags.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "update/install/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembu::update;
  zembu::Result<std::optional<ElfFacts>> read =
      read_elf_bytes(std::span<const unsigned char>(data, size));
  if (!read || !*read) return 0;
  for (const std::string& interpreter : (*read)->interpreters) {
    if (interpreter.size() > 4096) {
      std::fprintf(stderr, "an interpreter name of %zu bytes\n", interpreter.size());
      std::abort();
    }
  }
  if ((*read)->audit && *(*read)->audit != "DT_AUDIT" && *(*read)->audit != "DT_DEPAUDIT") {
    std::abort();
  }
  return 0;
}
