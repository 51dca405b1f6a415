// A view of the host's files that writes nothing to them: what a process
// writes through it (scratch tables, index files built because they were
// missing or stale, the configuration) stays in memory, on top of the files
// as they are, for as long as the process runs. A reader of the catalogue
// works through one, and so does the full-screen program on a catalogue it
// may not write; there a write of a table of the catalogue fails as the host
// refused it, as a write to a protected catalogue does.
//
// With a ReaderLog, every read of a table (a .DBF file) is put back to the
// reader's snapshot: a commit written meanwhile does not show.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/file_io.h"
#include "platform/reader_log.h"

namespace tbx {

class OverlayFileSystem final : public FileSystem {
 public:
  // A write of a file for which `refuse` is true fails with errno `refusal`.
  explicit OverlayFileSystem(FileSystem& host, std::function<bool(const std::string&)> refuse = {},
                             int refusal = 0);
  ~OverlayFileSystem() override;

  // Reads of the host's tables are settled to `log`'s snapshot (null: as they are).
  void settle_with(ReaderLog* log) { log_ = log; }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override;
  bool remove(const std::string& path) override;
  void replace(const std::string& from, const std::string& to) override { rename(from, to); }
  void rename(const std::string& from, const std::string& to) override;
  std::optional<FileStamp> stamp(const std::string& path) override;
  std::unique_ptr<File> temporary(const std::string& near) override;

  struct Layer;

 private:
  std::shared_ptr<Layer> layer_for(const std::string& path, bool create);

  FileSystem& host_;
  std::function<bool(const std::string&)> refuse_;
  int refusal_;
  ReaderLog* log_ = nullptr;
  // The names written, renamed or removed: the layer each stands for (null:
  // removed).
  std::map<std::string, std::shared_ptr<Layer>> names_;
  std::uint64_t next_inode_ = 1ull << 62;  // inodes of files made in memory
};

}  // namespace tbx
