// Reading ahead of a reader: every read returns what the file underneath
// would return at that moment, in fewer reads of it, and a block that cannot
// be read never fails a read that could be made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dos/read_ahead.h"
#include "dos/volume.h"
#include "dos_fixture.h"
#include "support/host_files.h"

namespace tbx::dos::test {
namespace {

// A file in memory that counts the reads made of it and fails those that
// touch a chosen range, as a bad sector would.
class CountedFile final : public File {
 public:
  explicit CountedFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> data) override {
    ++reads;
    if (!data.empty() && offset < bad_end && bad_begin < offset + data.size())
      throw FileError("read failed", "", EIO);
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(data.size(), bytes_.size() - offset);
    std::memcpy(data.data(), bytes_.data() + offset, n);
    return n;
  }
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (offset + data.size() > bytes_.size()) bytes_.resize(offset + data.size());
    std::memcpy(bytes_.data() + offset, data.data(), data.size());
  }
  std::uint64_t size() override { return bytes_.size(); }
  void truncate(std::uint64_t size) override { bytes_.resize(size); }
  void sync() override {}

  int reads = 0;
  std::uint64_t bad_begin = 0, bad_end = 0;  // [begin, end) cannot be read

 private:
  std::string bytes_;
};

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
  return out;
}

// What a read gives: its bytes, or "failed".
std::string read_of(File& file, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  try {
    const std::size_t n =
        file.read_at(offset, std::span(reinterpret_cast<std::uint8_t*>(out.data()), length));
    out.resize(n);
  } catch (const FileError&) {
    return "failed";
  }
  return out;
}

TEST(ReadAhead, EveryReadGivesWhatTheFileUnderneathGives) {
  constexpr std::size_t kBlock = 4096;
  const std::string bytes = pattern(3 * kBlock + 100);
  CountedFile plain(bytes);  // the same file, read directly
  const std::unique_ptr<File> ahead = read_ahead(std::make_unique<CountedFile>(bytes), kBlock);
  ASSERT_EQ(ahead->size(), bytes.size());
  const struct {
    const char* what;
    std::uint64_t offset;
    std::size_t length;
  } reads[] = {
      {"a header at the front", 0, 30},
      {"the name after it", 30, 12},
      {"the next header", 480, 30},
      {"up to the block's end", kBlock - 30, 30},
      {"across the block's end", kBlock - 10, 30},
      {"back to the front", 0, 4},
      {"nothing", 100, 0},
      {"as large as a block", 5, kBlock},
      {"near the end of the file", 3 * kBlock + 90, 30},
      {"at the end", 3 * kBlock + 100, 30},
      {"past the end", 5 * kBlock, 30},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(read_of(*ahead, r.offset, r.length), read_of(plain, r.offset, r.length));
  }

  // A file that grows after its size was asked: the end seen before is no
  // end any more.
  const std::string more = "grown";
  const auto grown = std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size());
  ahead->write_at(bytes.size(), grown);
  plain.write_at(bytes.size(), grown);
  EXPECT_EQ(read_of(*ahead, 3 * kBlock + 98, 6), read_of(plain, 3 * kBlock + 98, 6));

  // A walk over small headers, as an archive's front is read: one read of
  // the file underneath serves all of them.
  auto file = std::make_unique<CountedFile>(pattern(11142));
  const CountedFile& counted = *file;
  const std::unique_ptr<File> front = read_ahead(std::move(file));
  front->size();
  for (std::uint64_t at = 0; at < 10000; at += 480) {
    read_of(*front, at, 30);
    read_of(*front, at + 30, 10);
  }
  EXPECT_EQ(counted.reads, 1);
}

TEST(ReadAhead, ABlockThatCannotBeReadNeverFailsAReadThatCan) {
  const std::string bytes = pattern(20000);
  auto owned = std::make_unique<CountedFile>(bytes);
  CountedFile& inner = *owned;
  inner.bad_begin = 8192;  // a bad sector inside the first block, after the header
  inner.bad_end = 8704;
  const std::unique_ptr<File> ahead = read_ahead(std::move(owned), 16384);
  EXPECT_EQ(read_of(*ahead, 0, 30), bytes.substr(0, 30));
  EXPECT_EQ(read_of(*ahead, 9000, 30), bytes.substr(9000, 30));
  EXPECT_EQ(read_of(*ahead, 8600, 30), "failed") << "the bad sector itself";
}

// The files a folder drive opens are read ahead.
TEST(ReadAhead, AFolderDrivesFilesAreReadAhead) {
  class Counting final : public tbx::test::HostFiles {
   public:
    std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
      auto file = host_file_system().open(path, mode);
      std::string bytes(file->size(), '\0');
      file->read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
      auto counted = std::make_unique<CountedFile>(bytes);
      last = counted.get();
      return counted;
    }
    CountedFile* last = nullptr;
  } files;
  TempTree tree;
  tree.file("A.ZIP", pattern(5000));
  const std::unique_ptr<Volume> volume = make_folder_volume(tree.root().string(), false, files);
  const std::unique_ptr<File> file = volume->open_read({"A.ZIP"});
  ASSERT_NE(file, nullptr);
  ASSERT_NE(files.last, nullptr);
  for (std::uint64_t at = 0; at < 4000; at += 100) EXPECT_EQ(read_of(*file, at, 30).size(), 30u);
  EXPECT_EQ(files.last->reads, 1);
}

}  // namespace
}  // namespace tbx::dos::test
