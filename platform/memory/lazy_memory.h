// A block of host memory reserved lazily: pages cost nothing until they are written, and
// released pages go back to the host (they read as zeros again).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

class LazyMemory {
 public:
  // Reserves `bytes` (rounded up to whole pages) of zero-filled memory; 0 reserves nothing.
  explicit LazyMemory(size_t bytes);
  ~LazyMemory();
  LazyMemory(const LazyMemory&) = delete;
  LazyMemory& operator=(const LazyMemory&) = delete;

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Gives the whole pages inside [offset, offset + count) back to the host and zeroes the
  // partial pages at both ends, so the range reads as zeros and costs no memory.
  void Release(size_t offset, size_t count);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace platform
