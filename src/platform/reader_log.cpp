// The protocol and the file are laid out in reader_log.h.
#include "platform/reader_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tbx {
namespace {

constexpr char kMagic[8] = {'T', 'B', 'X', 'R', 'E', 'A', 'D', '1'};
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSumOffset = 32;
constexpr std::size_t kImageHeader = 32;
constexpr off_t kGateByte = 0;
constexpr off_t kReadingByte = 1;

std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// FNV-1a, 64 bits: enough to tell a header read while it was written.
std::uint64_t sum_of(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return h;
}

// An open file description lock on one byte; `wait` blocks until it is had.
bool lock(int fd, off_t byte, short type, bool wait) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool held_by_others(int fd, off_t byte) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return true;  // unknown: keep the images
  return l.l_type != F_UNLCK;
}

bool read_all(int fd, std::uint64_t at, std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(int fd, std::uint64_t at, const std::uint8_t* in, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = ::pwrite(fd, in + done, n - done, static_cast<off_t>(at + done));
    if (put < 0 && errno == EINTR) continue;
    // Readers then find no images of this commit and read what is there: a
    // failure here must not stop the commit, which the tables' writes decide.
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

std::unique_ptr<ReaderLog> ReaderLog::for_writer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  std::unique_ptr<ReaderLog> log(new ReaderLog(fd, true));
  // A writer killed in a commit left it "applying": that commit counts as
  // not made. The count of commits goes on from the file's.
  if (lock(fd, kGateByte, F_WRLCK, true)) {
    log->header_ = log->read_header();
    log->header_.applying = 0;
    if (!held_by_others(fd, kReadingByte)) log->header_.log_length = 0;
    log->write_header(log->header_);
    lock(fd, kGateByte, F_UNLCK, false);
  }
  return log;
}

std::unique_ptr<ReaderLog> ReaderLog::for_reader(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::unique_ptr<ReaderLog> log(new ReaderLog(fd, false));
  // The header is read after every read of a table: from a mapping of the
  // file (the writer's writes show in it at once), not by a call each time.
  struct stat st {};
  void* map = ::mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) log->mapped_ = static_cast<const std::uint8_t*>(map);
  // The file never gets shorter: once it holds a header, the mapping may be read.
  log->file_size_known_ = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kHeaderSize);
  return log;
}

ReaderLog::~ReaderLog() {
  if (mapped_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mapped_), kHeaderSize);
  ::close(fd_);  // the locks go with the descriptor
}

ReaderLog::Header ReaderLog::read_header() {
  static_assert(sizeof last_bytes_ == kHeaderSize);
  std::uint8_t h[kHeaderSize];
  // Read again while it is being written; a file of another kind counts as
  // no commit made and no image kept.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (mapped_ != nullptr && file_size_known_) {
      std::memcpy(h, const_cast<const std::uint8_t*>(mapped_), kHeaderSize);
    } else if (!read_all(fd_, 0, h, kHeaderSize)) {
      return {};
    }
    if (last_known_ && std::memcmp(h, last_bytes_.data(), kHeaderSize) == 0) return last_header_;
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return {};
    if (get64(h + kSumOffset) == sum_of(h + 8, kSumOffset - 8)) {
      std::memcpy(last_bytes_.data(), h, kHeaderSize);
      last_header_ = {get64(h + 8), get64(h + 16), get64(h + 24)};
      last_known_ = true;
      return last_header_;
    }
  }
  return {};
}

void ReaderLog::write_header(const Header& header) {
  std::uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kMagic, sizeof kMagic);
  put64(h + 8, header.commits);
  put64(h + 16, header.applying);
  put64(h + 24, header.log_length);
  put64(h + kSumOffset, sum_of(h + 8, kSumOffset - 8));
  write_all(fd_, 0, h, kHeaderSize);
}

bool ReaderLog::begin_commit() {
  lock(fd_, kGateByte, F_WRLCK, true);
  readers_ = held_by_others(fd_, kReadingByte);
  if (!readers_) header_.log_length = 0;
  batch_.clear();
  return readers_;
}

void ReaderLog::keep(std::uint64_t inode, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!readers_) return;
  std::uint8_t h[kImageHeader] = {};
  put64(h, header_.commits + 1);
  put64(h + 8, inode);
  put64(h + 16, offset);
  const auto n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  batch_.insert(batch_.end(), h, h + kImageHeader);
  batch_.insert(batch_.end(), bytes.begin(), bytes.end());
}

void ReaderLog::applying() {
  // The images first, then the header that counts them: a reader who sees
  // a byte this commit wrote sees the header too, and finds its image.
  if (!batch_.empty()) write_all(fd_, kHeaderSize + header_.log_length, batch_.data(), batch_.size());
  header_.log_length += batch_.size();
  batch_.clear();
  header_.applying = header_.commits + 1;
  write_header(header_);
}

void ReaderLog::end_commit() {
  header_.commits = header_.applying != 0 ? header_.applying : header_.commits + 1;
  header_.applying = 0;
  write_header(header_);
  lock(fd_, kGateByte, F_UNLCK, false);
}

void ReaderLog::abandon_commit() {
  lock(fd_, kGateByte, F_UNLCK, false);
}

void ReaderLog::begin_reading() {
  lock(fd_, kReadingByte, F_RDLCK, true);
  lock(fd_, kGateByte, F_RDLCK, true);
  const Header h = read_header();
  // A commit left "applying" by a writer that was killed did not happen: the
  // images it kept, if any, put its bytes back.
  snapshot_ = h.commits;
  loaded_ = 0;
  images_.clear();
  load_images(h.log_length);
}

void ReaderLog::opened() { lock(fd_, kGateByte, F_UNLCK, false); }

void ReaderLog::load_images(std::uint64_t up_to) {
  while (loaded_ + kImageHeader <= up_to) {
    std::uint8_t h[kImageHeader];
    if (!read_all(fd_, kHeaderSize + loaded_, h, kImageHeader)) return;
    const std::uint64_t commit = get64(h), inode = get64(h + 8), offset = get64(h + 16);
    const std::uint32_t n = static_cast<std::uint32_t>(h[24]) | static_cast<std::uint32_t>(h[25]) << 8 |
                            static_cast<std::uint32_t>(h[26]) << 16 | static_cast<std::uint32_t>(h[27]) << 24;
    if (loaded_ + kImageHeader + n > up_to) return;
    Image image{commit, offset, std::vector<std::uint8_t>(n)};
    if (!read_all(fd_, kHeaderSize + loaded_ + kImageHeader, image.bytes.data(), n)) return;
    loaded_ += kImageHeader + n;
    if (commit > snapshot_) images_[inode].push_back(std::move(image));
  }
}

void ReaderLog::settle(std::uint64_t inode, std::uint64_t offset, std::span<std::uint8_t> data) {
  const Header h = read_header();
  if (h.commits == snapshot_ && h.applying == 0 && h.log_length == loaded_) return;
  if (h.log_length > loaded_) load_images(h.log_length);
  const auto it = images_.find(inode);
  if (it == images_.end()) return;
  // A byte overwritten by several commits since the snapshot held, at the
  // snapshot, what the first of them found: the images are in commit order.
  std::vector<bool> settled(data.size(), false);
  const std::uint64_t end = offset + data.size();
  for (const Image& image : it->second) {
    const std::uint64_t from = std::max(offset, image.offset);
    const std::uint64_t to = std::min(end, image.offset + image.bytes.size());
    for (std::uint64_t at = from; at < to; ++at) {
      const std::size_t i = static_cast<std::size_t>(at - offset);
      if (settled[i]) continue;
      data[i] = image.bytes[static_cast<std::size_t>(at - image.offset)];
      settled[i] = true;
    }
  }
}

}  // namespace tbx
