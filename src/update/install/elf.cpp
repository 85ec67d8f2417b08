#include "update/install/elf.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/format.h"

namespace zembu::update {
namespace {

constexpr std::size_t kMaxInterpreter = 4096;
constexpr std::size_t kMaxProgramHeaders = 256;
constexpr GElf_Xword kMaxDynamic = 1024 * 1024;
constexpr int kNativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

struct ElfHandle {
  Elf* elf = nullptr;
  ElfHandle() = default;
  explicit ElfHandle(Elf* e) : elf(e) {}
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  ~ElfHandle() {
    if (elf != nullptr) elf_end(elf);
  }
};

bool libelf_ready() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

Error unreadable(std::string_view what) {
  return Error{std::string(what)};
}

Error libelf_error() {
  const char* message = elf_errmsg(-1);
  return unreadable(message != nullptr ? message : "unknown error");
}

// Where the loader reads the dynamic entries at the virtual address `address`: the file offset
// that the last loadable segment holding it maps there, and how many bytes of the file follow
// it in memory (to the end of the page when the segment has no zeroed tail).
struct Mapped {
  GElf_Off offset = 0;
  GElf_Xword size = 0;
};

std::optional<Mapped> mapped_at(std::span<const GElf_Phdr> headers, GElf_Addr address,
                                std::size_t file_size) {
  const GElf_Xword page = static_cast<GElf_Xword>(sysconf(_SC_PAGESIZE));
  std::optional<Mapped> out;
  for (const GElf_Phdr& header : headers) {
    if (header.p_type != PT_LOAD || address < header.p_vaddr) continue;
    const GElf_Addr into = address - header.p_vaddr;
    if (into >= header.p_memsz) continue;
    if (into >= header.p_filesz || header.p_offset > file_size) {
      out = Mapped{0, 0};  // zeros: no entries
      continue;
    }
    GElf_Xword end = header.p_filesz;
    if (header.p_memsz <= header.p_filesz && page > 0) {
      const GElf_Xword start = header.p_vaddr % page;
      if (end <= ~GElf_Xword{0} - start - page)
        end = (start + end + page - 1) / page * page - start;
    }
    if (into > file_size - header.p_offset) {
      out = Mapped{0, 0};
      continue;
    }
    const GElf_Xword size = std::min<GElf_Xword>(end - into, file_size - (header.p_offset + into));
    out = Mapped{header.p_offset + into, size};
  }
  return out;
}

// The first audit entry among the dynamic entries at `offset`, at most `size` bytes, up to the
// first DT_NULL. `bounded`: whether the entries must end within `size` bytes.
Result<std::optional<std::string>> audit_entry(Elf* elf, GElf_Off offset, GElf_Xword size,
                                               bool bounded) {
  const std::size_t entry = gelf_fsize(elf, ELF_T_DYN, 1, EV_CURRENT);
  if (entry == 0) return libelf_error();
  size = std::min<GElf_Xword>(size, kMaxDynamic) / entry * entry;
  if (size == 0) return std::optional<std::string>();
  Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(offset), size, ELF_T_DYN);
  if (data == nullptr) return libelf_error();
  const std::size_t count = data->d_size / entry;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Dyn dyn;
    if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr) return libelf_error();
    if (dyn.d_tag == DT_NULL) return std::optional<std::string>();
    if (dyn.d_tag == DT_AUDIT) return std::optional<std::string>("DT_AUDIT");
    if (dyn.d_tag == DT_DEPAUDIT) return std::optional<std::string>("DT_DEPAUDIT");
  }
  if (bounded || size == kMaxDynamic / entry * entry) {
    return unreadable("its dynamic section has no end");
  }
  return std::optional<std::string>();  // zeros follow in memory
}

Result<std::optional<ElfFacts>> read(Elf* elf, std::size_t file_size) {
  if (elf == nullptr) return libelf_error();
  if (elf_kind(elf) != ELF_K_ELF) return std::optional<ElfFacts>();
  if (gelf_getclass(elf) != kNativeClass) return std::optional<ElfFacts>();
  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) return libelf_error();
  if (count > kMaxProgramHeaders) return unreadable("too many program headers");
  std::vector<GElf_Phdr> headers(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (gelf_getphdr(elf, static_cast<int>(i), &headers[i]) == nullptr) return libelf_error();
  }
  ElfFacts facts;
  for (const GElf_Phdr& header : headers) {
    if (header.p_type == PT_INTERP) {
      if (header.p_filesz == 0 || header.p_filesz > kMaxInterpreter) {
        return unreadable("the program interpreter's name has an invalid size");
      }
      Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(header.p_offset),
                                            header.p_filesz, ELF_T_BYTE);
      if (data == nullptr) return libelf_error();
      const char* name = static_cast<const char*>(data->d_buf);
      facts.interpreters.emplace_back(name, strnlen(name, data->d_size));
      continue;
    }
    if (header.p_type != PT_DYNAMIC || facts.audit) continue;
    // The loader reads the dynamic entries where the segments map their address, up to the
    // first DT_NULL; a file may hold another copy at the header's offset. Both are read.
    std::optional<Mapped> mapped = mapped_at(headers, header.p_vaddr, file_size);
    if (!mapped) return unreadable("its dynamic section lies outside its loadable segments");
    Result<std::optional<std::string>> audit =
        audit_entry(elf, header.p_offset, header.p_filesz, true);
    if (!audit) return audit.error();
    if (!*audit) {
      audit = audit_entry(elf, mapped->offset, mapped->size, false);
      if (!audit) return audit.error();
    }
    facts.audit = std::move(*audit);
  }
  return std::optional<ElfFacts>(std::move(facts));
}

}  // namespace

Result<std::optional<ElfFacts>> read_elf_file(int fd) {
  if (!libelf_ready()) return libelf_error();
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return unreadable(os_error(errno));
  ElfHandle elf(elf_begin(fd, ELF_C_READ, nullptr));
  return read(elf.elf, static_cast<std::size_t>(st.st_size));
}

Result<std::optional<ElfFacts>> read_elf_bytes(std::span<const unsigned char> bytes) {
  if (!libelf_ready()) return libelf_error();
  // libelf does not write through the pointer in read mode.
  ElfHandle elf(
      elf_memory(const_cast<char*>(reinterpret_cast<const char*>(bytes.data())), bytes.size()));
  return read(elf.elf, bytes.size());
}

}  // namespace zembu::update
