// Part of a file read where it lies: mapped read-only from the host's page
// cache, so that reading it costs no copy and no memory of its own, and
// only the pages touched are ever faulted in.
//
// Only a file this process never writes through the handle is mapped
// (File::map_descriptor): the tables a reader opens, the index files. The
// rule it keeps: a mapping never crashes the process. A file cut shorter
// under a mapping (by another program, or a writer emptying a scratch
// table) makes a read of a page it no longer has raise SIGBUS; a handler
// installed with the first mapping puts zeros in place of that page and
// the rest of the mapping, and marks the mapping torn. Whoever reads from a
// mapping copies what it needs and then asks torn(): a torn mapping is a
// read that failed, as a short read is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_io.h"

namespace tbx::detail {

class MappedFile {
 public:
  // `length` bytes of `file` from `offset`; null when the file offers no
  // descriptor, holds fewer bytes, or the host refuses the mapping (the
  // caller then reads the file as before).
  static std::unique_ptr<MappedFile> map(File& file, std::uint64_t offset, std::size_t length);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The bytes from `offset` on: valid for as long as this lives, zeros
  // from a page the file was found not to have.
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // A page of the mapping was gone from the file when it was read.
  bool torn() const;

 private:
  MappedFile(void* base, std::size_t mapped, std::size_t skip, std::size_t size, int slot)
      : base_(base), mapped_(mapped), data_(static_cast<const std::uint8_t*>(base) + skip),
        size_(size), slot_(slot) {}

  void* base_;           // the mapping, from the page that holds `offset`
  std::size_t mapped_;   // its length, whole pages
  const std::uint8_t* data_;
  std::size_t size_;
  int slot_;             // its place among the mappings the handler knows
};

}  // namespace tbx::detail
