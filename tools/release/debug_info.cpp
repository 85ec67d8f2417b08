// Debug information in a bundle's programs. Every user downloads the package, and a build
// with debug information (the default RelWithDebInfo) makes it twenty times larger, so the
// release tool names each program that still carries it.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/read_at.h"
#include "fd.h"
#include "steps.h"

namespace zembu::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDebugPrefix = ".debug_";
constexpr std::string_view kWarningLine =
    "warning: {} carries {} bytes of debug information, which every user would download; "
    "install the bundle with `cmake --install build --strip` and keep the debug information "
    "beside the release";

// True when [offset, offset + size) lies in a file of `file_size` bytes.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

// The size of the .debug_* sections of an ELF file whose header is `header`.
template <typename Header, typename Section>
std::uint64_t debug_bytes(int fd, const Header& header, std::uint64_t file_size) {
  // No section headers, or more than fit in e_shnum (their count is then elsewhere): none
  // to count.
  if (header.e_shentsize != sizeof(Section) || header.e_shnum == 0 ||
      header.e_shstrndx >= header.e_shnum) {
    return 0;
  }
  const std::uint64_t table_size = std::uint64_t{header.e_shnum} * sizeof(Section);
  if (!within(header.e_shoff, table_size, file_size)) return 0;
  std::vector<Section> sections(header.e_shnum);
  if (!read_exactly_at(fd, sections.data(), table_size, header.e_shoff)) return 0;
  const Section& names = sections[header.e_shstrndx];
  if (names.sh_type == SHT_NOBITS || !within(names.sh_offset, names.sh_size, file_size)) return 0;
  std::string text(names.sh_size, '\0');
  if (!read_exactly_at(fd, text.data(), text.size(), names.sh_offset)) return 0;
  std::uint64_t total = 0;
  for (const Section& section : sections) {
    if (section.sh_name >= text.size() || section.sh_type == SHT_NOBITS) continue;
    std::string_view name(text.c_str() + section.sh_name);
    if (name.starts_with(kDebugPrefix)) total += section.sh_size;
  }
  return total;
}

}  // namespace

std::uint64_t debug_info_size(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char ident[EI_NIDENT];
  if (!read_exactly_at(fd.get(), ident, sizeof ident, 0) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return 0;
  }
  // Only files in this machine's byte order, which is the order of every program it builds.
  const unsigned char order =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != order) return 0;
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    if (!read_exactly_at(fd.get(), &header, sizeof header, 0)) return 0;
    return debug_bytes<Elf64_Ehdr, Elf64_Shdr>(fd.get(), header, size);
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    Elf32_Ehdr header;
    if (!read_exactly_at(fd.get(), &header, sizeof header, 0)) return 0;
    return debug_bytes<Elf32_Ehdr, Elf32_Shdr>(fd.get(), header, size);
  }
  return 0;
}

void warn_about_debug_info(const fs::path& bundle, const update::BundleRecord& record) {
  // The record lists everything in the bundle, sorted.
  for (const std::string& path : record.paths) {
    const fs::path file = bundle / path;
    if (std::uint64_t bytes = debug_info_size(file)) {
      std::fprintf(stderr, "%s\n",
                   fill(kWarningLine, {file.string(), std::to_string(bytes)}).c_str());
    }
  }
}

}  // namespace zembu::release
