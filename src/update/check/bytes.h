// A growing byte buffer for large bodies (an update package of hundreds of MiB). It maps
// its memory directly and asks for transparent huge pages: filling a 200 MiB buffer of
// 4 KiB pages takes 50,000 page faults, which cost more than the download itself on a
// virtual machine. Growing remaps without copying. Move-only.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zembu::update {

class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(Bytes&& other) noexcept;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes();

  // Makes room for `capacity` bytes in all. Throws std::bad_alloc when the memory cannot
  // be had.
  void reserve(std::size_t capacity);
  // Appends, growing the buffer (at least doubling it) when it is full.
  void append(const char* data, std::size_t length);
  // Empties the buffer, keeping its memory.
  void clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const unsigned char* data() const { return data_; }
  std::span<const unsigned char> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  void release();

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zembu::update
