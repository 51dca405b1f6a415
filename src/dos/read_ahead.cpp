// A file read ahead in blocks (read_ahead.h).
#include "dos/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tbx::dos {
namespace {

class ReadAheadFile final : public File {
 public:
  ReadAheadFile(std::unique_ptr<File> inner, std::size_t block)
      : inner_(std::move(inner)), block_(std::max<std::size_t>(block, 1)) {}

  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (data.empty()) return inner_->read_at(offset, data);
    if (!held(offset, data.size())) {
      if (data.size() >= block_ || !fill(offset, data.size()) || !held(offset, data.size()))
        return inner_->read_at(offset, data);
    }
    // Inside the block, or the block ended at the end of the file.
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    const std::size_t n = std::min(data.size(), buffer_.size() - from);
    std::memcpy(data.data(), buffer_.data() + from, n);
    return n;
  }

  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    forget();
    size_.reset();
    inner_->write_at(offset, data);
  }
  std::uint64_t size() override {
    size_ = inner_->size();
    return *size_;
  }
  void truncate(std::uint64_t size) override {
    forget();
    size_.reset();
    inner_->truncate(size);
  }
  void sync() override { inner_->sync(); }
  void start_sync() noexcept override { inner_->start_sync(); }

 private:
  // Whether the block answers a read of `length` bytes at `offset`: it holds
  // them all, or it holds the start and the file ended where the block did.
  bool held(std::uint64_t offset, std::size_t length) const {
    if (!filled_ || offset < start_ || offset - start_ > buffer_.size()) return false;
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    return buffer_.size() - from >= length || at_end_;
  }

  // Reads the block that starts at `offset`, for a read of `length` bytes;
  // false, with nothing kept, when that read fails.
  bool fill(std::uint64_t offset, std::size_t length) {
    forget();
    try {
      // Not past the end the file had when its size was asked (a host read
      // that comes back short asks again, to be sure it is the end), unless
      // the read asked for goes past it.
      std::size_t want = block_;
      if (size_ && *size_ >= offset && *size_ - offset >= length)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *size_ - offset));
      buffer_.resize(want);
      const std::size_t got = inner_->read_at(offset, buffer_);
      buffer_.resize(got);
      at_end_ = got < want;
    } catch (const FileError&) {
      forget();
      return false;
    }
    start_ = offset;
    filled_ = true;
    return true;
  }

  void forget() {
    filled_ = false;
    buffer_.clear();
  }

  std::unique_ptr<File> inner_;
  std::size_t block_;
  std::vector<std::uint8_t> buffer_;  // the bytes from start_ on
  std::uint64_t start_ = 0;
  bool filled_ = false;
  bool at_end_ = false;  // the file ended inside the block when it was read
  std::optional<std::uint64_t> size_;  // the size the last size() gave
};

}  // namespace

std::unique_ptr<File> read_ahead(std::unique_ptr<File> file, std::size_t block) {
  return std::make_unique<ReadAheadFile>(std::move(file), block);
}

}  // namespace tbx::dos
