/*
 * Gives each path that is opened for writing, renamed or removed an entry in a name map, and
 * answers later calls from there instead of from the host. An entry is a layer, which puts
 * 4096-byte blocks held in memory over the host's file, or null for a removed name. A path without
 * an entry is read straight from the host, with table reads settled to the log's snapshot. Handles
 * share their layer with the map, so they see each other's writes and outlive a removal or rename.
 * The log is picked up when a file is opened, so settle_with must come before that.
 */
#include "platform/overlay_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace tbx {
namespace {

constexpr std::uint64_t kBlock = 4096;

// Just these two spellings count; a name ending in ".Dbf" is read unsettled.
bool is_table(const std::string& path) {
  return path.size() >= 4 && (path.ends_with(".DBF") || path.ends_with(".dbf"));
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A host file read as it is, its reads settled to a reader's snapshot.
class SettledFile final : public File {
 public:
  // The log is borrowed and must outlive this file.
  SettledFile(std::unique_ptr<File> inner, ReaderLog* log, std::uint64_t inode)
      : inner_(std::move(inner)), log_(log), inode_(inode) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    const std::size_t n = inner_->read_at(offset, data);
    // Settling has to follow the read: a byte that a commit has just changed is then seen together
    // with the header that announces its image. Only the bytes really read are passed on.
    if (log_ != nullptr) log_->settle(inode_, offset, data.first(n));
    return n;
  }
  void write_at(std::uint64_t, std::span<const std::uint8_t>) override {
    throw FileError("write of a file open for reading", "", EBADF);
  }
  std::uint64_t size() override { return inner_->size(); }
  void truncate(std::uint64_t) override { throw FileError("truncate of a file open for reading", "", EBADF); }
  void sync() override {}
  // Bytes taken through a mapping bypass read_at and stay unsettled until settle() is called on a
  // copy of them.
  int map_descriptor() override { return inner_->map_descriptor(); }
  void settle(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (log_ != nullptr) log_->settle(inode_, offset, data);
  }

 private:
  std::unique_ptr<File> inner_;
  ReaderLog* log_;
  std::uint64_t inode_;
};

}  // namespace

// A file as this process wrote it: the host's bytes (when it has some),
// blocks written over them, and a size.
struct OverlayFileSystem::Layer {
  std::unique_ptr<File> base;      // the host's file, read only; null: made here
  ReaderLog* log = nullptr;        // settles the base's bytes (tables)
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // Taken once, when the layer is made; what the host's file gains beyond it later reads as zeros.
  std::uint64_t base_size = 0;
  std::uint64_t zero_from = UINT64_MAX;  // the base's bytes from here were cut off
  std::map<std::uint64_t, std::array<std::uint8_t, kBlock>> blocks;  // by block number
  std::int64_t mtime_ns = 0;
  bool written = false;

  // Returns fewer bytes than asked for only at the end of the file, and 0 at or past it. The rest
  // of `data` is then left alone.
  std::size_t read(std::uint64_t offset, std::span<std::uint8_t> data) {
    if (offset >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - offset));
    // With no block written and nothing cut off below the size, one read of the base does instead
    // of one per block.
    if (blocks.empty() && zero_from >= size) return read_base(offset, data.first(n));
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = offset + done;
      const std::uint64_t number = at / kBlock;
      const std::size_t in_block = static_cast<std::size_t>(at % kBlock);
      // Goes up to the next block boundary at most. For 8000 bytes at offset 5000 the steps are
      // 3192 bytes from block 1, 4096 from block 2 and 712 from block 3.
      const std::size_t take = std::min<std::size_t>(n - done, kBlock - in_block);
      const auto it = blocks.find(number);
      if (it != blocks.end()) {
        std::memcpy(data.data() + done, it->second.data() + in_block, take);
      } else {
        read_base(at, data.subspan(done, take));
      }
      done += take;
    }
    return n;
  }

  // The base's bytes, zeros where it has none or they were cut off.
  std::size_t read_base(std::uint64_t offset, std::span<std::uint8_t> data) {
    // Zeroed first, so that whatever a short or omitted read of the base leaves out is already
    // right; the result is therefore always the full length.
    std::fill(data.begin(), data.end(), 0);
    const std::uint64_t limit = std::min(base_size, zero_from);
    if (!base || offset >= limit) return data.size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), limit - offset));
    const std::size_t got = base->read_at(offset, data.first(n));
    if (log != nullptr) log->settle(inode, offset, data.first(got));
    return data.size();
  }

  // The first write to a block copies its present content into memory, as read() takes a block
  // whole once it exists. Blocks skipped by a write past the end are not created: with 100 bytes
  // in the file, 10 bytes at 9000 make only block 2, and 100 to 8999 read as zeros.
  void write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    for (std::size_t done = 0; done < data.size();) {
      const std::uint64_t at = offset + done;
      const std::uint64_t number = at / kBlock;
      const std::size_t in_block = static_cast<std::size_t>(at % kBlock);
      const std::size_t take = std::min<std::size_t>(data.size() - done, kBlock - in_block);
      auto it = blocks.find(number);
      if (it == blocks.end()) {
        it = blocks.emplace(number, std::array<std::uint8_t, kBlock>{}).first;
        const std::uint64_t start = number * kBlock;
        // Bytes of the block past the current size stay zero; a later growth relies on that.
        if (start < size)
          read_base(start, {it->second.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - start))});
      }
      std::memcpy(it->second.data() + in_block, data.data() + done, take);
      done += take;
    }
    size = std::max<std::uint64_t>(size, offset + data.size());
    touched();
  }

  void cut(std::uint64_t n) {
    if (n < size) {
      // Only ever lowered: when a file cut to 5000 grows again, the host's old bytes past 5000
      // must not come back.
      zero_from = std::min(zero_from, n);
      // Rounded up, so the block holding the cut survives. A cut to 5000 drops blocks from 2 on
      // and clears block 1 from byte 904; a cut to 4096 drops block 1 as well.
      for (auto it = blocks.lower_bound((n + kBlock - 1) / kBlock); it != blocks.end();) it = blocks.erase(it);
      if (n % kBlock != 0) {
        const auto it = blocks.find(n / kBlock);
        if (it != blocks.end()) std::fill(it->second.begin() + static_cast<std::ptrdiff_t>(n % kBlock), it->second.end(), 0);
      }
    }
    // Growing needs no more than this, since everything past the old size already reads as zeros.
    size = n;
    touched();
  }

  void touched() {
    written = true;
    mtime_ns = now_ns();
  }

  // The host's file may be mapped while the layer holds its bytes as they
  // are: nothing written over them, nothing cut off.
  int map_descriptor() const {
    // The comparison of sizes catches a truncate that made the file longer, which leaves neither a
    // block nor a cut behind.
    return base && blocks.empty() && zero_from >= size && size == base_size ? base->map_descriptor() : -1;
  }
};

namespace {

class LayerFile final : public File {
 public:
  // The path is the one the file was opened under, and refusals go on being asked for that name
  // after a rename.
  LayerFile(std::shared_ptr<OverlayFileSystem::Layer> layer, std::string path, bool writable,
            std::function<bool(const std::string&)> refuse, int refusal)
      : layer_(std::move(layer)), path_(std::move(path)), writable_(writable),
        refuse_(std::move(refuse)), refusal_(refusal) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    return layer_->read(offset, data);
  }
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    check();
    layer_->write(offset, data);
  }
  std::uint64_t size() override { return layer_->size; }
  void truncate(std::uint64_t n) override {
    check();
    layer_->cut(n);
  }
  // There is nothing to flush, but a handle open for reading or a refused path still fails here as
  // it would on a write.
  void sync() override { check(); }
  int map_descriptor() override { return layer_->map_descriptor(); }
  void settle(std::uint64_t offset, std::span<std::uint8_t> data) override {
    if (layer_->log != nullptr) layer_->log->settle(layer_->inode, offset, data);
  }

 private:
  // Asked at each change and not just at opening, so a refusal that begins later stops handles
  // already open.
  void check() {
    if (!writable_) throw FileError("write of a file open for reading", path_, EBADF);
    if (refuse_ && refuse_(path_)) throw FileError("write refused", path_, refusal_);
  }
  std::shared_ptr<OverlayFileSystem::Layer> layer_;
  std::string path_;
  bool writable_;
  std::function<bool(const std::string&)> refuse_;
  int refusal_;
};

}  // namespace

// The host is held by reference and must outlive this object.
OverlayFileSystem::OverlayFileSystem(FileSystem& host, std::function<bool(const std::string&)> refuse,
                                     int refusal)
    : host_(host), refuse_(std::move(refuse)), refusal_(refusal) {}

OverlayFileSystem::~OverlayFileSystem() = default;

// Finds or makes the layer of a name. Without `create`, a host file gets a layer over it, and null
// means removed or not there. With `create`, an existing layer comes back with its content, which
// open() then empties, while a name without one gets an empty layer that ignores any host file.
std::shared_ptr<OverlayFileSystem::Layer> OverlayFileSystem::layer_for(const std::string& path,
                                                                       bool create) {
  const auto it = names_.find(path);
  if (it != names_.end()) {
    if (it->second || !create) return it->second;
  } else if (!create && host_.exists(path)) {
    // The host's file, to be written over in memory.
    auto layer = std::make_shared<Layer>();
    layer->base = host_.open(path, OpenMode::Read);
    layer->size = layer->base_size = layer->base->size();
    // The inode is what the log files its images under, so it must be the host's own.
    if (const auto st = host_.stamp(path)) {
      layer->inode = st->inode;
      layer->mtime_ns = st->mtime_ns;
    }
    if (is_table(path)) layer->log = log_;
    names_[path] = layer;
    return layer;
  } else if (!create) {
    return nullptr;
  }
  auto layer = std::make_shared<Layer>();
  // Counted from 2^62, far above usual inode numbers, so a file made here is not taken for one of
  // the host's.
  layer->inode = next_inode_++;
  layer->touched();
  names_[path] = layer;
  return layer;
}

std::unique_ptr<File> OverlayFileSystem::open(const std::string& path, OpenMode mode) {
  const bool writing = mode != OpenMode::Read;
  // Refused before a layer is made, so the name map stays as it was.
  if (writing && refuse_ && refuse_(path)) throw FileError("open for writing refused", path, refusal_);
  // A removed name is in the map, so it does not get here and ends in ENOENT below, even though
  // the host still has the file.
  if (!writing && names_.find(path) == names_.end()) {
    // Untouched: the host's file itself.
    auto file = host_.open(path, OpenMode::Read);
    if (log_ == nullptr || !is_table(path)) return file;
    const auto st = host_.stamp(path);
    return std::make_unique<SettledFile>(std::move(file), log_, st ? st->inode : 0);
  }
  std::shared_ptr<Layer> layer = layer_for(path, mode == OpenMode::Create);
  if (!layer) throw FileError("open " + path, path, ENOENT);
  // The layer is emptied, not replaced: handles already open on it see the file become empty, and
  // its inode stays.
  if (mode == OpenMode::Create && (layer->base || layer->size > 0)) {
    layer->base.reset();
    layer->blocks.clear();
    layer->size = layer->base_size = 0;
    layer->zero_from = UINT64_MAX;
    layer->touched();
  }
  return std::make_unique<LayerFile>(layer, path, writing, refuse_, refusal_);
}

bool OverlayFileSystem::exists(const std::string& path) {
  const auto it = names_.find(path);
  if (it != names_.end()) return it->second != nullptr;
  return host_.exists(path);
}

// The null entry hides the host's file, which remains where it is. A name that does not exist gets
// no entry and returns false.
bool OverlayFileSystem::remove(const std::string& path) {
  if (refuse_ && refuse_(path)) throw FileError("remove refused", path, refusal_);
  const bool was = exists(path);
  if (was) names_[path] = nullptr;
  return was;
}

// Both names are checked before anything changes. A host file is not copied, only given a layer
// that moves to the new name; a layer `to` had before lives on only in handles still open on it.
void OverlayFileSystem::rename(const std::string& from, const std::string& to) {
  if (refuse_ && (refuse_(from) || refuse_(to))) throw FileError("rename refused", to, refusal_);
  std::shared_ptr<Layer> layer = layer_for(from, false);
  if (!layer) throw FileError("rename " + from, from, ENOENT);
  names_[to] = layer;
  names_[from] = nullptr;
}

std::optional<FileStamp> OverlayFileSystem::stamp(const std::string& path) {
  const auto it = names_.find(path);
  if (it == names_.end()) return host_.stamp(path);
  if (!it->second) return std::nullopt;
  const Layer& layer = *it->second;
  if (!layer.written) return host_.stamp(path);
  return FileStamp{layer.size, layer.mtime_ns, layer.inode};
}

// Held in memory and entered under no name, so it is gone with its handle.
std::unique_ptr<File> OverlayFileSystem::temporary(const std::string&) {
  return std::make_unique<MemoryFile>();
}

}  // namespace tbx
