// Wrapped disk images: told apart by content, unpacked with zlib into a
// private file as far as reads need them, kept while their file is
// unchanged.
#include "dos/wrapped_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "dos/fat_boot.h"
#include "dos/imagedisk.h"
#include "dos/zip_container.h"
#include "platform/bytes.h"

namespace tbx::dos {
namespace {

constexpr std::uint8_t kGzip0 = 0x1F, kGzip1 = 0x8B;
constexpr std::array<std::uint8_t, 4> kImageDiskMagic = {'I', 'M', 'D', ' '};
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kHead = 512;
// Images up to this size are unpacked into memory; larger ones into an
// unnamed file in the temporary folder.
constexpr std::uint64_t kInMemory = 64ull << 20;
// Unpacked images kept at once, and files whose content was looked at.
constexpr std::size_t kKeptImages = 4;
constexpr std::size_t kKeptAnswers = 65536;

// ---- The file, as the cache knows it ------------------------------------------

struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime, ctime;  // ns
  int kind;
  auto tie() const { return std::tie(dev, ino, size, mtime, ctime, kind); }
  bool operator<(const FileKey& o) const { return tie() < o.tie(); }
  bool operator==(const FileKey& o) const { return tie() == o.tie(); }
};

FileKey key_of(const struct stat& st, ImageKind kind) {
  return {st.st_dev,
          st.st_ino,
          st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
          static_cast<int>(kind)};
}

// A name from an archive as it may stand in a message: printable ASCII,
// anything else "?".
std::string shown(std::string_view name) {
  std::string out;
  for (char c : name.substr(0, 80)) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(b >= 0x20 && b < 0x7F ? c : '?');
  }
  if (name.size() > 80) out += "...";
  return out;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ---- Unpacking ---------------------------------------------------------------

// The same file through a descriptor of its own, for a stream that outlives
// the call that opened it.
std::unique_ptr<const ImageBytes> reopened(const ImageBytes& src) {
  const int fd = ::fcntl(src.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<const ImageBytes>(fd, src.size());
}

// A stream unpacked a piece at a time: stored bytes, raw deflate (a ZIP
// member), or gzip members one after another.
class Stream {
 public:
  enum class Mode { Stored, Deflate, Gzip };
  enum class End { Going, Whole, BrokeOff, CheckFailed };

  Stream(std::unique_ptr<const ImageBytes> src, std::uint64_t at, std::uint64_t length, Mode mode)
      : src_(std::move(src)), at_(at), length_(length), mode_(mode), in_(kChunk) {
    if (mode_ != Mode::Stored &&
        inflateInit2(&z_, mode_ == Mode::Gzip ? 15 + 16 : -15) != Z_OK)
      end_ = End::BrokeOff;
    else
      live_ = mode_ != Mode::Stored;
  }
  ~Stream() {
    if (live_) inflateEnd(&z_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  End end() const { return end_; }

  // Up to out.size() more bytes of the stream; 0 once it has ended.
  std::size_t next(std::span<std::uint8_t> out) {
    if (end_ != End::Going) return 0;
    if (mode_ == Mode::Stored) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - read_));
      if (n == 0 || src_->read_exact(at_ + read_, out.subspan(0, n)) != 0) {
        end_ = n == 0 ? End::Whole : End::BrokeOff;
        return 0;
      }
      read_ += n;
      return n;
    }
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    while (z_.avail_out == out.size()) {
      if (z_.avail_in == 0 && !refill()) {
        end_ = End::BrokeOff;  // the input ran out before the stream ended
        break;
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // Another gzip member may follow (a concatenated file); anything
        // else after the stream is ignored.
        if (mode_ == Mode::Gzip && (z_.avail_in > 0 || refill()) && z_.avail_in >= 2 &&
            z_.next_in[0] == kGzip0 && z_.next_in[1] == kGzip1) {
          inflateReset(&z_);
          continue;
        }
        end_ = End::Whole;
        break;
      }
      if (rc == Z_DATA_ERROR && z_.msg != nullptr &&
          (std::strcmp(z_.msg, "incorrect data check") == 0 ||
           std::strcmp(z_.msg, "incorrect length check") == 0)) {
        end_ = End::CheckFailed;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        end_ = End::BrokeOff;  // damaged from here on
        break;
      }
    }
    return out.size() - z_.avail_out;
  }

 private:
  bool refill() {
    if (read_ == length_) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length_ - read_));
    if (src_->read_exact(at_ + read_, std::span(in_.data(), n)) != 0) return false;
    read_ += n;
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(n);
    return true;
  }

  std::unique_ptr<const ImageBytes> src_;
  std::uint64_t at_, length_, read_ = 0;
  Mode mode_;
  z_stream z_{};
  bool live_ = false;
  End end_ = End::Going;
  std::vector<std::uint8_t> in_;
};

// The members of a ZIP that are files, and the one that is its disk image.
struct ZipImage {
  std::optional<ZipMember> image;
  std::string problem;
  bool several = false;
};

// The first bytes of a stream, unpacked; fewer (or none) when it has fewer
// or is damaged.
std::vector<std::uint8_t> head_of(std::unique_ptr<Stream> stream) {
  std::vector<std::uint8_t> head(kHead);
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t n = stream->next(std::span(head).subspan(got));
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  return head;
}

std::vector<std::uint8_t> member_head(const ImageBytes& src, const ZipMember& m) {
  const auto at = zip_data_offset(src, m);
  auto in = reopened(src);
  if (!at || !in || m.encrypted() || (m.method != kStored && m.method != kDeflated)) return {};
  return head_of(std::make_unique<Stream>(
      std::move(in), *at, m.compressed, m.method == kStored ? Stream::Mode::Stored : Stream::Mode::Deflate));
}

ZipImage find_zip_image(const ImageBytes& src) {
  ZipImage out;
  std::string why;
  const auto members = zip_members(src, why);
  if (!members) {
    out.problem = "it is a damaged ZIP archive: " + why;
    return out;
  }
  std::vector<const ZipMember*> files, images;
  for (const ZipMember& m : *members) {
    if (m.directory()) continue;
    files.push_back(&m);
    if (disk_image_name(base_name(m.name))) images.push_back(&m);
  }
  if (images.size() >= 2) {
    std::string names;
    for (std::size_t i = 0; i < images.size() && i < 5; ++i)
      names += (i > 0 ? ", " : "") + shown(images[i]->name);
    if (images.size() > 5) names += ", ...";
    out.problem = "it holds " + std::to_string(images.size()) + " disk images (" + names +
                  "): unpack them and give each one";
    out.several = true;
    return out;
  }
  if (files.size() == 1 &&
      (images.size() == 1 || diskette_head(member_head(src, *files.front())))) {
    out.image = *files.front();
    return out;
  }
  out.problem = files.empty() ? "it is an empty ZIP archive"
                              : "it is a ZIP archive of other files, not of one disk image";
  return out;
}

// Unpacks an image into its private file as far as reads need it, in
// steps, and checks it when it reaches the end: a ZIP member against the
// size and CRC-32 of its directory, a gzip file against its own trailer.
class LazyImage final : public ImageBytes::Unpacker {
 public:
  // `expected`: the size and CRC-32 a ZIP's directory gives (none for gzip).
  LazyImage(std::unique_ptr<Stream> stream, std::string name,
            std::optional<std::pair<std::uint64_t, std::uint32_t>> expected)
      : stream_(std::move(stream)), name_(std::move(name)), expected_(expected) {}

  void extend(std::uint64_t end, const ImageBytes& image) override {
    if (end <= written_ || done_) return;  // most reads: already there
    // Whole steps, so that many small reads make few writes.
    constexpr std::uint64_t kStep = 64 * 1024;
    const std::uint64_t want = end > ~std::uint64_t{0} - kStep ? end : (end + kStep - 1) / kStep * kStep;
    buffer_.resize(kChunk);
    while (written_ < want && !done_) {
      const std::size_t n = stream_->next(buffer_);
      if (n > 0 && !keep(image, buffer_.data(), n)) return;
      if (n == 0 && stream_->end() != Stream::End::Going) finish(image);
    }
  }

 private:
  bool keep(const ImageBytes& image, const std::uint8_t* data, std::size_t n) {
    const std::uint64_t limit = expected_ ? expected_->first : kMaxUnpackedImage;
    if (n > limit - written_) {
      done_ = true;
      image.condemn(expected_ ? "the image " + name_ + " in it is damaged (it holds more than its "
                                                       "directory says)"
                              : "its image is larger than 4 GB");
      image.finished(written_);
      return false;
    }
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::pwrite(image.fd(), data + done, n - done,
                                 static_cast<off_t>(written_ + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        done_ = true;
        image.condemn(std::string("its image cannot be unpacked: ") + std::strerror(errno));
        image.finished(written_);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, data, static_cast<uInt>(n)));
    written_ += n;
    return true;
  }

  void finish(const ImageBytes& image) {
    done_ = true;
    const Stream::End how = stream_->end();
    stream_.reset();  // the wrapped file is no longer needed
    if (how == Stream::End::CheckFailed ||
        (how == Stream::End::Whole && expected_ && written_ == expected_->first &&
         crc_ != expected_->second)) {
      image.condemn("the image " + name_ + " in it is damaged (its CRC-32 does not match)");
    } else if (written_ == 0) {
      image.condemn("it holds nothing that unpacks");
    } else if (expected_) {
      // A stream that broke off or ended early: the rest is lost.
      image.lose_from(written_);
    }
    image.finished(written_);
  }

  std::unique_ptr<Stream> stream_;
  std::string name_;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> expected_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::vector<std::uint8_t> buffer_;
};

// A lazily unpacked image; an ImageDisk file inside the wrapping is rebuilt
// in turn (from the whole of it).
OpenedImage lazily(int fd, std::uint64_t size, bool size_known, std::unique_ptr<Stream> stream,
                   std::string name,
                   std::optional<std::pair<std::uint64_t, std::uint32_t>> expected) {
  auto bytes = std::make_shared<const ImageBytes>(
      fd, size, std::vector<ByteSpan>{},
      std::make_unique<LazyImage>(std::move(stream), std::move(name), expected), size_known);
  std::array<std::uint8_t, 4> head{};
  if (bytes->read_exact(0, head) == 0 && image_kind(head) == ImageKind::ImageDisk) {
    bytes->unpack_all();
    if (!bytes->damage().empty()) return {nullptr, bytes->damage()};
    return rebuild_imagedisk(*bytes);
  }
  if (!bytes->damage().empty()) return {nullptr, bytes->damage()};
  return {std::move(bytes), {}};
}

OpenedImage unpack_gzip(const ImageBytes& src) {
  // The size the trailer gives (modulo 4 GB; of the last member only, when
  // there are several): what the image is expected to hold until it is
  // unpacked to its end.
  std::array<std::uint8_t, 4> trailer{};
  std::uint64_t size = 0;
  if (src.size() >= 18 && src.read_exact(src.size() - 4, trailer) == 0)
    size = le32(trailer.data());
  auto in = reopened(src);
  const int fd = in ? private_image_file(size) : -1;
  if (fd < 0) return {nullptr, std::string("its image cannot be unpacked: ") + std::strerror(errno)};
  const std::uint64_t length = src.size();
  return lazily(fd, size, false, std::make_unique<Stream>(std::move(in), 0, length, Stream::Mode::Gzip),
                "", {});
}

OpenedImage unpack_zip(const ImageBytes& src) {
  const ZipImage found = find_zip_image(src);
  if (!found.image) return {nullptr, found.problem};
  const ZipMember& m = *found.image;
  const std::string name = shown(m.name);
  if (m.encrypted()) return {nullptr, "the image " + name + " in it is encrypted"};
  if (m.method != kStored && m.method != kDeflated)
    return {nullptr, "the image " + name + " in it is compressed with method " +
                         std::to_string(m.method) + " (stored and deflated images are read)"};
  if (m.uncompressed > kMaxUnpackedImage)
    return {nullptr, "the image " + name + " in it is larger than 4 GB"};
  const auto at = zip_data_offset(src, m);
  if (!at) return {nullptr, "the image " + name + " in it cannot be found where its directory says"};
  auto in = reopened(src);
  const int fd = in ? private_image_file(m.uncompressed) : -1;
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(m.uncompressed)) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return {nullptr, std::string("its image cannot be unpacked: ") + std::strerror(e)};
  }
  return lazily(fd, m.uncompressed, true,
                std::make_unique<Stream>(std::move(in), *at, m.compressed,
                                         m.method == kStored ? Stream::Mode::Stored
                                                             : Stream::Mode::Deflate),
                name, std::pair{m.uncompressed, m.crc});
}

OpenedImage unpack(const ImageBytes& src, ImageKind kind) {
  switch (kind) {
    case ImageKind::Gzip: return unpack_gzip(src);
    case ImageKind::Zip: return unpack_zip(src);
    case ImageKind::ImageDisk: return rebuild_imagedisk(src);
    case ImageKind::Plain: break;
  }
  return {nullptr, "it is no wrapped image"};
}

// The gzip file's first unpacked bytes.
std::vector<std::uint8_t> gzip_head(const ImageBytes& src) {
  auto in = reopened(src);
  if (!in) return {};
  const std::uint64_t length = src.size();
  return head_of(std::make_unique<Stream>(std::move(in), 0, length, Stream::Mode::Gzip));
}

struct Answer {
  Holds holds = Holds::Nothing;
  std::string why;
};

Answer look_into(int fd, const struct stat& st) {
  std::vector<std::uint8_t> head(kHead);
  const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  if (n < 4) return {};
  head.resize(static_cast<std::size_t>(n));
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {};
  const ImageBytes src(own, static_cast<std::uint64_t>(st.st_size));
  switch (image_kind(head)) {
    case ImageKind::Plain:
      return {diskette_head(head) ? Holds::Diskette : Holds::Nothing, {}};
    case ImageKind::ImageDisk: return {Holds::Diskette, {}};
    case ImageKind::Gzip:
      return {diskette_head(gzip_head(src)) ? Holds::Diskette : Holds::Nothing, {}};
    case ImageKind::Zip: {
      const ZipImage z = find_zip_image(src);
      if (z.image) return {Holds::Diskette, {}};
      return {z.several ? Holds::SeveralImages : Holds::Nothing, z.problem};
    }
  }
  return {};
}

}  // namespace

ImageKind image_kind(std::span<const std::uint8_t> head) {
  if (head.size() >= 2 && head[0] == kGzip0 && head[1] == kGzip1) return ImageKind::Gzip;
  if (zip_signature(head.data(), head.size())) return ImageKind::Zip;
  if (head.size() >= kImageDiskMagic.size() &&
      std::equal(kImageDiskMagic.begin(), kImageDiskMagic.end(), head.begin()))
    return ImageKind::ImageDisk;
  return ImageKind::Plain;
}

bool disk_image_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".img" || ext == ".ima" || ext == ".vfd" || ext == ".imd" || ext == ".dsk" ||
         ext == ".flp";
}

bool diskette_head(std::span<const std::uint8_t> head) {
  if (image_kind(head) == ImageKind::ImageDisk) return true;
  return head.size() >= fat::kMinSectorSize &&
         fat::parse_boot(head.data(), 0, ~std::uint64_t{0}).has_value();
}

int private_image_file(std::uint64_t expected) {
  if (expected > kInMemory) {
    const char* tmp = std::getenv("TMPDIR");
    const int fd = ::open(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, 0600);
    if (fd >= 0) return fd;
  }
  return ::memfd_create("tambrix-image", MFD_CLOEXEC);
}

OpenedImage open_wrapped(int fd, const struct stat& st, ImageKind kind) {
  static std::list<std::pair<FileKey, OpenedImage>> kept;
  const FileKey key = key_of(st, kind);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->first == key) {
      kept.splice(kept.begin(), kept, it);  // the most recent first
      return kept.front().second;
    }
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return {nullptr, std::string("it cannot be read: ") + std::strerror(errno)};
  const ImageBytes src(own, static_cast<std::uint64_t>(st.st_size));
  OpenedImage image = unpack(src, kind);
  kept.emplace_front(key, image);
  if (kept.size() > kKeptImages) kept.pop_back();
  return image;
}

Holds file_holds(const std::string& path, std::string* why) {
  static std::map<FileKey, Answer> answers;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Holds::Nothing;
  struct stat st {};
  Answer a;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const FileKey key = key_of(st, ImageKind::Plain);
    if (auto it = answers.find(key); it != answers.end()) {
      a = it->second;
    } else {
      a = look_into(fd, st);
      if (answers.size() >= kKeptAnswers) answers.clear();
      answers.emplace(key, a);
    }
  }
  ::close(fd);
  if (why != nullptr) *why = a.why;
  return a.holds;
}

}  // namespace tbx::dos
