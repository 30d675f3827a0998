// Lazily reserved host memory on anonymous mappings.
#include "platform/memory/lazy_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace platform {

namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

LazyMemory::LazyMemory(size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  const size_t page = PageSize();
  // With 4096-byte pages, 5000 bytes map as 8192; size_ stays 5000.
  mapped_ = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
}

LazyMemory::~LazyMemory() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

void LazyMemory::Release(size_t offset, size_t count) {
  if (offset >= size_) return;
  // Comparing with the remaining room avoids the overflow that offset + count could have.
  if (count > size_ - offset) count = size_ - offset;
  const size_t page = PageSize();
  const size_t end = offset + count;
  // The start rounds up and the end down. With 4096-byte pages, offset 1000 and count 9000, the
  // page 4096..8191 goes back, while 1000..4095 and 8192..9999 are cleared by hand.
  const size_t firstWhole = (offset + page - 1) / page * page;
  const size_t lastWhole = end / page * page;
  // No whole page lies inside; firstWhole may even exceed lastWhole, and the subtractions below
  // would wrap.
  if (firstWhole >= lastWhole) {
    std::memset(data_ + offset, 0, count);
    return;
  }
  std::memset(data_ + offset, 0, firstWhole - offset);
  std::memset(data_ + lastWhole, 0, end - lastWhole);
  // MADV_DONTNEED on a private anonymous mapping: the pages read as zeros afterwards.
  madvise(data_ + firstWhole, lastWhole - firstWhole, MADV_DONTNEED);
}

}  // namespace platform
