/*
 * Holds one anonymous memory mapping that grows on demand. append() checks the room left and calls
 * reserve(), which maps or remaps whole pages; release() unmaps them. Moving hands the mapping
 * over and leaves the source empty, so one object unmaps it.
 */
#include "update/check/bytes.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace zembu::update {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kFirst = 64 * 1024;

std::size_t round_up(std::size_t n) {
  // 4097 gives 8192; a multiple of the page size stays as it is.
  return (n + kPage - 1) / kPage * kPage;
}

}  // namespace

Bytes::Bytes(Bytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Bytes::~Bytes() {
  release();
}

void Bytes::release() {
  if (data_) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Bytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  const std::size_t mapped = round_up(capacity);
  void* memory =
      data_ ? mremap(data_, capacity_, mapped, MREMAP_MAYMOVE)
            : mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Thrown before any member changes, so the old mapping and its contents stay valid.
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, mapped, MADV_HUGEPAGE);  // a hint: ignored where huge pages are off
  data_ = static_cast<unsigned char*>(memory);
  capacity_ = mapped;
}

void Bytes::append(const char* data, std::size_t length) {
  // size_ never exceeds capacity_, so this subtraction cannot wrap.
  if (length > capacity_ - size_) {
    // Keeps size_ + length from overflowing in the next line.
    if (length > SIZE_MAX / 2 - size_) throw std::bad_alloc();
    // Doubling keeps remaps few: the first small append maps 64 KiB, the next growth gives at
    // least 128 KiB.
    reserve(std::max({size_ + length, capacity_ * 2, kFirst}));
  }
  std::memcpy(data_ + size_, data, length);
  size_ += length;
}

}  // namespace zembu::update
