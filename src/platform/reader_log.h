// How the readers of a catalogue (find, export, verify) and its one writer
// agree, through the file TAMBRIX.RDR beside the tables. A reader sees the
// catalogue as of the last commit that was complete when it opened it, for
// as long as it reads; it waits only while a commit is being written as it
// opens the catalogue, and the writer waits for it no longer than that.
//
// Two locks, open file description locks (fcntl F_OFD_*) on bytes of the
// file, which the kernel drops when their process ends:
//   byte 0, the gate: the writer holds it exclusively while it writes a
//           commit; a reader holds it shared while it opens the catalogue.
//   byte 1, reading: every reader holds it shared for as long as it reads.
//
// A commit overwrites records of the tables in place. When readers are
// reading, the writer first keeps here what each such run of bytes held
// before ("before images"), so that a reader who reads bytes written after
// its snapshot can put them back. New records go after those a reader
// counts, and index files are only appended to or replaced by a rename, so
// those need no images.
//
// The file (all integers little-endian):
//
//   OFFSET SIZE MEANING
//   0      8    magic "TBXREAD1"
//   8      8    commits: the number of the last commit made whole
//   16     8    applying: the number of the commit being written, 0 when none
//   24     8    log length: bytes of before images after the header
//   32     8    XXH3-64 of bytes 8 to 32 (a header read while it is written
//                is read again)
//   40     24   zero
//   64     ...  before images, in the order they were kept, each:
//                 0   8  the commit that overwrote the bytes
//                 8   8  the inode of the file
//                 16  8  the offset in the file
//                 24  4  the length N
//                 28  4  zero
//                 32  N  the bytes as they were before that commit
//
// The writer empties the log at a commit that finds no reader reading.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tbx {

inline constexpr const char* kReadersFile = "TAMBRIX.RDR";

class ReaderLog {
 public:
  // The writer's side, in a directory it may write: opens or makes `path`;
  // null when it cannot (no reader can use the catalogue then either).
  static std::unique_ptr<ReaderLog> for_writer(const std::string& path);
  // A reader's side: null when there is no such file (no writer has served
  // readers there: the catalogue is not being written).
  static std::unique_ptr<ReaderLog> for_reader(const std::string& path);
  ~ReaderLog();
  ReaderLog(const ReaderLog&) = delete;
  ReaderLog& operator=(const ReaderLog&) = delete;

  // --- the writer -------------------------------------------------------------
  // Takes the gate for a commit (a reader that is opening the catalogue is
  // waited for); true when readers are reading, whose images must be kept.
  bool begin_commit();
  // What the file `inode` holds at `offset` before the commit overwrites it.
  void keep(std::uint64_t inode, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // The images kept are written: the commit's writes may begin.
  void applying();
  // The commit is whole: the gate is free again.
  void end_commit();
  // The commit failed: the gate is free, the commit counts as not made
  // (what it wrote stays, as after a kill).
  void abandon_commit();

  // --- a reader -----------------------------------------------------------------
  // Registers as a reader and takes the gate: the catalogue is then as of
  // the last whole commit while it is opened.
  void begin_reading();
  // The catalogue is open: the gate is given back (the reading goes on).
  void opened();
  // Puts `data`, read just now from the file `inode` at `offset`, back to
  // what it held at the snapshot.
  void settle(std::uint64_t inode, std::uint64_t offset, std::span<std::uint8_t> data);

 private:
  struct Header {
    std::uint64_t commits = 0, applying = 0, log_length = 0;
  };
  struct Image {
    std::uint64_t commit, offset;
    std::vector<std::uint8_t> bytes;
  };
  explicit ReaderLog(int fd, bool writer) : fd_(fd), writer_(writer) {}
  Header read_header();
  void write_header(const Header& h);
  void load_images(std::uint64_t up_to);

  int fd_;
  bool writer_;
  // A reader's mapping of the header, when the file holds one (a mapping
  // past the end of a file faults).
  const volatile std::uint8_t* mapped_ = nullptr;
  bool file_size_known_ = false;
  Header header_;                // the writer's, as it last wrote it
  std::vector<std::uint8_t> batch_;  // images kept for the commit being made
  bool readers_ = false;         // readers were reading when the commit began
  // A reader's snapshot and the images it has read, by inode.
  std::uint64_t snapshot_ = 0;
  std::uint64_t loaded_ = 0;     // bytes of the log read
  std::map<std::uint64_t, std::vector<Image>> images_;
  // The header bytes read and found whole last, and what they said: the
  // same bytes again need no second check.
  std::array<std::uint8_t, 64> last_bytes_{};
  Header last_header_;
  bool last_known_ = false;
};

}  // namespace tbx
