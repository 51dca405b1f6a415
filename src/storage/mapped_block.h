// Memory for a whole file region read in one go: mapped anonymously with
// its pages made at once, so that filling it costs no fault a page.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace tbx::detail {

class MappedBlock {
 public:
  MappedBlock() = default;
  explicit MappedBlock(std::size_t n) {
    if (n == 0) return;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<std::uint8_t*>(p);
    size_ = n;
  }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  MappedBlock(MappedBlock&& o) noexcept
      : bytes_(std::exchange(o.bytes_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedBlock& operator=(MappedBlock&& o) noexcept {
    std::swap(bytes_, o.bytes_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~MappedBlock() {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
  }

  void reset() { *this = MappedBlock(); }
  std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tbx::detail
